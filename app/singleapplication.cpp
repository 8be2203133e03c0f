#include "singleapplication.h"

#include "app/applog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

SingleApplication::SingleApplication(int &argc, char **argv, bool allowSecondary, Mode mode, int timeoutMs,
                                     const QByteArray &userData)
    : QApplication(argc, argv)
{
    const QString key = instanceKey(mode);
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        // A lock or socket in a folder someone else controls would let them hold every launch
        // back and read each request: better no single instance at all.
        qCWarning(lcApp).noquote()
            << QStringLiteral("No private runtime folder (XDG_RUNTIME_DIR is unset or not this user's alone, and %1 is "
                              "taken): Teskra View runs without handing later launches to this one.")
                   .arg(privateTempFolder());
        isPrimaryInstance = true;
        return;
    }
    lockFile.reset(new QLockFile(folder + "/" + key + ".lock"));
    lockFile->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
    const QString serverName = folder + "/" + key + ".socket";

    if (lockFile->tryLock(0)) {
        isPrimaryInstance = true;
        startServer(serverName);
        return;
    }
    const bool handed = notifyPrimary(serverName, timeoutMs, userData);
    // A request (a unit to open) is not dropped silently: the user learns where it went.
    if (!userData.isEmpty()) {
        std::fputs(handed ? "Teskra View is already running: the request was handed to it.\n"
                          : "Teskra View is already running but did not answer: nothing was opened.\n",
                   stderr);
    }
    if (!allowSecondary) {
        ::exit(EXIT_SUCCESS);
    }
}

SingleApplication::~SingleApplication()
{
    // Closing removes the socket file, so it comes before the unlock: otherwise a new launch could
    // take the lock, listen, and lose its own socket file to this close.
    if (server) {
        server->close();
    }
    if (lockFile) {
        lockFile->unlock();
    }
}

QString SingleApplication::instanceKey(Mode mode) const
{
    QByteArray scope = organizationName().toUtf8() + '/' + applicationName().toUtf8();
    // The user id keeps users apart when the folder falls back to the shared temporary one.
    if (mode == Mode::User) {
        scope += '/' + QByteArray::number(static_cast<qulonglong>(::getuid()));
    }
    return "teskra-single-" +
        QString::fromLatin1(QCryptographicHash::hash(scope, QCryptographicHash::Sha256).toHex().left(16));
}

namespace {

// A real folder (not a link), owned by this user, that nobody else may enter or change.
bool isPrivateFolder(const QString &folder)
{
    struct stat info;
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

QString SingleApplication::privateTempFolder()
{
    return QDir::tempPath() + QStringLiteral("/teskra-view-") + QString::number(::getuid());
}

QString SingleApplication::runtimeFolder() const
{
    // The session's runtime folder, when it is this user's alone.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) {
        return runtime;
    }
    // Else a folder of ours in the temporary folder, made 0700 and checked afterwards: one that
    // another user made first, or that is open to others, is never used.
    const QString own = privateTempFolder();
    ::mkdir(QFile::encodeName(own).constData(), S_IRWXU);
    return isPrivateFolder(own) ? own : QString();
}

void SingleApplication::startServer(const QString &serverName)
{
    // A socket file left by an instance that died would block listen().
    QLocalServer::removeServer(serverName);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverName)) {
        // This process stays the primary and keeps the lock; later launches then run into their
        // timeout.
        qCWarning(lcApp, "Single instance: cannot listen for later launches");
        return;
    }
    connect(server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            // The message is whole once the later launch disconnects; a peer that sends
            // more than any request is cut off.
            auto *message = new QByteArray;
            connect(socket, &QObject::destroyed, this, [message]() { delete message; });
            connect(socket, &QLocalSocket::readyRead, socket, [socket, message]() {
                message->append(socket->readAll());
                if (message->size() > maximumMessageSize) {
                    // Emptied first, because abort() can emit disconnected at once, and that
                    // handler passes on a message that is not empty.
                    message->clear();
                    socket->abort();
                }
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, message]() {
                message->append(socket->readAll());
                if (!message->isEmpty() && message->size() <= maximumMessageSize) {
                    emit instanceStarted(*message);
                }
                message->clear();
                socket->deleteLater();
            });
        }
    });
}

bool SingleApplication::notifyPrimary(const QString &serverName, int timeoutMs, const QByteArray &userData)
{
    // The running instance may take the lock a moment before it listens: retry until the deadline.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName);
        // The time left may reach 0 after the loop's check, so the wait gets at least 1 ms.
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            // The receiver ignores an empty message, so a launch without a request sends a newline
            // to be noticed.
            socket.write(userData.isEmpty() ? QByteArray("\n") : userData);
            socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return true;
        }
        // A refused connection returns at once; the sleep keeps the retries from spinning.
        QThread::msleep(20);
    }
    return false;
}
