#include "singleapplication.h"

#include "app/applog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <unistd.h>

SingleApplication::SingleApplication(int &argc, char **argv, bool allowSecondary, Mode mode,
                                     int timeoutMs, QByteArray userData)
    : QApplication(argc, argv)
{
    const QString key = instanceKey(mode);
    const QString folder = runtimeFolder();
    lockFile.reset(new QLockFile(folder + "/" + key + ".lock"));
    lockFile->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
    const QString serverName = folder + "/" + key + ".socket";

    if (lockFile->tryLock(0)) {
        isPrimaryInstance = true;
        startServer(serverName);
        return;
    }
    notifyPrimary(serverName, timeoutMs, userData);
    if (!allowSecondary) {
        ::exit(EXIT_SUCCESS);
    }
}

SingleApplication::~SingleApplication()
{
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
    if (mode == Mode::User) {
        scope += '/' + QByteArray::number(static_cast<qulonglong>(::getuid()));
    }
    return "teskra-single-" + QString::fromLatin1(QCryptographicHash::hash(scope, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleApplication::runtimeFolder() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::tempPath();
    }
    return folder;
}

void SingleApplication::startServer(const QString &serverName)
{
    // A socket file left by an instance that died would block listen().
    QLocalServer::removeServer(serverName);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverName)) {
        qCWarning(lcApp, "Single instance: cannot listen for later launches");
        return;
    }
    connect(server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
                emit instanceStarted(socket->readAll());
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
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(userData.isEmpty() ? QByteArray("\n") : userData);
            socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}
