#include "adb/adbfailure.h"

#include "adb/adbprocess.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {
// The last line that says something: adb ends a failed push with its summary
// ("F: 0 files pushed, 0 skipped. ..."), which names no cause; an "error:" line before it does.
QString lastLine(const QString &text)
{
    static const QRegularExpression summary(QStringLiteral("\\d+ files? pushed, \\d+ skipped"));
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString trimmed = line->trimmed();
        if (!trimmed.isEmpty() && !summary.match(trimmed).hasMatch()) {
            return trimmed;
        }
    }
    return QString();
}

// The lines of a server's output. The runner collects output in trimmed chunks, so a log
// line can be glued to the one before it: every "[server] " starts a line of its own.
QStringList serverLines(QString text)
{
    text.replace(QStringLiteral("[server] "), QStringLiteral("\n[server] "));
    QStringList lines;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            lines << trimmed;
        }
    }
    return lines;
}

// A line that names a Java exception: "java.io.IOException: Broken pipe", also after
// "Exception in thread "main" " or "Caused by: ".
bool isExceptionLine(const QString &line)
{
    static const QRegularExpression exception(
        QStringLiteral("^(Exception in thread \"[^\"]*\" |Caused by: "
                       ")?([A-Za-z_$][\\w$]*\\.)+[A-Za-z_$][\\w$]*(Exception|Error)(:|$)"));
    return exception.match(line).hasMatch();
}

// A line of a Java stack trace, which names no cause.
bool isStackLine(const QString &line)
{
    static const QRegularExpression stack(QStringLiteral("^(at [\\w$.<>]+\\(|\\.\\.\\. \\d+ more$)"));
    return stack.match(line).hasMatch();
}

// A reason shown in a box stays readable whatever the server printed.
QString bounded(const QString &text)
{
    const int most = 300;
    return text.size() <= most ? text : text.left(most) + QStringLiteral("...");
}
} // namespace

QString AdbFailure::installFailure(const QString &text)
{
    static const QRegularExpression failure(QStringLiteral("Failure \\[([^\\]\\r\\n]*)\\]"));
    const QRegularExpressionMatch match = failure.match(text);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QString AdbFailure::reason(const QString &standardOutput, const QString &errorOutput, QProcess::ExitStatus exitStatus,
                           int exitCode)
{
    QString install = installFailure(errorOutput + '\n' + standardOutput);
    if (!install.isEmpty()) {
        return install;
    }
    QString line = lastLine(errorOutput);
    if (line.isEmpty()) {
        line = lastLine(standardOutput);
    }
    static const QRegularExpression prefix(QStringLiteral("^(adb: )?(error: )?"));
    line.remove(prefix);
    // "failed to copy 'LOCAL' to 'REMOTE': remote couldn't create file: ..." and
    // "failed to connect to 'ADDRESS': Connection refused": the user knows what was asked.
    static const QRegularExpression aboutPaths(
        QStringLiteral("^(failed to copy '.*' to '.*'|failed to connect to '.*'|failed to resolve host: '.*'): "));
    line.remove(aboutPaths);
    if (!line.isEmpty()) {
        return line;
    }
    if (exitStatus == QProcess::CrashExit) {
        return QStringLiteral("adb ended unexpectedly");
    }
    return QStringLiteral("adb ended with exit code %1").arg(exitCode);
}

QString AdbFailure::reason(const AdbProcess &process)
{
    if (process.error() == QProcess::FailedToStart) {
        const QString text = QStringLiteral("adb could not be started (%1)").arg(AdbProcess::adbPath());
        // With adb in place, the system's refusal ("Too many open files") is the whole cause.
        const QFileInfo adb(AdbProcess::adbPath());
        if (adb.isFile() && adb.isExecutable() && !process.errorString().isEmpty()) {
            return text + QStringLiteral(": ") + process.errorString();
        }
        return text;
    }
    return reason(process.standardOutput(), process.errorOutput(), process.exitStatus(), process.exitCode());
}

QString AdbFailure::serverReason(const QString &standardOutput, const QString &errorOutput,
                                 QProcess::ExitStatus exitStatus, int exitCode)
{
    static const QString errorPrefix = QStringLiteral("[server] ERROR: ");
    QString error;         // the server's first error line
    QString exception;     // the first exception line
    QStringList others[2]; // what is neither the server's log nor a stack trace, per stream
    const QString outputs[2] = {standardOutput, errorOutput};
    for (int stream = 0; stream < 2; ++stream) {
        for (const QString &line : serverLines(outputs[stream])) {
            if (line.startsWith(errorPrefix)) {
                if (error.isEmpty()) {
                    error = line.mid(errorPrefix.size()).trimmed();
                }
            } else if (isExceptionLine(line)) {
                if (exception.isEmpty()) {
                    exception = line;
                }
            } else if (!line.startsWith(QLatin1String("[server] ")) && !isStackLine(line)) {
                others[stream] << line;
            }
        }
    }
    if (!error.isEmpty() && !exception.isEmpty() && !error.contains(exception)) {
        return bounded(error + QStringLiteral(": ") + exception);
    }
    if (!error.isEmpty() || !exception.isEmpty()) {
        return bounded(error.isEmpty() ? exception : error);
    }
    if (others[0].isEmpty() && others[1].isEmpty() && exitStatus == QProcess::NormalExit) {
        return QStringLiteral("it ended with exit code %1 without an error message").arg(exitCode);
    }
    return bounded(reason(others[0].join('\n'), others[1].join('\n'), exitStatus, exitCode));
}

QString AdbFailure::serverReason(const AdbProcess &process)
{
    if (process.error() == QProcess::FailedToStart) {
        return reason(process);
    }
    return serverReason(process.standardOutput(), process.errorOutput(), process.exitStatus(), process.exitCode());
}
