#include "adb/adbfailure.h"

#include "adb/adbprocess.h"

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
        return QStringLiteral("adb could not be started (%1)").arg(AdbProcess::adbPath());
    }
    return reason(process.standardOutput(), process.errorOutput(), process.exitStatus(), process.exitCode());
}
