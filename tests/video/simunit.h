/*
 * Starts the simulated glasses as a child process and lets them connect back to a local port. The
 * order of the two connections gives them their roles: the first carries video, the second
 * control. start() has to succeed before the sockets, the name and the screen size are used, and
 * stop(), also called by the destructor, closes the connections and then checks that the process
 * has ended.
 */
#ifndef SIMUNIT_H
#define SIMUNIT_H

#include "common/testenvironment.h"
#include "video/videosocket.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <signal.h>

// A listening socket whose first accepted connection is a VideoSocket.
class VideoListener : public QTcpServer
{
public:
    bool nextIsVideo = true;

protected:
    // Called by QTcpServer for each new connection. The flag is cleared with the first one, so a
    // listener serves a single unit.
    void incomingConnection(qintptr handle) override
    {
        QTcpSocket *socket = nextIsVideo ? new VideoSocket() : new QTcpSocket();
        nextIsVideo = false;
        socket->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
        // Without this call the overridden method would keep the socket to itself, and
        // nextPendingConnection() would not find it.
        addPendingConnection(socket);
    }
};

// One simulated glasses process connected in reverse mode, with its two sockets.
// The information block has been read from the video socket.
class SimUnit
{
public:
    ~SimUnit() { stop(); }

    static QString program() { return TestEnvironment::buildDir() + "/tools/simglasses/teskra-sim-glasses"; }

    // Returns false at the first step that fails or times out. What was opened until then is
    // tidied up by stop().
    bool start(const QStringList &switches)
    {
        // Port 0 lets the system pick a free port, which is then passed to the process.
        if (!listener.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program(), QStringList{"--connect", QString::number(listener.serverPort())} + switches);
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // Kept separately, because QProcess forgets the number when the process ends and stop()
        // still needs it.
        pid = process.processId();
        if (!listener.waitForNewConnection(10000)) {
            return false;
        }
        video = qobject_cast<VideoSocket *>(listener.nextPendingConnection());
        // Both connections may have arrived during the first wait, so it waits again only if none
        // is queued.
        if (!listener.hasPendingConnections() && !listener.waitForNewConnection(10000)) {
            return false;
        }
        control = listener.nextPendingConnection();
        if (!video || !control) {
            return false;
        }
        // The block has 68 bytes: 64 for the name and two for each side of the screen. It may
        // arrive in pieces.
        while (video->bytesAvailable() < 68) {
            if (!video->waitForReadyRead(5000)) {
                return false;
            }
        }
        const QByteArray info = video->read(68);
        // The name ends at its first zero byte, at the latest after 63 bytes.
        name = QString::fromUtf8(info.left(63).constData());
        // The sides are big-endian: the bytes 01 40 mean 320.
        screen = QSize(qFromBigEndian<quint16>(info.constData() + 64), qFromBigEndian<quint16>(info.constData() + 66));
        return true;
    }

    // Closes the sockets and makes sure the process is gone.
    void stop()
    {
        if (video) {
            video->close();
            video->deleteLater();
            video = nullptr;
        }
        if (control) {
            control->close();
            control->deleteLater();
            control = nullptr;
        }
        // With its sockets closed the process should end by itself; it is killed only after three
        // seconds.
        if (process.state() != QProcess::NotRunning) {
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
        if (pid > 0) {
            // Signal 0 delivers nothing and only asks whether the process exists, so a failing
            // call is the wanted result.
            QVERIFY2(::kill(static_cast<pid_t>(pid), 0) != 0, "the simulated glasses are still running");
            pid = 0;
        }
    }

    VideoListener listener;
    QProcess process;
    qint64 pid = 0;
    VideoSocket *video = nullptr;
    QTcpSocket *control = nullptr;
    QString name;
    QSize screen;
};

#endif // SIMUNIT_H
