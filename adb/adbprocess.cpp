#include "adb/adbprocess.h"

#include "adb/adblog.h"
#include "adb/adbserverwatch.h"
#include "app/config.h"
#include "app/installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {
int nextAdbProcessId = 0;
QString rememberedAdbPath;

#ifdef Q_OS_WIN
const char *const adbExecutableName = "adb.exe";
const QChar searchPathSeparator = QLatin1Char(';');
#else
const char *const adbExecutableName = "adb";
const QChar searchPathSeparator = QDir::listSeparator();
#endif

// adb reports socket errors of its connect command with exit code 0. Windows prints the
// socket error codes in parentheses, Linux the system's texts.
const QRegularExpression refusedPattern(QStringLiteral("\\(10061\\)|Connection refused"));
const QRegularExpression timedOutPattern(QStringLiteral("\\(10060\\)|Connection timed out"));

// Texts in the standard output that make a command with exit code 0 a failure: an install
// failure code, a crashed device-side command, the socket errors, and every other way adb's
// connect tells that it did not connect. One pattern, so that the output is scanned once.
const QRegularExpression failurePattern(QStringLiteral(
    "Failure \\[\\w*\\]|Segmentation fault|\\(10061\\)|Connection refused|\\(10060\\)|Connection timed out"
    "|failed to connect to|cannot connect to|failed to resolve host"));
} // namespace

AdbProcess::AdbProcess(QObject *parent)
    : QProcess(parent)
    , id(++nextAdbProcessId)
{
    qRegisterMetaType<AdbProcess::ADB_EXEC_RESULT>("AdbProcess::ADB_EXEC_RESULT");
    setWorkingDirectory(QString());
    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &AdbProcess::onFinished);
    connect(this, &QProcess::errorOccurred, this, &AdbProcess::onErrorOccurred);
    connect(this, &QProcess::readyReadStandardError, this, &AdbProcess::onReadyReadStandardError);
    connect(this, &QProcess::readyReadStandardOutput, this, &AdbProcess::onReadyReadStandardOutput);
    connect(this, &QProcess::started, this, &AdbProcess::onStarted);
}

AdbProcess::~AdbProcess()
{
    if (state() != QProcess::NotRunning) {
        // Killing the command here makes QProcess report its end while the owner is being
        // destroyed; nobody may hear of it then, so the result is not emitted.
        blockSignals(true);
        close();
    }
}

void AdbProcess::execute(const QString &serial, const QStringList &args)
{
    stdOut.clear();
    errOut.clear();
    QStringList list;
    if (!serial.isEmpty()) {
        list << QStringLiteral("-s") << serial;
    }
    list << args;
    const QString program = adbPath();
    qCDebug(lcAdb).noquote() << program << list.join(QLatin1Char(' '));
    start(program, list, QIODevice::ReadWrite);
}

void AdbProcess::push(const QString &serial, const QString &localPath, const QString &devicePath)
{
    execute(serial, {QStringLiteral("push"), localPath, devicePath});
}

void AdbProcess::install(const QString &serial, const QString &localApk)
{
    execute(serial, {QStringLiteral("install"), QStringLiteral("-r"), localApk});
}

void AdbProcess::forward(const QString &serial, quint16 localPort, const QString &deviceSocketName)
{
    execute(serial,
            {QStringLiteral("forward"), QStringLiteral("tcp:%1").arg(localPort),
             QStringLiteral("localabstract:%1").arg(deviceSocketName)});
}

void AdbProcess::removeForward(const QString &serial, quint16 localPort)
{
    execute(serial, {QStringLiteral("forward"), QStringLiteral("--remove"), QStringLiteral("tcp:%1").arg(localPort)});
}

void AdbProcess::reverse(const QString &serial, const QString &deviceSocketName, quint16 localPort)
{
    execute(serial,
            {QStringLiteral("reverse"), QStringLiteral("localabstract:%1").arg(deviceSocketName),
             QStringLiteral("tcp:%1").arg(localPort)});
}

void AdbProcess::removeReverse(const QString &serial, const QString &deviceSocketName)
{
    execute(serial,
            {QStringLiteral("reverse"), QStringLiteral("--remove"),
             QStringLiteral("localabstract:%1").arg(deviceSocketName)});
}

bool AdbProcess::isRunning() const
{
    return state() != QProcess::NotRunning;
}

QString AdbProcess::standardOutput() const
{
    return stdOut.text();
}

QString AdbProcess::errorOutput() const
{
    return errOut.text();
}

int AdbProcess::adbProcessId() const
{
    return id;
}

QStringList AdbProcess::devicesFromOutput() const
{
    return devicesFromText(stdOut.text());
}

QList<AdbProcess::ListedDevice> AdbProcess::listedDevicesFromOutput() const
{
    return listedDevicesFromText(stdOut.text());
}

QString AdbProcess::deviceIpFromOutput() const
{
    return deviceIpFromText(stdOut.text());
}

bool AdbProcess::outputHasRefused() const
{
    return textHasRefused(stdOut.text());
}

bool AdbProcess::outputHasTimedOut() const
{
    return textHasTimedOut(stdOut.text());
}

QString AdbProcess::adbPath()
{
    const QString name = QString::fromLatin1(adbExecutableName);
    const bool useSystemAdb = Config::instance().useSystemAdb();
    if (useSystemAdb) {
        const QString searchPath = QString::fromLocal8Bit(qgetenv("PATH"));
        const QStringList entries = searchPath.split(searchPathSeparator, Qt::KeepEmptyParts);
        for (const QString &entry : entries) {
            QFile candidate(entry + QDir::separator() + name);
            if (candidate.exists()) {
                rememberedAdbPath = candidate.fileName();
                break;
            }
        }
    }
    if (rememberedAdbPath.isEmpty() || !useSystemAdb) {
        rememberedAdbPath = QCoreApplication::applicationDirPath() + QDir::separator() +
            QStringLiteral("platform-tools") + QDir::separator() + name;
        // An installed copy has no platform-tools folder; it uses the system's adb.
        if (!QFile::exists(rememberedAdbPath)) {
            const QString installed = InstallPaths::installedAdb();
            if (!installed.isEmpty()) {
                rememberedAdbPath = installed;
            }
        }
    }
    qCDebug(lcAdb).noquote() << QStringLiteral("AdbProcess::Path:%1").arg(rememberedAdbPath);
    return rememberedAdbPath;
}

void AdbProcess::fallBackToBundledAdb()
{
    rememberedAdbPath.clear();
    Config::instance().setUseSystemAdb(false);
}

QStringList AdbProcess::devicesFromText(const QString &output)
{
    QStringList devices;
    for (const ListedDevice &device : listedDevicesFromText(output)) {
        if (device.isReady()) {
            devices << device.serial + QLatin1Char(':') + device.model;
        }
    }
    return devices;
}

namespace {
// White space as adb's fields are separated by it: the ASCII spaces and controls.
bool isFieldSpace(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// A control character (a NUL above all) that a unit put into its serial or model would be
// invisible in the device list, and a NUL would cut the serial where it is handed to adb as
// an argument, which could name another unit. Each one is shown as U+FFFD instead: the row
// keeps its place, and the user sees that the unit's name holds something unprintable.
void replaceControlCharacters(QString &text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control) {
            c = QChar::ReplacementCharacter;
        }
    }
}

// The white-space separated fields of a line, without empty ones.
QVector<QStringRef> fieldsOf(const QStringRef &line)
{
    QVector<QStringRef> fields;
    int at = 0;
    while (at < line.size()) {
        while (at < line.size() && isFieldSpace(line.at(at))) {
            ++at;
        }
        const int start = at;
        while (at < line.size() && !isFieldSpace(line.at(at))) {
            ++at;
        }
        if (at > start) {
            fields << line.mid(start, at - start);
        }
    }
    return fields;
}
} // namespace

// Scanned by hand rather than with regular expressions: adb's output arrives for every
// device-list poll, and this way a line costs no allocation beyond its fields.
QList<AdbProcess::ListedDevice> AdbProcess::listedDevicesFromText(const QString &output)
{
    QList<ListedDevice> devices;
    // Lines end with "\n" or "\r\n"; empty ones are skipped. The first line that is not
    // empty is adb's heading ("List of devices attached").
    bool heading = true;
    const QVector<QStringRef> lines = output.splitRef(QLatin1Char('\n'));
    for (QStringRef line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        if (heading) {
            heading = false;
            continue;
        }
        const QVector<QStringRef> fields = fieldsOf(line);
        if (fields.size() < 2) {
            continue;
        }
        ListedDevice device;
        device.serial = fields.at(0).toString();
        device.state = fields.at(1).toString();
        // adb on Linux spells out a USB port it may not open as "no permissions (...)".
        if (device.state == QLatin1String("no") && fields.size() > 2 &&
            fields.at(2).startsWith(QLatin1String("permissions"))) {
            device.state = QStringLiteral("no permissions");
        }
        device.model = QStringLiteral("Unknown Device");
        for (const QStringRef &field : fields) {
            if (field.startsWith(QLatin1String("model:"))) {
                // The text after the field's last colon.
                device.model = field.mid(field.lastIndexOf(QLatin1Char(':')) + 1).toString();
                break;
            }
        }
        replaceControlCharacters(device.serial);
        replaceControlCharacters(device.model);
        devices << device;
    }
    return devices;
}

QString AdbProcess::deviceIpFromText(const QString &output)
{
    static const QRegularExpression inet(QStringLiteral("inet [\\d.]*"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QRegularExpressionMatch match = inet.match(output);
    if (!match.hasMatch()) {
        return QString();
    }
    const QString whole = match.captured(0);
    const QStringList parts = whole.split(space, Qt::KeepEmptyParts);
    return parts.size() > 1 ? parts.at(1) : whole;
}

bool AdbProcess::textHasRefused(const QString &output)
{
    return refusedPattern.match(output).hasMatch();
}

bool AdbProcess::textHasTimedOut(const QString &output)
{
    return timedOutPattern.match(output).hasMatch();
}

bool AdbProcess::textHasFailure(const QString &output)
{
    return failurePattern.match(output).hasMatch();
}

void AdbProcess::onStarted()
{
    emit adbProcessResult(ADB_STARTED, id);
}

void AdbProcess::onErrorOccurred(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart) {
        // An adb that is there and executable but could not be started (the system is out
        // of file descriptors or processes) is not a missing adb: this command failed, and
        // ADB_NOT_FOUND, on which the main window gives up the adb of developer mode for the
        // bundled one, would make a passing shortage change the adb for good.
        const QFileInfo adb(program());
        if (!adb.isFile() || !adb.isExecutable()) {
            emit adbProcessResult(ADB_NOT_FOUND, id);
            return;
        }
        const QString text = QStringLiteral("qprocess start error:%1 %2 \n%3")
                                 .arg(program(), arguments().join(QLatin1Char(' ')), errorString());
        qCCritical(lcAdb).noquote() << text;
        emit adbProcessResult(ADB_EXEC_FAILED, id);
        return;
    }
    emit adbProcessResult(ADB_START_FAILED, id);
    const QString text = QStringLiteral("qprocess start error:%1 %2 \n%3")
                             .arg(program(), arguments().join(QLatin1Char(' ')), errorString());
    qCCritical(lcAdb).noquote() << text;
}

void AdbProcess::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    ADB_EXEC_RESULT code = ADB_EXEC_FAILED;
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        code = textHasFailure(stdOut.text()) ? ADB_EXEC_FAILED : ADB_EXEC_OK;
    }
    logUnfinishedLines();
    if (code == ADB_EXEC_FAILED && exitStatus == QProcess::NormalExit) {
        logFailure(exitCode); // a crash was told as an error of the process
    }
    emit adbProcessResult(code, id);
    qCDebug(lcAdb).noquote() << QStringLiteral("adb return %1 exit status %2").arg(exitCode).arg(exitStatus);
}

// adb writes its own chatter on the standard error of commands that work ("* daemon not
// running; starting now", "* daemon started successfully"), so its output is a debug line
// as it comes and a warning only when the command failed: then its last lines tell why.
void AdbProcess::logFailure(int exitCode)
{
    const QString err = errOut.text();
    QStringList lines = (err.isEmpty() ? stdOut.text() : err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int shown = std::min<int>(int(lines.size()), failureLinesLogged);
    lines = lines.mid(lines.size() - shown);
    qCWarning(lcAdb).noquote() << QStringLiteral("adb %1 failed (exit code %2)%3%4")
                                      .arg(arguments().join(QLatin1Char(' ')).left(failureArgumentsLogged),
                                           QString::number(exitCode),
                                           lines.isEmpty() ? QString() : QStringLiteral(":\n"),
                                           lines.join(QLatin1Char('\n')));
}

// The output is logged by whole lines as they complete; a line cut between two reads waits
// for its rest, and the last one for the end of the command.
void AdbProcess::onReadyReadStandardOutput()
{
    const QString lines = stdOut.append(readAllStandardOutput()).trimmed();
    if (!lines.isEmpty()) {
        qCDebug(lcAdb).noquote() << QStringLiteral("AdbProcess::out:") + lines;
    }
}

void AdbProcess::onReadyReadStandardError()
{
    const QString lines = errOut.append(readAllStandardError()).trimmed();
    AdbServerWatch::instance().noteErrorLines(lines);
    if (!lines.isEmpty()) {
        qCDebug(lcAdb).noquote() << QStringLiteral("AdbProcess::error:") + lines;
    }
}

void AdbProcess::logUnfinishedLines()
{
    const QString out = stdOut.takeUnfinishedLine().trimmed();
    if (!out.isEmpty()) {
        qCDebug(lcAdb).noquote() << QStringLiteral("AdbProcess::out:") + out;
    }
    const QString err = errOut.takeUnfinishedLine().trimmed();
    AdbServerWatch::instance().noteErrorLines(err);
    if (!err.isEmpty()) {
        qCDebug(lcAdb).noquote() << QStringLiteral("AdbProcess::error:") + err;
    }
}
