// The simulated adb. It answers the command forms Teskra View uses with the texts, output
// streams and exit codes of adb 1.0.41 on Linux, and keeps everything it knows in the
// folder named by TESKRA_SIMADB_STATE (layout in tools/README.md, switches in README.md).
//
// Every answer is written in one write per stream: the application trims each chunk it
// reads, so an answer split over several writes would lose its line breaks.

#include "relay.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Answer {
    QByteArray out;
    QByteArray err;
    int exitCode = 0;
};

struct Unit {
    QString serial;
    QJsonObject info;
    int transportId = 0;

    QString state() const { return info.value("state").toString("device"); }
    bool isNetwork() const { return !info.contains("usb"); }
};

QString stateDir;
QJsonObject faults;
QString selectedSerial;     // -s, or ANDROID_SERIAL
QString transportFilter;    // -t
char transportKind = 0;     // 'd' USB only, 'e' network only

void writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        p += n;
        left -= n;
    }
}

// What the adb server's start printed: it goes out in the same write as the answer's own
// error output.
QByteArray serverMessage;

int finish(const Answer &answer)
{
    writeAll(STDOUT_FILENO, answer.out);
    writeAll(STDERR_FILENO, serverMessage + answer.err);
    serverMessage.clear();
    return answer.exitCode;
}

Answer failure(const QString &text, int exitCode = 1)
{
    Answer a;
    a.err = text.toUtf8() + '\n';
    a.exitCode = exitCode;
    return a;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return f.write(data) == data.size();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

bool stateExists()
{
    struct stat st;
    return ::stat(QFile::encodeName(stateDir).constData(), &st) == 0;
}

QString selfPath()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? QString::fromLocal8Bit(buffer, static_cast<int>(n)) : QString();
}

void appendToLog(int argc, char **argv)
{
    QJsonArray args;
    for (int i = 1; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    const QByteArray line = QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(QFile::encodeName(stateDir + "/adb.log").constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, line);
        ::close(fd);
    }
}

// ---- faults.json ------------------------------------------------------------------------

// The switch for a command: the unit's own ("units" -> serial -> command) before the
// global one. Undefined when the command runs normally.
QJsonValue faultFor(const QString &command, const QString &serial = QString())
{
    if (!serial.isEmpty()) {
        const QJsonObject unit = faults.value("units").toObject().value(serial).toObject();
        if (unit.contains(command)) {
            return unit.value(command);
        }
    }
    return faults.value(command);
}

void hangFor(const QString &command, const QString &serial = QString())
{
    int ms = 0;
    if (!serial.isEmpty()) {
        ms = faults.value("units").toObject().value(serial).toObject().value("hang").toObject().value(command).toInt(0);
    }
    if (ms <= 0) {
        ms = faults.value("hang").toObject().value(command).toInt(0);
    }
    // Sleeps in slices so that a removed state folder ends the wait early.
    for (int waited = 0; waited < ms && stateExists(); waited += 20) {
        ::usleep(20 * 1000);
    }
}

// The switch forms every command understands: "crash" (killed by a signal), "segfault"
// ("Segmentation fault" on the standard output, exit 0) and an object with "stdout",
// "stderr" and "exit" (a canned answer). Returns true and fills answer when one applies.
bool genericFault(const QJsonValue &fault, Answer *answer)
{
    if (fault.isString() && fault.toString() == "crash") {
        ::signal(SIGKILL, SIG_DFL);
        ::raise(SIGKILL);
    }
    if (fault.isString() && fault.toString() == "segfault") {
        answer->out = "Segmentation fault\n";
        answer->exitCode = 0;
        return true;
    }
    if (fault.isObject()) {
        const QJsonObject o = fault.toObject();
        if (o.contains("stdout") || o.contains("stderr") || o.contains("exit")) {
            answer->out = o.value("stdout").toString().toUtf8();
            answer->err = o.value("stderr").toString().toUtf8();
            answer->exitCode = o.value("exit").toInt(0);
            return true;
        }
    }
    return false;
}

// A failure text from a switch: the text itself, or defaultText for true.
QString faultText(const QJsonValue &fault, const QString &defaultText)
{
    return fault.isString() ? fault.toString() : defaultText;
}

bool isOn(const QJsonValue &fault)
{
    return !(fault.isUndefined() || fault.isNull() || (fault.isBool() && !fault.toBool()));
}

// ---- units ------------------------------------------------------------------------------

QString unitDir(const QString &serial)
{
    return stateDir + "/devices/" + serial;
}

QList<Unit> units()
{
    QStringList serials = QDir(stateDir + "/devices").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(serials.begin(), serials.end());
    QList<Unit> list;
    for (const QString &serial : serials) {
        const QString infoPath = unitDir(serial) + "/info.json";
        if (!QFile::exists(infoPath)) {
            continue;
        }
        Unit unit;
        unit.serial = serial;
        unit.info = readJson(infoPath);
        unit.transportId = unit.info.value("transportId").toInt(list.size() + 1);
        list << unit;
    }
    return list;
}

bool splitHostPort(const QString &address, QString *host, int *port)
{
    const int colon = address.lastIndexOf(':');
    if (colon < 0) {
        *host = address;
        return false;
    }
    *host = address.left(colon);
    *port = address.mid(colon + 1).toInt();
    return true;
}

// What -s accepts: the serial itself, a network unit's host without its port, usb:PATH,
// or product:, model: and device: qualifiers.
bool matchesTarget(const Unit &unit, const QString &target)
{
    if (unit.serial == target) {
        return true;
    }
    if (unit.isNetwork()) {
        QString serialHost, targetHost;
        int serialPort = 0;
        if (splitHostPort(unit.serial, &serialHost, &serialPort)) {
            int targetPort = serialPort;
            splitHostPort(target, &targetHost, &targetPort);
            if (serialHost == targetHost && serialPort == targetPort) {
                return true;
            }
        }
    }
    const QString usb = unit.info.value("usb").toString();
    if (!usb.isEmpty() && target == "usb:" + usb) {
        return true;
    }
    for (const char *key : {"product", "model", "device"}) {
        const QString prefix = QString::fromLatin1(key) + ':';
        if (target.startsWith(prefix) && target.mid(prefix.size()) == unit.info.value(key).toString()) {
            return true;
        }
    }
    return false;
}

QString stateError(const QString &state)
{
    if (state == "unauthorized") {
        return "device unauthorized.\n"
               "This adb server's $ADB_VENDOR_KEYS is not set\n"
               "Try 'adb kill-server' if that seems wrong.\n"
               "Otherwise check for a confirmation dialog on your device.";
    }
    if (state == "no permissions") {
        return "insufficient permissions for device: user in plugdev group; are your udev rules wrong?\n"
               "See [http://developer.android.com/tools/device.html] for more information";
    }
    if (state == "offline") {
        return "device offline";
    }
    return "device still " + state;
}

// Picks the unit a device command talks to. On failure returns false with the reason
// (without any "error: " prefix) in *reason.
bool selectUnit(Unit *selected, QString *reason)
{
    QList<Unit> candidates;
    for (const Unit &unit : units()) {
        if ((transportKind == 'd' && unit.isNetwork()) || (transportKind == 'e' && !unit.isNetwork())) {
            continue;
        }
        candidates << unit;
    }
    bool found = false;
    if (!transportFilter.isEmpty()) {
        for (const Unit &unit : candidates) {
            if (!found && QString::number(unit.transportId) == transportFilter) {
                *selected = unit;
                found = true;
            }
        }
        if (!found) {
            *reason = "no device with transport id '" + transportFilter + "'";
            return false;
        }
    } else if (!selectedSerial.isEmpty()) {
        int matches = 0;
        for (const Unit &unit : candidates) {
            if (unit.serial == selectedSerial) {
                *selected = unit; // an exact serial always wins
                matches = 1;
                found = true;
                break;
            }
            if (matchesTarget(unit, selectedSerial)) {
                if (!found) {
                    *selected = unit;
                }
                found = true;
                ++matches;
            }
        }
        if (matches > 1) {
            // A host without its port names every unit on that host.
            *reason = "more than one device";
            return false;
        }
        if (!found) {
            *reason = "device '" + selectedSerial + "' not found";
            return false;
        }
    } else if (candidates.isEmpty()) {
        *reason = transportKind == 'd' ? "no devices found"
                : transportKind == 'e' ? "no emulators found" : "no devices/emulators found";
        return false;
    } else if (candidates.size() > 1) {
        *reason = transportKind == 'd' ? "more than one device"
                : transportKind == 'e' ? "more than one emulator" : "more than one device/emulator";
        return false;
    } else {
        *selected = candidates.first();
    }
    if (selected->state() != "device") {
        *reason = stateError(selected->state());
        return false;
    }
    return true;
}

// ---- the adb server ---------------------------------------------------------------------

QString serverPort()
{
    const QByteArray port = qgetenv("ANDROID_ADB_SERVER_PORT");
    return port.isEmpty() ? QStringLiteral("5037") : QString::fromLatin1(port);
}

// The first command after the server ended starts it again, and says so on stderr.
QByteArray ensureServer()
{
    const QByteArray path = QFile::encodeName(stateDir + "/server.running");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return QByteArray();
    }
    ::close(fd);
    return "* daemon not running; starting now at tcp:" + serverPort().toLatin1() + "\n"
           "* daemon started successfully\n";
}

bool processRuns(pid_t pid, const char *marker)
{
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const QByteArray cmdline = readFile(QString("/proc/%1/cmdline").arg(pid));
    return cmdline.contains(marker);
}

// A running shell command of a unit registers itself under devices/<serial>/shells/<pid>;
// when the unit goes away (tcpip, disconnect, kill-server) it is told with SIGUSR1 and ends
// as adb does when its transport is lost.
void endShells(const QString &serial)
{
    QDir shells(unitDir(serial) + "/shells");
    for (const QString &name : shells.entryList(QDir::Files)) {
        const pid_t pid = name.toInt();
        if (processRuns(pid, "shell")) {
            ::kill(pid, SIGUSR1);
        }
        shells.remove(name);
    }
}

// ---- forward relays ---------------------------------------------------------------------

struct Forward {
    int port = 0;
    QString serial;
    QString remote;
    pid_t pid = 0;
};

QList<Forward> forwards()
{
    QList<Forward> list;
    QDir dir(stateDir + "/forwards");
    QStringList names = dir.entryList(QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (const QString &name : names) {
        const QStringList lines = QString::fromUtf8(readFile(dir.filePath(name))).split('\n');
        Forward f;
        f.port = name.toInt();
        const QString mapping = lines.value(0);
        f.serial = mapping.section(' ', 0, 0);
        f.remote = mapping.section(' ', 1);
        f.pid = lines.value(1).toInt();
        if (f.port <= 0 || f.pid <= 0) {
            continue; // not a mapping, or one whose relay is just being started
        }
        if (!processRuns(f.pid, "__relay")) {
            dir.remove(name); // the relay ended: the mapping is gone with it
            continue;
        }
        list << f;
    }
    return list;
}

QString forwardFile(int port)
{
    return stateDir + "/forwards/" + QString::number(port);
}

// Stops a relay from listening and waits (bounded) until it has let the port go.
void stopForward(const Forward &f)
{
    ::kill(f.pid, SIGUSR1);
    for (int i = 0; i < 200 && QFile::exists(forwardFile(f.port)) && processRuns(f.pid, "__relay"); ++i) {
        ::usleep(10 * 1000);
    }
    QFile::remove(forwardFile(f.port));
}

Answer startForward(const Unit &unit, const QString &local, const QString &remote, bool noRebind)
{
    if (!local.startsWith("tcp:")) {
        return failure("adb: error: cannot bind listener: unsupported local socket '" + local + "'");
    }
    int port = local.mid(4).toInt();
    for (const Forward &f : forwards()) {
        if (f.port == port && port != 0) {
            if (noRebind) {
                return failure("adb: error: cannot rebind existing socket");
            }
            // The relay reads its mapping at every connection: rewriting it rebinds.
            writeFile(forwardFile(port), (unit.serial + ' ' + remote + '\n' + QString::number(f.pid) + '\n').toUtf8());
            return Answer();
        }
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return failure("adb: error: cannot bind listener: " + reason);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);

    // The mapping exists before the relay accepts its first connection.
    const QString mapping = unit.serial + ' ' + remote + '\n';
    writeFile(forwardFile(port), mapping.toUtf8());
    const QByteArray self = QFile::encodeName(selfPath());
    const QByteArray state = QFile::encodeName(stateDir);
    const QByteArray portText = QByteArray::number(port);
    const QByteArray fdText = QByteArray::number(fd);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        for (int other = 3; other < 1024; ++other) {
            if (other != fd) {
                ::close(other);
            }
        }
        ::execl(self.constData(), "adb", "__relay", state.constData(), portText.constData(), fdText.constData(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fd);
    if (pid < 0) {
        QFile::remove(forwardFile(port));
        return failure("adb: error: cannot start the forward relay");
    }
    writeFile(forwardFile(port), (mapping + QString::number(pid) + '\n').toUtf8());
    // adb prints the port of every new listener, chosen or given.
    Answer a;
    a.out = QByteArray::number(port) + '\n';
    return a;
}

void killAllForwards()
{
    for (const Forward &f : forwards()) {
        ::kill(f.pid, SIGKILL);
        QFile::remove(forwardFile(f.port));
    }
}

// ---- commands ---------------------------------------------------------------------------

QString sanitized(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (!(c.isLetterOrNumber() || c == '_' || c == '-' || c == '.')) {
            c = '_';
        }
    }
    return out;
}

Answer devicesCommand(const QStringList &args)
{
    const bool longForm = args.contains("-l");
    QByteArray text = "List of devices attached\n";
    for (const Unit &unit : units()) {
        QString state = unit.state();
        if (state == "no permissions") {
            state = "no permissions (user in plugdev group; are your udev rules wrong?); see "
                    "[http://developer.android.com/tools/device.html]";
        }
        if (!longForm) {
            text += (unit.serial + '\t' + state + '\n').toUtf8();
            continue;
        }
        QString line = QString("%1 %2").arg(unit.serial, -22).arg(state);
        const QString usb = unit.info.value("usb").toString();
        if (!usb.isEmpty()) {
            line += " usb:" + usb;
        }
        // Units that are not ready do not tell their product, model and device yet.
        if (unit.state() == "device") {
            for (const char *key : {"product", "model", "device"}) {
                QString value = unit.info.value(key).toString();
                if (!value.isEmpty()) {
                    if (QLatin1String(key) == QLatin1String("model")) {
                        value = sanitized(value);
                    }
                    line += ' ' + QString::fromLatin1(key) + ':' + value;
                }
            }
        }
        line += " transport_id:" + QString::number(unit.transportId);
        text += (line + '\n').toUtf8();
    }
    text += '\n';
    Answer a;
    a.out = text;
    return a;
}

QString withDefaultPort(const QString &address)
{
    QString host;
    int port = 5555;
    splitHostPort(address, &host, &port);
    if (host.startsWith('[') || address.count(':') > 1) {
        return address; // IPv6 literal: taken as given
    }
    return host + ':' + QString::number(port);
}

Answer connectCommand(const QStringList &args)
{
    if (args.size() != 2) {
        return failure("adb: usage: adb connect HOST[:PORT]");
    }
    const QString address = withDefaultPort(args.at(1));
    hangFor("connect", address);
    const QJsonValue fault = faultFor("connect", address);
    Answer a;
    if (genericFault(fault, &a)) {
        return a;
    }
    if (isOn(fault)) {
        const QString kind = faultText(fault, "refused");
        const QString reason = kind == "timeout" ? "Connection timed out"
                : kind == "refused" ? "Connection refused" : kind;
        a.out = ("failed to connect to '" + address + "': " + reason + '\n').toUtf8();
        return a;
    }
    const QString info = unitDir(address) + "/info.json";
    const QString reachable = stateDir + "/network/" + address + ".json";
    if (QFile::exists(info)) {
        a.out = ("already connected to " + address + '\n').toUtf8();
    } else if (QFile::exists(reachable)) {
        QJsonObject unit = readJson(reachable);
        unit.remove("usb");
        if (!unit.contains("state")) {
            unit.insert("state", "device");
        }
        if (!unit.contains("transportId")) {
            unit.insert("transportId", 100 + units().size() + 1);
        }
        writeFile(info, QJsonDocument(unit).toJson());
        a.out = ("connected to " + address + '\n').toUtf8();
    } else {
        a.out = ("failed to connect to '" + address + "': Connection refused\n").toUtf8();
    }
    return a;
}

Answer disconnectCommand(const QStringList &args)
{
    Answer a;
    if (args.size() < 2) {
        for (const Unit &unit : units()) {
            if (unit.isNetwork()) {
                endShells(unit.serial);
                QFile::remove(unitDir(unit.serial) + "/info.json");
            }
        }
        a.out = "disconnected everything\n";
        return a;
    }
    const QString address = withDefaultPort(args.at(1));
    hangFor("disconnect", address);
    if (genericFault(faultFor("disconnect", address), &a)) {
        return a;
    }
    const QString info = unitDir(address) + "/info.json";
    if (!QFile::exists(info) || !readJson(info).value("usb").toString().isEmpty()) {
        return failure("error: no such device '" + address + "'");
    }
    endShells(address);
    QFile::remove(info);
    a.out = ("disconnected " + address + '\n').toUtf8();
    return a;
}

QString devicePath(const Unit &unit, const QString &path)
{
    return unitDir(unit.serial) + "/files" + (path.startsWith('/') ? path : '/' + path);
}

qint64 copyTree(const QString &from, const QString &to, int *files)
{
    QFileInfo source(from);
    if (source.isDir()) {
        QDir().mkpath(to);
        qint64 bytes = 0;
        for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            bytes += copyTree(entry.filePath(), to + '/' + entry.fileName(), files);
        }
        return bytes;
    }
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (QFileInfo(to).isDir()) {
        QDir(to).removeRecursively();
    }
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        return -1;
    }
    ++*files;
    return source.size();
}

Answer pushCommand(const QStringList &args)
{
    QStringList operands;
    for (int i = 1; i < args.size(); ++i) {
        if (!args.at(i).startsWith('-')) {
            operands << args.at(i);
        }
    }
    if (operands.size() < 2) {
        return failure("adb: usage: push requires an argument");
    }
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        Answer a;
        a.out = ("adb: error: failed to get feature set: " + reason + '\n').toUtf8();
        a.exitCode = 1;
        return a;
    }
    hangFor("push", unit.serial);
    const QString remote = operands.takeLast();
    const QJsonValue fault = faultFor("push", unit.serial);
    Answer a;
    if (genericFault(fault, &a)) {
        return a;
    }
    if (isOn(fault)) {
        // adb prints push failures on the standard output, followed by its summary line.
        const QString local = operands.first();
        a.out = (faultText(fault, "adb: error: failed to copy '" + local + "' to '" + remote
                                      + "': remote couldn't create file: Read-only file system") + "\n"
                 + local + ": 0 files pushed, 0 skipped. 0.0 MB/s (" + QString::number(QFileInfo(local).size())
                 + " bytes in 0.001s)\n").toUtf8();
        a.exitCode = 1;
        return a;
    }
    const bool progress = faults.value("pushProgress").toBool(false);
    QByteArray text;
    for (const QString &local : operands) {
        QFileInfo source(local);
        if (!source.exists()) {
            a.out = text + ("adb: error: cannot stat '" + local + "': No such file or directory\n").toUtf8();
            a.exitCode = 1;
            return a;
        }
        QString target = remote;
        const QString deviceTarget = devicePath(unit, remote);
        if (remote.endsWith('/') || QFileInfo(deviceTarget).isDir() || operands.size() > 1) {
            target = remote + (remote.endsWith('/') ? "" : "/") + source.fileName();
        }
        int files = 0;
        const qint64 bytes = copyTree(source.absoluteFilePath(), devicePath(unit, target), &files);
        if (bytes < 0) {
            a.err += ("adb: error: failed to copy '" + local + "' to '" + target + "'\n").toUtf8();
            a.out = text;
            a.exitCode = 1;
            return a;
        }
        if (progress) {
            for (int percent : {0, 42, 100}) {
                text += QString("[%1%] %2\n").arg(percent, 3).arg(target).toUtf8();
            }
        }
        const QString name = source.isDir() ? local + (local.endsWith('/') ? "" : "/") : local;
        text += QString("%1: %2 file%3 pushed, 0 skipped. %4 MB/s (%5 bytes in 0.001s)\n")
                        .arg(name).arg(files).arg(files == 1 ? "" : "s")
                        .arg(bytes / 1000.0 / 1000.0 / 0.001, 0, 'f', 1).arg(bytes).toUtf8();
    }
    a.out = text;
    return a;
}

Answer installCommand(const QStringList &args)
{
    bool replace = false;
    QString apk;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == "-r") {
            replace = true;
        } else if (!args.at(i).startsWith('-')) {
            apk = args.at(i);
        }
    }
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        Answer a;
        a.out = ("Performing Push Install\nadb: error: failed to get feature set: " + reason + '\n').toUtf8();
        a.err = ("error: " + reason + '\n').toUtf8();
        a.exitCode = 255;
        return a;
    }
    if (!apk.endsWith(".apk", Qt::CaseInsensitive)) {
        return failure("adb: need APK file on command line");
    }
    hangFor("install", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("install", unit.serial);
    if (genericFault(fault, &a)) {
        return a;
    }
    if (!QFileInfo(apk).isFile()) {
        return failure("adb: failed to stat " + apk + ": No such file or directory");
    }
    QString code;
    bool olderAdb = false;
    const QString installed = unitDir(unit.serial) + "/packages/" + QFileInfo(apk).fileName();
    if (isOn(fault)) {
        if (fault.isObject()) {
            code = fault.toObject().value("failure").toString("INSTALL_FAILED_INTERNAL_ERROR");
            olderAdb = fault.toObject().value("style").toString() == "old";
        } else {
            code = faultText(fault, "INSTALL_FAILED_INTERNAL_ERROR");
        }
    } else if (!replace && QFile::exists(installed)) {
        code = "INSTALL_FAILED_ALREADY_EXISTS";
    }
    if (!code.isEmpty()) {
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
    QFile::remove(installed);
    QFile::copy(apk, installed);
    a.out = "Performing Streamed Install\nSuccess\n";
    return a;
}

Answer forwardCommand(const QStringList &args)
{
    if (args.value(1) == "--list") {
        Answer a;
        for (const Forward &f : forwards()) {
            a.out += (f.serial + " tcp:" + QString::number(f.port) + ' ' + f.remote + '\n').toUtf8();
        }
        a.out += '\n'; // adb ends the list with an empty line
        return a;
    }
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        return failure("adb: error: " + reason);
    }
    hangFor("forward", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("forward", unit.serial);
    if (genericFault(fault, &a)) {
        return a;
    }
    if (args.value(1) == "--remove-all") {
        for (const Forward &f : forwards()) {
            if (f.serial == unit.serial) {
                stopForward(f);
            }
        }
        return a;
    }
    if (args.value(1) == "--remove") {
        const QString local = args.value(2);
        for (const Forward &f : forwards()) {
            if ("tcp:" + QString::number(f.port) == local && f.serial == unit.serial) {
                stopForward(f);
                return a;
            }
        }
        return failure("adb: error: listener '" + local + "' not found");
    }
    if (isOn(fault)) {
        return failure(faultText(fault, "adb: error: cannot bind listener: Address already in use"));
    }
    const bool noRebind = args.value(1) == "--no-rebind";
    const int first = noRebind ? 2 : 1;
    if (args.size() != first + 2) {
        return failure("adb: usage: forward requires two arguments");
    }
    return startForward(unit, args.at(first), args.at(first + 1), noRebind);
}

QString reverseName(const QString &remote)
{
    return remote.startsWith("localabstract:") ? remote.mid(14) : remote;
}

Answer reverseCommand(const QStringList &args)
{
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        return failure((args.value(1) == "--list" ? "error: " : "adb: error: ") + reason);
    }
    hangFor("reverse", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("reverse", unit.serial);
    if (genericFault(fault, &a)) {
        return a;
    }
    QDir dir(unitDir(unit.serial) + "/reverse");
    if (args.value(1) == "--list") {
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            a.out += ("host-" + QString::number(unit.transportId) + " localabstract:" + name + ' '
                      + QString::fromUtf8(readFile(dir.filePath(name))).trimmed() + '\n').toUtf8();
        }
        a.out += '\n'; // adb ends the list with an empty line
        return a;
    }
    if (isOn(fault)) {
        return failure(faultText(fault, "adb: error: closed"));
    }
    if (args.value(1) == "--remove-all") {
        dir.removeRecursively();
        return a;
    }
    if (args.value(1) == "--remove") {
        const QString name = reverseName(args.value(2));
        if (!dir.exists(name)) {
            return failure("adb: error: listener '" + args.value(2) + "' not found");
        }
        dir.remove(name);
        return a;
    }
    const bool noRebind = args.value(1) == "--no-rebind";
    const int first = noRebind ? 2 : 1;
    if (args.size() != first + 2) {
        return failure("adb: usage: reverse requires two arguments");
    }
    const QString name = reverseName(args.at(first));
    if (noRebind && dir.exists(name)) {
        return failure("adb: error: cannot rebind existing socket");
    }
    writeFile(dir.filePath(name), args.at(first + 1).toUtf8());
    return a;
}

Answer tcpipCommand(const QStringList &args)
{
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        return failure("error: " + reason);
    }
    const QString port = args.value(1);
    if (port.isEmpty() || port.toInt() <= 0) {
        return failure("adb: usage: tcpip PORT");
    }
    hangFor("tcpip", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("tcpip", unit.serial);
    if (genericFault(fault, &a)) {
        return a;
    }
    if (isOn(fault)) {
        return failure(faultText(fault, "error: closed"));
    }
    a.out = ("restarting in TCP mode port: " + port + '\n').toUtf8();
    const QString wlan = unit.info.value("wlan").toString();
    if (!unit.isNetwork() && !wlan.isEmpty()) {
        // The unit's daemon now listens on the network; its USB connection ends.
        const QString address = wlan + ':' + port;
        QJsonObject networkUnit = unit.info;
        networkUnit.remove("usb");
        networkUnit.remove("transportId");
        writeFile(stateDir + "/network/" + address + ".json", QJsonDocument(networkUnit).toJson());
        const QString glasses = unitDir(unit.serial) + "/glasses.json";
        if (QFile::exists(glasses) && !QFile::exists(unitDir(address) + "/glasses.json")) {
            writeFile(unitDir(address) + "/glasses.json", readFile(glasses));
        }
        endShells(unit.serial);
        const QString info = unitDir(unit.serial) + "/info.json";
        QFile::remove(info + ".tcpip");
        QFile::rename(info, info + ".tcpip");
    }
    return a;
}

// The device shell's parsing of a command line: words split at unquoted white space,
// single and double quotes consumed, backslash escapes outside single quotes.
QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            ++i;
            if (line.at(i) != '\n') {
                word += line.at(i);
                inWord = true;
            }
        } else if (c == '\'') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '\''; ++i) {
                word += line.at(i);
            }
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '"'; ++i) {
                if (line.at(i) == '\\' && i + 1 < line.size()
                    && QString("$`\"\\\n").contains(line.at(i + 1))) {
                    ++i;
                    if (line.at(i) == '\n') {
                        continue;
                    }
                }
                word += line.at(i);
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words << word;
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words << word;
    }
    return words;
}

QMap<QString, QString> properties(const Unit &unit)
{
    QMap<QString, QString> props;
    props.insert("ro.serialno", unit.serial);
    props.insert("ro.product.model", unit.info.value("model").toString().replace('_', ' '));
    props.insert("ro.product.name", unit.info.value("product").toString());
    props.insert("ro.product.device", unit.info.value("device").toString());
    props.insert("ro.product.manufacturer", "Teskra");
    props.insert("ro.build.version.release", "10");
    props.insert("ro.build.version.sdk", "29");
    const QJsonObject own = unit.info.value("props").toObject();
    for (auto it = own.begin(); it != own.end(); ++it) {
        props.insert(it.key(), it.value().toVariant().toString());
    }
    return props;
}

Answer ipCommand(const Unit &unit, const QStringList &words)
{
    hangFor("ip", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("ip", unit.serial);
    if (genericFault(fault, &a)) {
        return a;
    }
    const QString interface = words.value(words.indexOf("show") + 1, "wlan0");
    const QString mode = faultText(fault, "nointerface");
    if ((isOn(fault) && mode == "nointerface") || interface != "wlan0") {
        return failure("Device \"" + interface + "\" does not exist.");
    }
    const QString wlan = unit.info.value("wlan").toString();
    if ((isOn(fault) && mode == "noinet") || wlan.isEmpty()) {
        return a; // no IPv4 address: ip prints nothing for the interface
    }
    QString broadcast = wlan.section('.', 0, 2) + ".255";
    a.out = ("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
             "    inet " + wlan + "/24 brd " + broadcast + " scope global wlan0\n"
             "       valid_lft forever preferred_lft forever\n").toUtf8();
    return a;
}

QByteArray logcatText(const Unit &unit)
{
    const QByteArray own = readFile(unitDir(unit.serial) + "/logcat.txt");
    if (!own.isEmpty()) {
        return own.endsWith('\n') ? own : own + '\n';
    }
    const QString stamp = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
    QByteArray text = "--------- beginning of main\n";
    text += (stamp + "  1234  1234 I ActivityManager: Start proc for " + unit.serial + "\n").toUtf8();
    text += (stamp + "  1234  1250 D PixtunServer: ready 100%\n").toUtf8();
    text += "--------- beginning of system\n";
    text += (stamp + "   567   567 I SystemServer: Entered the Android system server!\n").toUtf8();
    return text;
}

Answer logcatCommand(const QStringList &args)
{
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        return failure("error: " + reason);
    }
    hangFor("logcat", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("logcat", unit.serial);
    if (genericFault(fault, &a)) {
        return a;
    }
    if (isOn(fault)) {
        return failure(faultText(fault, "error: closed"));
    }
    a.out = logcatText(unit);
    if (args.contains("-d")) {
        return a;
    }
    // Continuous: keeps printing until killed or the state folder disappears.
    writeAll(STDOUT_FILENO, a.out);
    for (int line = 1; stateExists(); ++line) {
        ::usleep(500 * 1000);
        const QString stamp = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
        writeAll(STDOUT_FILENO, (stamp + "  1234  1250 I SimLogcat: line " + QString::number(line) + '\n').toUtf8());
    }
    return Answer();
}

volatile sig_atomic_t transportLost = 0;
volatile pid_t shellChild = 0;

void onTransportLost(int)
{
    transportLost = 1;
    if (shellChild > 0) {
        ::kill(shellChild, SIGKILL);
    }
}

// The server start: app_process with the package pushed to CLASSPATH runs the simulated
// glasses in the foreground; they die with this process.
int runAppProcess(const Unit &unit, const QMap<QString, QString> &env, const QStringList &words)
{
    hangFor("server", unit.serial);
    Answer a;
    const QJsonValue fault = faultFor("server", unit.serial);
    if (genericFault(fault, &a)) {
        return finish(a);
    }
    if (isOn(fault)) {
        return finish(failure(faultText(fault, "Aborted"), 134));
    }
    const QString classPath = env.value("CLASSPATH");
    const QString className = words.value(2);
    if (words.size() < 3 || classPath.isEmpty() || !QFileInfo(devicePath(unit, classPath)).isFile()) {
        return finish(failure("Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \""
                              + className + "\" on path: DexPathList[[zip file \"" + classPath
                              + "\"],nativeLibraryDirectories=[/system/lib64, /system/lib]]", 1));
    }
    QString glasses = QString::fromLocal8Bit(qgetenv("TESKRA_SIM_GLASSES"));
    if (glasses.isEmpty()) {
        glasses = QFileInfo(selfPath()).absolutePath() + "/../simglasses/teskra-sim-glasses";
    }
    if (!QFileInfo(glasses).isExecutable()) {
        return finish(failure("/system/bin/sh: app_process: simulated glasses not found: " + glasses, 127));
    }

    QList<QByteArray> argvData;
    argvData << QFile::encodeName(glasses);
    for (int i = 3; i < words.size(); ++i) {
        argvData << words.at(i).toUtf8();
    }
    std::vector<char *> childArgv;
    for (QByteArray &arg : argvData) {
        childArgv.push_back(arg.data());
    }
    childArgv.push_back(nullptr);
    if (!serverMessage.isEmpty()) {
        writeAll(STDERR_FILENO, serverMessage);
        serverMessage.clear();
    }
    const QByteArray stateValue = QFile::encodeName(stateDir);
    const QByteArray serialValue = unit.serial.toUtf8();

    struct sigaction action {};
    action.sa_handler = onTransportLost;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1); // adb already gone
        }
        ::signal(SIGUSR1, SIG_DFL);
        ::setenv("TESKRA_SIMADB_STATE", stateValue.constData(), 1);
        ::setenv("TESKRA_SIM_SERIAL", serialValue.constData(), 1);
        ::execv(childArgv[0], childArgv.data());
        ::_exit(127);
    }
    if (child < 0) {
        return finish(failure("/system/bin/sh: cannot fork", 1));
    }
    shellChild = child;
    const QString registration = unitDir(unit.serial) + "/shells/" + QString::number(parent);
    writeFile(registration, QByteArray());

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            break;
        }
        if (!stateExists()) {
            ::kill(child, SIGKILL);
        }
        ::usleep(20 * 1000);
    }
    QFile::remove(registration);
    if (transportLost) {
        return 0; // adb ends a shell whose transport went away with exit code 0
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

int shellCommand(const QStringList &args)
{
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        return finish(failure("error: " + reason));
    }
    const QStringList words = shellWords(args.mid(1).join(' '));
    if (words.isEmpty()) {
        return finish(failure("adb: the simulated unit has no interactive shell"));
    }
    QMap<QString, QString> env;
    int first = 0;
    while (first < words.size() && words.at(first).contains('=') && !words.at(first).startsWith('=')) {
        env.insert(words.at(first).section('=', 0, 0), words.at(first).section('=', 1));
        ++first;
    }
    const QStringList command = words.mid(first);
    const QString program = command.value(0);
    if (program == "app_process") {
        return runAppProcess(unit, env, command);
    }

    Answer a;
    if (program == "ip") {
        return finish(ipCommand(unit, command));
    }
    if (program == "getprop") {
        hangFor("getprop", unit.serial);
        const QJsonValue fault = faultFor("getprop", unit.serial);
        if (genericFault(fault, &a)) {
            return finish(a);
        }
        const QMap<QString, QString> props = properties(unit);
        if (command.size() > 1) {
            a.out = (props.value(command.at(1)) + '\n').toUtf8();
            return finish(a);
        }
        for (auto it = props.begin(); it != props.end(); ++it) {
            a.out += ('[' + it.key() + "]: [" + it.value() + "]\n").toUtf8();
        }
        return finish(a);
    }
    hangFor("shell", unit.serial);
    if (genericFault(faultFor("shell", unit.serial), &a)) {
        return finish(a);
    }
    if (program == "echo") {
        a.out = (command.mid(1).join(' ') + '\n').toUtf8();
        return finish(a);
    }
    if (program == "true") {
        return 0;
    }
    return finish(failure("/system/bin/sh: " + program + ": inaccessible or not found", 127));
}

Answer getStateCommand()
{
    Unit unit;
    QString reason;
    if (!selectUnit(&unit, &reason)) {
        return failure("error: " + reason);
    }
    Answer a;
    a.out = (unit.state() + '\n').toUtf8();
    return a;
}

Answer killServer()
{
    Answer a;
    if (!QFile::exists(stateDir + "/server.running")) {
        a.err = "cannot connect to daemon at tcp:" + serverPort().toLatin1() + ": Connection refused\n";
        return a;
    }
    killAllForwards();
    for (const Unit &unit : units()) {
        endShells(unit.serial);
        // The units drop their reverse mappings with the connection to the server.
        QDir(unitDir(unit.serial) + "/reverse").removeRecursively();
    }
    QFile::remove(stateDir + "/server.running");
    return a;
}

Answer versionCommand()
{
    Answer a;
    a.out = ("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as " + selfPath() + '\n').toUtf8();
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "__relay") == 0) {
        return runRelay(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }

    stateDir = QString::fromLocal8Bit(qgetenv("TESKRA_SIMADB_STATE"));
    if (stateDir.isEmpty() || !QFileInfo(stateDir).isDir()) {
        return finish(failure("adb (simulated): TESKRA_SIMADB_STATE must name an existing folder"));
    }
    stateDir = QFileInfo(stateDir).absoluteFilePath();
    appendToLog(argc, argv);
    faults = readJson(stateDir + "/faults.json");

    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    selectedSerial = QString::fromLocal8Bit(qgetenv("ANDROID_SERIAL"));
    while (!args.isEmpty()) {
        const QString option = args.first();
        if (option == "-s" && args.size() > 1) {
            selectedSerial = args.at(1);
            args = args.mid(2);
        } else if (option == "-t" && args.size() > 1) {
            transportFilter = args.at(1);
            args = args.mid(2);
        } else if ((option == "-H" || option == "-P" || option == "-L") && args.size() > 1) {
            args = args.mid(2);
        } else if (option == "-d" || option == "-e" || option == "-a") {
            transportKind = option == "-a" ? 0 : option.at(1).toLatin1();
            args = args.mid(1);
        } else {
            break;
        }
    }
    const QString command = args.value(0);
    if (command.isEmpty()) {
        return finish(failure("adb: usage: no command specified"));
    }
    if (command == "--version" || command == "version") {
        hangFor("version");
        Answer a;
        if (genericFault(faultFor("version"), &a)) {
            return finish(a);
        }
        return finish(versionCommand());
    }
    if (command == "kill-server") {
        hangFor("kill-server");
        return finish(killServer());
    }

    serverMessage = ensureServer();
    if (command == "start-server") {
        return finish(Answer());
    }
    if (command == "devices") {
        hangFor("devices");
        Answer a;
        if (genericFault(faultFor("devices"), &a)) {
            return finish(a);
        }
        return finish(devicesCommand(args));
    }
    if (command == "connect") {
        return finish(connectCommand(args));
    }
    if (command == "disconnect") {
        return finish(disconnectCommand(args));
    }
    if (command == "push") {
        return finish(pushCommand(args));
    }
    if (command == "install") {
        return finish(installCommand(args));
    }
    if (command == "forward") {
        return finish(forwardCommand(args));
    }
    if (command == "reverse") {
        return finish(reverseCommand(args));
    }
    if (command == "tcpip") {
        return finish(tcpipCommand(args));
    }
    if (command == "shell") {
        return shellCommand(args);
    }
    if (command == "logcat") {
        return finish(logcatCommand(args));
    }
    if (command == "get-state") {
        return finish(getStateCommand());
    }
    return finish(failure("adb: unknown command " + command));
}
