/*
 * Copies files into the unit's simulated storage for push and install and words the results as adb
 * does. Both gather their operands, pick the unit, apply the delay and fault switches, then copy,
 * and return an Answer that the command functions pass to invocation.finish. The order of these
 * checks decides which message is given when several things are wrong: an unusable unit is
 * reported before a missing file.
 */
#include "transfercommands.h"

#include "invocation.h"
#include "units.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Walks folders recursively and adds up the file sizes: a folder holding files of 3 and 5 bytes
// returns 8 and raises *files by 2. Folders are created but not counted, even empty ones.
qint64 copyTree(const QString &from, const QString &to, int *files)
{
    QFileInfo source(from);
    if (source.isDir()) {
        QDir().mkpath(to);
        qint64 bytes = 0;
        // Hidden entries are copied too; "." and ".." must stay out, or the recursion would not
        // end.
        for (const QFileInfo &entry :
             QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            bytes += copyTree(entry.filePath(), to + '/' + entry.fileName(), files);
        }
        return bytes;
    }
    QDir().mkpath(QFileInfo(to).absolutePath());
    // A file takes the place of a folder with the same name, which QFile::remove below could not
    // delete.
    if (QFileInfo(to).isDir()) {
        QDir(to).removeRecursively();
    }
    // QFile::copy does not overwrite, so an older file has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        return -1;
    }
    ++*files;
    return source.size();
}

Answer push(const Invocation &invocation)
{
    const QStringList &args = invocation.args;
    QStringList operands;
    for (int i = 1; i < args.size(); ++i) {
        // Words with a leading dash are skipped as options, wherever they stand.
        if (!args.at(i).startsWith('-')) {
            operands << args.at(i);
        }
    }
    if (operands.size() < 2) {
        return failure("adb: usage: push requires an argument");
    }
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        Answer a;
        a.out = ("adb: error: failed to get feature set: " + reason + '\n').toUtf8();
        a.exitCode = 1;
        return a;
    }
    invocation.faults.hangFor("push", unit.serial);
    // The last operand is the target. At least two were required, so one or more sources remain in
    // the list.
    const QString remote = operands.takeLast();
    const QJsonValue fault = invocation.faults.faultFor("push", unit.serial);
    Answer a;
    if (Faults::genericFault(fault, &a)) {
        return a;
    }
    if (Faults::isOn(fault)) {
        // adb prints push failures on the standard output, followed by its summary line.
        const QString local = operands.first();
        a.out = (Faults::faultText(fault,
                                   "adb: error: failed to copy '" + local + "' to '" + remote +
                                       "': remote couldn't create file: Read-only file system") +
                 "\n" + local + ": 0 files pushed, 0 skipped. 0.0 MB/s (" + QString::number(QFileInfo(local).size()) +
                 " bytes in 0.001s)\n")
                    .toUtf8();
        a.exitCode = 1;
        return a;
    }
    const bool progress = invocation.faults.value("pushProgress").toBool(false);
    QByteArray text;
    for (const QString &local : operands) {
        QFileInfo source(local);
        // Sources are handled in order and the first missing one stops the run. Earlier ones stay
        // copied, and their summary lines are still printed.
        if (!source.exists()) {
            a.out = text + ("adb: error: cannot stat '" + local + "': No such file or directory\n").toUtf8();
            a.exitCode = 1;
            return a;
        }
        QString target = remote;
        const QString deviceTarget = devicePath(invocation, unit, remote);
        // The source's name is appended when the target must be a folder: it ends with a slash,
        // exists as a folder, or several sources are given. Pushing a.jar to /sdcard/ gives
        // /sdcard/a.jar, while /sdcard/b.jar is kept as the new name unless it is a folder.
        if (remote.endsWith('/') || QFileInfo(deviceTarget).isDir() || operands.size() > 1) {
            target = remote + (remote.endsWith('/') ? "" : "/") + source.fileName();
        }
        int files = 0;
        const qint64 bytes = copyTree(source.absoluteFilePath(), devicePath(invocation, unit, target), &files);
        if (bytes < 0) {
            a.err += ("adb: error: failed to copy '" + local + "' to '" + target + "'\n").toUtf8();
            a.out = text;
            a.exitCode = 1;
            return a;
        }
        if (progress) {
            // The width of 3 aligns the figures: "[  0%]", "[ 42%]", "[100%]".
            for (int percent : {0, 42, 100}) {
                text += QString("[%1%] %2\n").arg(percent, 3).arg(target).toUtf8();
            }
        }
        const QString name = source.isDir() ? local + (local.endsWith('/') ? "" : "/") : local;
        // The time is fixed at 0.001 s and the rate follows from it: 5000 bytes are 0.005 MB,
        // which gives 5.0 MB/s.
        text += QString("%1: %2 file%3 pushed, 0 skipped. %4 MB/s (%5 bytes in 0.001s)\n")
                    .arg(name)
                    .arg(files)
                    .arg(files == 1 ? "" : "s")
                    .arg(bytes / 1000.0 / 1000.0 / 0.001, 0, 'f', 1)
                    .arg(bytes)
                    .toUtf8();
    }
    a.out = text;
    return a;
}

Answer install(const Invocation &invocation)
{
    const QStringList &args = invocation.args;
    bool replace = false;
    QString apk;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == "-r") {
            replace = true;
        } else if (!args.at(i).startsWith('-')) {
            // If several files are named, the last one counts.
            apk = args.at(i);
        }
    }
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        Answer a;
        a.out = ("Performing Push Install\nadb: error: failed to get feature set: " + reason + '\n').toUtf8();
        a.err = ("error: " + reason + '\n').toUtf8();
        a.exitCode = 255;
        return a;
    }
    if (!apk.endsWith(".apk", Qt::CaseInsensitive)) {
        return failure("adb: need APK file on command line");
    }
    invocation.faults.hangFor("install", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("install", unit.serial);
    if (Faults::genericFault(fault, &a)) {
        return a;
    }
    if (!QFileInfo(apk).isFile()) {
        return failure("adb: failed to stat " + apk + ": No such file or directory");
    }
    QString code;
    bool olderAdb = false;
    // A package is known by the name of its APK file alone, so another file with the same name
    // counts as the same package.
    const QString installed = invocation.unitDir(unit.serial) + "/packages/" + QFileInfo(apk).fileName();
    if (Faults::isOn(fault)) {
        // An object such as {"failure": "CODE", "style": "old"} picks both the code and the form
        // of the message; other fault values set only the code.
        if (fault.isObject()) {
            code = fault.toObject().value("failure").toString("INSTALL_FAILED_INTERNAL_ERROR");
            olderAdb = fault.toObject().value("style").toString() == "old";
        } else {
            code = Faults::faultText(fault, "INSTALL_FAILED_INTERNAL_ERROR");
        }
    } else if (!replace && QFile::exists(installed)) {
        code = "INSTALL_FAILED_ALREADY_EXISTS";
    }
    if (!code.isEmpty()) {
        // The old style reports the failure on the standard output and exits with 0, so a caller
        // can notice it only by reading the text.
        if (olderAdb) {
            a.out = ("\tpkg: /data/local/tmp/" + QFileInfo(apk).fileName() + "\nFailure [" + code + "]\n").toUtf8();
            a.exitCode = 0;
        } else {
            a.out = "Performing Streamed Install\n";
            a.err = ("adb: failed to install " + apk + ": Failure [" + code + "]\n").toUtf8();
            a.exitCode = 1;
        }
        return a;
    }
    QDir().mkpath(QFileInfo(installed).absolutePath());
    // With -r an earlier copy may be present, and QFile::copy would not replace it.
    QFile::remove(installed);
    QFile::copy(apk, installed);
    a.out = "Performing Streamed Install\nSuccess\n";
    return a;
}

} // namespace

int pushCommand(Invocation &invocation)
{
    return invocation.finish(push(invocation));
}

int installCommand(Invocation &invocation)
{
    return invocation.finish(install(invocation));
}
