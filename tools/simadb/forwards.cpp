/*
 * Keeps port forwards as one file per port, each backed by a separate relay process that outlives
 * the adb call that started it. start() binds the socket itself and passes it to the relay across
 * fork and exec, so bind errors can still be reported to the caller. list() is the common view of
 * what is active: it drops files whose relay has ended, and start() and killAll() work from its
 * result.
 */
#include "forwards.h"

#include "statefiles.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Forwards::Forwards(const QString &folder)
    : stateDir(folder)
{ }

QList<Forward> Forwards::list() const
{
    QList<Forward> list;
    QDir dir(stateDir + "/forwards");
    QStringList names = dir.entryList(QDir::Files);
    // The names are port numbers, so they are compared as numbers: 900 comes before 5000, which
    // text order would reverse.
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

QString Forwards::file(int port) const
{
    return stateDir + "/forwards/" + QString::number(port);
}

void Forwards::stop(const Forward &f) const
{
    ::kill(f.pid, SIGUSR1);
    // At most 200 rounds of 10 ms, about two seconds. The wait ends early once the file is gone or
    // the relay no longer runs.
    for (int i = 0; i < 200 && QFile::exists(file(f.port)) && processRuns(f.pid, "__relay"); ++i) {
        ::usleep(10 * 1000);
    }
    QFile::remove(file(f.port));
}

Answer Forwards::start(const QString &serial, const QString &local, const QString &remote, bool noRebind) const
{
    if (!local.startsWith("tcp:")) {
        return failure("adb: error: cannot bind listener: unsupported local socket '" + local + "'");
    }
    // "tcp:6100" gives 6100; "tcp:0" gives 0, which asks for a free port and therefore matches no
    // existing mapping below.
    int port = local.mid(4).toInt();
    for (const Forward &f : list()) {
        if (f.port == port && port != 0) {
            if (noRebind) {
                return failure("adb: error: cannot rebind existing socket");
            }
            // The relay reads its mapping at every connection: rewriting it rebinds.
            writeFile(file(port), (serial + ' ' + remote + '\n' + QString::number(f.pid) + '\n').toUtf8());
            // A rebind prints nothing, since no new listener was made.
            return Answer();
        }
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The reason is taken before close(), which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return failure("adb: error: cannot bind listener: " + reason);
    }
    // For port 0 this reads back the port the system chose; the file name and the printed answer
    // depend on it.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);

    // The mapping exists before the relay accepts its first connection.
    const QString mapping = serial + ' ' + remote + '\n';
    // This first version has no pid line, so list() skips it without deleting it until the pid is
    // added below.
    writeFile(file(port), mapping.toUtf8());
    // The arguments are encoded before the fork, so the child only makes system calls on
    // ready-made bytes.
    const QByteArray self = QFile::encodeName(selfPath());
    const QByteArray state = QFile::encodeName(stateDir);
    const QByteArray portText = QByteArray::number(port);
    const QByteArray fdText = QByteArray::number(fd);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // The relay must not keep the caller's pipes open, or a program reading adb's output would
        // wait for an end that does not come.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The listening socket is the one descriptor kept; the relay learns its number from the
        // last argument.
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
        QFile::remove(file(port));
        return failure("adb: error: cannot start the forward relay");
    }
    // From here on list() counts the mapping. If exec failed, the child has exited with 127 and a
    // later list() removes the file.
    writeFile(file(port), (mapping + QString::number(pid) + '\n').toUtf8());
    // adb prints the port of every new listener, chosen or given.
    Answer a;
    a.out = QByteArray::number(port) + '\n';
    return a;
}

void Forwards::killAll() const
{
    // SIGKILL leaves a relay no chance to clean up, so its file is removed here.
    for (const Forward &f : list()) {
        ::kill(f.pid, SIGKILL);
        QFile::remove(file(f.port));
    }
}
