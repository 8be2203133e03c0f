#ifndef PINNEDGLASSES_H
#define PINNEDGLASSES_H

// Runs the simulated glasses on cores of their own, so that their encoders do not compete
// with the application for the cores the benchmark gives it (taskset on the benchmark).
// `--glasses-cores LIST` (taskset's list form, e.g. 2-14) puts a small wrapper script in
// front of the glasses that the simulated adb starts. Call after SimulatedAdb::install().

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace benchsupport {

inline QString glassesCoresOption(const QStringList &arguments)
{
    const int at = arguments.indexOf("--glasses-cores");
    return at > 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// Returns false when the wrapper cannot be written; an empty list leaves the glasses as they are.
inline bool pinGlasses(const QString &cores, const QString &workDir)
{
    if (cores.isEmpty()) {
        return true;
    }
    const QByteArray glasses = qgetenv("TESKRA_SIM_GLASSES");
    const QString wrapper = QDir(workDir).filePath("pinned-glasses.sh");
    QFile script(wrapper);
    if (glasses.isEmpty() || !script.open(QIODevice::WriteOnly)) {
        return false;
    }
    script.write("#!/bin/sh\nexec taskset -c '" + cores.toLatin1() + "' '" + glasses + "' \"$@\"\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    qputenv("TESKRA_SIM_GLASSES", QFile::encodeName(wrapper));
    return true;
}

} // namespace benchsupport

#endif // PINNEDGLASSES_H
