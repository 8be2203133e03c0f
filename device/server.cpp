#include "server.h"

#include "app/config.h"
#include "app/installpaths.h"
#include "video/videosocket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalBlocker>
#include <QTimerEvent>
#include <QtEndian>

namespace {
const char *const socketName = "pixtun";
const char *const serverClass = "com.tolvane.pixtun.Server";
const int deviceInfoSize = 68;
const int deviceNameSize = 64;
}

Server::Server(QObject *parent)
    : QObject(parent)
{
    connect(&workProcess, &AdbProcess::adbProcessResult, this, &Server::onWorkProcessResult);
    connect(&serverProcess, &AdbProcess::adbProcessResult, this, &Server::onWorkProcessResult);
    connect(&listener, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

Server::~Server() = default;

void Server::start(const StartParams &startParams)
{
    params = startParams;
    step = StepPush;
    runStep();
}

VideoSocket *Server::videoSocket()
{
    return videoSocketPtr.data();
}

QTcpSocket *Server::controlSocket()
{
    return controlSocketPtr.data();
}

void Server::runStep()
{
    switch (step) {
    case StepPush:
        stopProcess(workProcess);
        if (serverPath.isEmpty()) {
            serverPath = InstallPaths::serverPackage();
        }
        workProcess.push(params.serial, serverPath, Config::instance().devicePackagePath());
        break;
    case StepReverse:
        stopProcess(workProcess);
        workProcess.reverse(params.serial, socketName, params.tunnelPort);
        break;
    case StepForward:
        stopProcess(workProcess);
        workProcess.forward(params.serial, params.tunnelPort, socketName);
        break;
    case StepExecute:
        if (!tunnelForward) {
            listener.setMaxPendingConnections(2);
            if (!listener.listen(QHostAddress::LocalHost, params.tunnelPort)) {
                qCritical("%s", qUtf8Printable(QString("Could not listen on port %1").arg(params.tunnelPort)));
                step = StepIdle;
                removeTunnel(false);
                emit serverStartResult(false);
                break;
            }
        }
        launchServer();
        break;
    default:
        emit serverStartResult(false);
        break;
    }
}

QString Server::serverOptions(const StartParams &startParams, bool forward, const QString &logLevel)
{
    Config &config = Config::instance();
    QJsonObject options;
    options.insert("bitRate", QString::number(startParams.bitRate));
    options.insert("clientVersion", config.clientVersion());
    options.insert("codecOptions", config.codecOptions());
    options.insert("control", startParams.control);
    if (!startParams.crop.isEmpty()) {
        options.insert("crop", startParams.crop);
    }
    options.insert("displayId", 0);
    options.insert("lockedVideoOrientation", QString::number(startParams.lockedVideoOrientation));
    options.insert("logLevel", logLevel);
    options.insert("maxFps", QString::number(startParams.maxFps));
    options.insert("maxSize", QString::number(startParams.maxSize));
    options.insert("sendFrameMeta", true);
    options.insert("showTouches", startParams.showTouches);
    options.insert("tunnelForward", forward);
    return "\"" + QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Indented)) + "\"";
}

void Server::launchServer()
{
    stopProcess(serverProcess);
    Config &config = Config::instance();
    const QStringList args{
        "shell",
        QString("CLASSPATH=%1").arg(config.devicePackagePath()),
        "app_process",
        "/",
        serverClass,
        serverOptions(params, tunnelForward, config.logLevel()),
    };
    serverProcess.execute(params.serial, args);
}

void Server::onWorkProcessResult(AdbProcess::ADB_EXEC_RESULT processResult)
{
    if (sender() == &workProcess) {
        if (processResult == AdbProcess::ADB_STARTED) {
            return;
        }
        const bool ok = processResult == AdbProcess::ADB_EXEC_OK;
        switch (step) {
        case StepPush:
            if (ok) {
                if (params.preferReverse) {
                    step = StepReverse;
                } else {
                    tunnelForward = true;
                    step = StepForward;
                }
                runStep();
            } else {
                qCritical("adb push failed");
                step = StepIdle;
                emit serverStartResult(false);
            }
            break;
        case StepReverse:
            if (ok) {
                step = StepExecute;
            } else {
                qCritical("adb reverse failed");
                tunnelForward = true;
                step = StepForward;
            }
            runStep();
            break;
        case StepForward:
            if (ok) {
                step = StepExecute;
                runStep();
            } else {
                qCritical("adb forward failed");
                step = StepIdle;
                emit serverStartResult(false);
            }
            break;
        default:
            break;
        }
        return;
    }

    if (sender() == &serverProcess) {
        if (step == StepExecute && processResult == AdbProcess::ADB_STARTED) {
            step = StepRunning;
            tunnelEnabled = true;
            emit serverStartResult(true);
        } else if (step == StepExecute && processResult == AdbProcess::ADB_START_FAILED) {
            if (tunnelForward) {
                removeTunnel(true);
            } else {
                listener.close();
                removeTunnel(false);
            }
            qCritical("adb shell start server failed");
            step = StepIdle;
            emit serverStartResult(false);
        } else if (step == StepRunning && processResult != AdbProcess::ADB_STARTED) {
            // The server ended while running: a crash, or a normal end with any status.
            // Either way nothing will connect any more.
            step = StepIdle;
            emit onServerStop();
        }
    }
}

bool Server::beginConnect()
{
    if (step != StepRunning) {
        qWarning("server not run");
        return false;
    }
    if (!tunnelForward && !videoSocketPtr) {
        killTimer(acceptTimer);
        acceptTimer = startTimer(1000, Qt::CoarseTimer);
    } else {
        killTimer(connectTimer);
        connectCount = 0;
        connectTimer = startTimer(100, Qt::CoarseTimer);
    }
    return true;
}

void Server::stopProcess(AdbProcess &process)
{
    // A QProcess cannot start again until the killed child has been reaped; the results of
    // the killed command are of no interest and must not be taken for the next one's.
    if (!process.isRunning()) {
        return;
    }
    const QSignalBlocker blocker(&process);
    process.kill();
    process.waitForFinished(3000);
}

void Server::killTimer(int &timerId)
{
    if (timerId) {
        QObject::killTimer(timerId);
        timerId = 0;
    }
}

void Server::timerEvent(QTimerEvent *event)
{
    if (acceptTimer && event->timerId() == acceptTimer) {
        killTimer(acceptTimer);
        emit connectToResult(false, "", QSize(), SCF_ACCEPT_TIMEOUT);
    } else if (connectTimer && event->timerId() == connectTimer) {
        connectAttempt();
    }
}

bool Server::readDeviceInfo(QTcpSocket *socket, QString &name, QSize &size)
{
    if (socket->bytesAvailable() <= deviceInfoSize) {
        socket->waitForReadyRead(300);
    }
    const QByteArray block = socket->read(deviceInfoSize);
    if (block.size() < deviceInfoSize) {
        qInfo("Could not retrieve device information");
        return false;
    }
    // Byte 63 counts as the terminator whatever it holds: at most 63 bytes of name.
    const QByteArray nameBytes = block.left(deviceNameSize - 1);
    const int end = nameBytes.indexOf('\0');
    name = QString::fromUtf8(end < 0 ? nameBytes : nameBytes.left(end));
    const auto *data = reinterpret_cast<const uchar *>(block.constData());
    size = QSize(qFromBigEndian<quint16>(data + 64), qFromBigEndian<quint16>(data + 66));
    return true;
}

void Server::onNewConnection()
{
    QTcpSocket *socket = listener.nextPendingConnection();
    if (!socket) {
        return;
    }
    if (auto *video = qobject_cast<VideoSocket *>(socket)) {
        videoSocketPtr = video;
        if (!video->isValid() || !readDeviceInfo(video, deviceName, deviceSize)) {
            stop();
            emit connectToResult(false, "", QSize(), SCF_VIDEO_SOCKET);
        }
        return;
    }
    controlSocketPtr = socket;
    if (socket->isValid()) {
        listener.close();
        removeTunnel(false);
        tunnelEnabled = false;
        killTimer(acceptTimer);
        emit connectToResult(true, deviceName, deviceSize, SCF_NONE);
    } else {
        stop();
        killTimer(acceptTimer);
        emit connectToResult(false, "", QSize(), SCF_CONTROL_SOCKET);
    }
}

void Server::connectAttempt()
{
    auto *video = new VideoSocket();
    auto *control = new QTcpSocket();
    bool connected = false;

    video->connectToHost(QHostAddress::LocalHost, params.tunnelPort);
    if (!video->waitForConnected(1000)) {
        qWarning("video socket connect to server failed");
        connectCount = 10;
    } else {
        control->connectToHost(QHostAddress::LocalHost, params.tunnelPort);
        if (!control->waitForConnected(1000)) {
            qWarning("control socket connect to server failed");
            connectCount = 10;
        } else if (video->state() != QAbstractSocket::ConnectedState) {
            qWarning("connect to server failed");
            connectCount = 10;
        } else {
            // The device-side server sends one dummy byte first in forward mode.
            if ((video->bytesAvailable() > 0 || video->waitForReadyRead(1000)) && video->read(1).size() == 1
                && readDeviceInfo(video, deviceName, deviceSize)) {
                connected = true;
            } else {
                qWarning("video socket connect to server read device info failed, trying again.");
            }
        }
    }

    if (connected) {
        killTimer(connectTimer);
        connectCount = 0;
        videoSocketPtr = video;
        controlSocketPtr = control;
        removeTunnel(true);
        tunnelEnabled = false;
        restartCount = 0;
        emit connectToResult(true, deviceName, deviceSize, SCF_NONE);
        return;
    }

    video->deleteLater();
    control->deleteLater();
    if (connectCount++ >= 10) {
        killTimer(connectTimer);
        connectCount = 0;
        stop();
        if (restartCount == 0) {
            ++restartCount;
            qWarning("restart server auto");
            const StartParams again = params;
            start(again);
        } else {
            restartCount = 0;
            emit connectToResult(false, "", QSize(), SCF_RETRIES_EXHAUSTED);
        }
    }
}

void Server::removeTunnel(bool forward)
{
    // Fire and forget: the runner deletes itself once the command has ended either way.
    auto *process = new AdbProcess();
    connect(process, &AdbProcess::adbProcessResult, process, [process](AdbProcess::ADB_EXEC_RESULT result) {
        if (result != AdbProcess::ADB_STARTED) {
            process->deleteLater();
        }
    });
    if (forward) {
        process->removeForward(params.serial, params.tunnelPort);
    } else {
        process->removeReverse(params.serial, socketName);
    }
}

void Server::stop()
{
    if (tunnelForward) {
        killTimer(connectTimer);
        connectCount = 0;
    } else {
        killTimer(acceptTimer);
    }
    if (videoSocketPtr) {
        videoSocketPtr->close();
        videoSocketPtr->deleteLater();
    }
    if (controlSocketPtr) {
        controlSocketPtr->close();
        controlSocketPtr->deleteLater();
    }
    serverProcess.kill();
    if (tunnelEnabled) {
        removeTunnel(tunnelForward);
        tunnelEnabled = false;
        tunnelForward = false;
    }
    listener.close();
}
