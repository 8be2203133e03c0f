#ifndef ADBFAILURE_H
#define ADBFAILURE_H

#include <QProcess>
#include <QString>

class AdbProcess;

// adb's own reason for a failed command, in the words a user can be shown: the last line adb
// printed (error output first), without adb's "adb: error: " style prefixes and without the
// local and remote paths of a failed copy; for a package install the failure code of the
// package manager. A command that printed nothing is described by how it ended.
class AdbFailure
{
public:
    static QString reason(const QString &standardOutput, const QString &errorOutput, QProcess::ExitStatus exitStatus,
                          int exitCode);
    // The same for the last command of a runner; "adb could not be started" when it never ran.
    static QString reason(const AdbProcess &process);
    // Why the device-side server ended, from what its adb shell command printed: the
    // server's own error ("[server] ERROR: " lines without that prefix, with the Java
    // exception line that names the cause), never one of its INFO, DEBUG or WARN lines.
    // Without an error, adb's own last line as reason() gives it ("device offline"); when
    // there is none, how the command ended.
    static QString serverReason(const QString &standardOutput, const QString &errorOutput,
                                QProcess::ExitStatus exitStatus, int exitCode);
    static QString serverReason(const AdbProcess &process);
    // The package manager's code of a failed install ("INSTALL_FAILED_VERSION_DOWNGRADE"),
    // with its explanation when it gave one; empty when the text holds none.
    static QString installFailure(const QString &text);
};

#endif // ADBFAILURE_H
