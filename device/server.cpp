#include "server.h"

#include "adb/adbfailure.h"
#include "app/config.h"
#include "app/installpaths.h"
#include "device/devicelog.h"
#include "video/videosocket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimerEvent>
#include <QtEndian>

namespace {
const char *const socketName = "pixtun";
const char *const serverClass = "com.tolvane.pixtun.Server";
const int deviceNameSize = 64;
const auto processFinished = QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished);
}

Server::Server(QObject *parent)
    : QObject(parent)
{
    connect(&workProcess, &AdbProcess::adbProcessResult, this, &Server::onWorkProcessResult);
    connect(&serverProcess, &AdbProcess::adbProcessResult, this, &Server::onWorkProcessResult);
    connect(&listener, &QTcpServer::newConnection, this, &Server::onNewConnection);

    // Queued: the step that waited for a killed command starts the next one only after the
    // process has finished delivering the old one's signals.
    auto processGone = [this](AdbProcess &process, bool &discarding) {
        if (!discarding || process.isRunning()) {
            return;
        }
        discarding = false;
        const int waiting = stepAwaitingProcess;
        stepAwaitingProcess = -1;
        if (waiting == step) {
            transition(EnterStep);
        }
    };
    connect(
        &workProcess, processFinished, this, [this, processGone]() { processGone(workProcess, workDiscarding); },
        Qt::QueuedConnection);
    connect(
        &serverProcess, processFinished, this, [this, processGone]() { processGone(serverProcess, serverDiscarding); },
        Qt::QueuedConnection);

    deviceInfoDeadline.setSingleShot(true);
    connect(&deviceInfoDeadline, &QTimer::timeout, this, &Server::readAcceptedInfo);
    connect(&attempt, &ForwardAttempt::succeeded, this, &Server::attemptSucceeded);
    connect(&attempt, &ForwardAttempt::failed, this, &Server::attemptFailed);
}

Server::~Server()
{
    stop();
}

void Server::start(const StartParams &startParams)
{
    params = startParams;
    connectWait = connectWaitFloorMs;
    failure.clear();
    reverseFailure.clear();
    step = StepPush;
    transition(EnterStep);
}

VideoSocket *Server::videoSocket()
{
    return videoSocketPtr.get();
}

QTcpSocket *Server::controlSocket()
{
    return controlSocketPtr.get();
}

// The start sequence, one step at a time: EnterStep runs the current step, the other
// events are the outcomes of its adb command.
void Server::transition(StepEvent event)
{
    switch (step) {
    case StepPush:
        if (event == EnterStep) {
            if (!processFree(workProcess)) {
                return;
            }
            if (serverPath.isEmpty()) {
                serverPath = InstallPaths::serverPackage();
            }
            pushClock.start();
            workProcess.push(params.serial, serverPath, Config::instance().devicePackagePath());
        } else if (event == WorkSucceeded) {
            connectWait = connectWaitFor(pushClock.elapsed());
            qCDebug(lcDevice, "the push took %lld ms: connecting waits %d ms for each step",
                    static_cast<long long>(pushClock.elapsed()), connectWait);
            if (params.preferReverse) {
                step = StepReverse;
            } else {
                tunnelForward = true;
                step = StepForward;
            }
            transition(EnterStep);
        } else if (event == WorkFailed) {
            failStart("adb push failed", "Could not copy the server to the glasses");
        }
        break;
    case StepReverse:
        if (event == EnterStep) {
            if (processFree(workProcess)) {
                workProcess.reverse(params.serial, socketName, params.tunnelPort);
            }
        } else if (event == WorkSucceeded) {
            step = StepExecute;
            transition(EnterStep);
        } else if (event == WorkFailed) {
            qCCritical(lcDevice, "adb reverse failed");
            reverseFailure = failure; // the forward tunnel may still do
            failure.clear();
            tunnelForward = true;
            step = StepForward;
            transition(EnterStep);
        }
        break;
    case StepForward:
        if (event == EnterStep) {
            if (processFree(workProcess)) {
                workProcess.forward(params.serial, params.tunnelPort, socketName);
            }
        } else if (event == WorkSucceeded) {
            step = StepExecute;
            transition(EnterStep);
        } else if (event == WorkFailed) {
            if (!reverseFailure.isEmpty()) {
                failure += " (the reverse tunnel failed too: " + reverseFailure + ")";
            }
            failStart("adb forward failed", "Could not open a tunnel to the glasses");
        }
        break;
    case StepExecute:
        if (event == EnterStep) {
            // Entered again when the previous server command had to go first: listen once.
            if (!tunnelForward && !listener.isListening()) {
                listener.setMaxPendingConnections(2);
                if (!listener.listen(QHostAddress::LocalHost, params.tunnelPort)) {
                    const QString text = QString("Could not listen on port %1").arg(params.tunnelPort);
                    qCCritical(lcDevice, "%s", qUtf8Printable(text));
                    failure = text + " on this computer: " + listener.errorString();
                    step = StepIdle;
                    removeTunnel(false);
                    emit serverStartResult(false);
                    return;
                }
            }
            launchServer();
        } else if (event == ServerStarted) {
            step = StepRunning;
            tunnelEnabled = true;
            emit serverStartResult(true);
        } else if (event == ServerStartFailed || event == ServerEnded) {
            // Ended before it was reported as started: adb could not be started at all
            // (no descriptor left, say), which nothing else would ever tell.
            if (tunnelForward) {
                removeTunnel(true);
            } else {
                listener.close();
                removeTunnel(false);
            }
            failure = AdbFailure::serverReason(serverProcess);
            failStart("adb shell start server failed", "Could not start the server on the glasses");
        }
        break;
    case StepRunning:
        // The server ended while running: a crash, or a normal end with any status.
        // Either way nothing will connect any more.
        if (event == ServerStartFailed || event == ServerEnded) {
            step = StepIdle;
            failure = "The server on the glasses stopped: " + AdbFailure::serverReason(serverProcess);
            emit onServerStop();
        }
        break;
    case StepIdle:
        if (event == EnterStep) {
            emit serverStartResult(false);
        }
        break;
    }
}

void Server::onWorkProcessResult(AdbProcess::ADB_EXEC_RESULT processResult)
{
    if (sender() == &workProcess) {
        if (workDiscarding || processResult == AdbProcess::ADB_STARTED) {
            return;
        }
        if (processResult != AdbProcess::ADB_EXEC_OK) {
            failure = AdbFailure::reason(workProcess);
        }
        transition(processResult == AdbProcess::ADB_EXEC_OK ? WorkSucceeded : WorkFailed);
    } else if (sender() == &serverProcess && !serverDiscarding) {
        if (processResult == AdbProcess::ADB_STARTED) {
            transition(ServerStarted);
        } else if (processResult == AdbProcess::ADB_START_FAILED) {
            transition(ServerStartFailed);
        } else {
            transition(ServerEnded);
        }
    }
}

void Server::failStart(const char *logText, const QString &what)
{
    qCCritical(lcDevice, "%s", logText);
    failure = failure.isEmpty() ? what : what + ": " + failure;
    step = StepIdle;
    emit serverStartResult(false);
}

int Server::connectWaitFor(qint64 roundTripMs)
{
    return static_cast<int>(qBound<qint64>(connectWaitFloorMs, roundTripMs * roundTripsToWait, connectWaitCeilingMs));
}

QString Server::waitText(qint64 ms)
{
    // Tenths of a second, without a trailing ".0".
    return QString::number(qRound64(ms / 100.0) / 10.0) + " s";
}

QString Server::failureText() const
{
    if (acceptTimedOut) {
        // The owner gives up some time after the accept time-out: name the whole wait.
        const QString within = waitText(connectClock.elapsed());
        return videoSocketPtr
            ? "The glasses opened the video connection, but the control connection did not arrive "
              "within " +
                within + "; the network link may be slow"
            : "No connection from the glasses arrived within " + within + "; the network link may be slow";
    }
    return failure;
}

bool Server::processFree(AdbProcess &process)
{
    // A QProcess cannot start again until the killed child has been reaped; the results of
    // the killed command are of no interest and must not be taken for the next one's.
    if (!process.isRunning()) {
        return true;
    }
    (&process == &workProcess ? workDiscarding : serverDiscarding) = true;
    stepAwaitingProcess = step;
    process.kill();
    return false;
}

QString Server::serverOptionsJson(const StartParams &startParams, bool forward, const QString &logLevel)
{
    Config &config = Config::instance();
    QJsonObject options;
    options.insert("clientVersion", config.clientVersion());
    options.insert("codecOptions", config.codecOptions());
    options.insert("control", startParams.control);
    if (!startParams.crop.isEmpty()) {
        options.insert("crop", startParams.crop);
    }
    options.insert("displayId", 0);
    options.insert("lockedVideoOrientation", QString::number(startParams.lockedVideoOrientation));
    options.insert("logLevel", logLevel);
    options.insert("sendFrameMeta", true);
    options.insert("tunnelForward", forward);
    // The document lists its members in key order, wherever they were inserted.
    for (const MirroringOptions::Option &option : MirroringOptions::options()) {
        if (option.serverOption) {
            const qint64 value = option.get(startParams.mirroring);
            options.insert(option.serverOption,
                           option.isSwitch ? QJsonValue(value != 0) : QJsonValue(QString::number(value)));
        }
    }
    return QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Indented));
}

QString Server::shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

QString Server::serverOptions(const StartParams &startParams, bool forward, const QString &logLevel)
{
    // adb hands the words of a shell command to the device's shell joined by spaces: the
    // options must be one word there, whatever the settings hold.
    return shellQuoted(serverOptionsJson(startParams, forward, logLevel));
}

void Server::launchServer()
{
    if (!processFree(serverProcess)) {
        return;
    }
    Config &config = Config::instance();
    const QStringList args{
        "shell",     QString("CLASSPATH=%1").arg(config.devicePackagePath()), "app_process", "/",
        serverClass, serverOptions(params, tunnelForward, config.logLevel()),
    };
    serverProcess.execute(params.serial, args);
}

bool Server::beginConnect()
{
    if (step != StepRunning) {
        qCWarning(lcDevice, "server not run");
        return false;
    }
    if (!tunnelForward) {
        // Under load the device-side server can connect before its start is reported: a
        // connection already made is kept, and nothing dials out in reverse mode (that
        // would reach the listener of another unit starting on the same port).
        if (listener.isListening()) {
            killTimer(acceptTimer);
            acceptTimer = startTimer(connectWait, Qt::CoarseTimer);
            connectClock.start();
        }
    } else {
        killTimer(connectTimer);
        connectCount = 0;
        connectTimer = startTimer(connectIntervalMs, Qt::CoarseTimer);
    }
    return true;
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
        acceptTimedOut = true;
        emit connectToResult(false, "", QSize(), SCF_ACCEPT_TIMEOUT);
    } else if (connectTimer && event->timerId() == connectTimer) {
        // A tick while an attempt still waits is dropped: attempts never overlap.
        if (!attempt.isRunning()) {
            attempt.start(params.tunnelPort, connectWait);
        }
    }
}

bool Server::parseDeviceInfo(const QByteArray &block, QString &name, QSize &size)
{
    if (block.size() < deviceInfoSize) {
        return false;
    }
    // Byte 63 counts as the terminator whatever it holds: at most 63 bytes of name.
    const QByteArray nameBytes = block.left(deviceNameSize - 1);
    const int end = nameBytes.indexOf('\0');
    name = QString::fromUtf8(end < 0 ? nameBytes : nameBytes.left(end));
    const auto *data = reinterpret_cast<const uchar *>(block.constData());
    size = QSize(qFromBigEndian<quint16>(data + deviceNameSize), qFromBigEndian<quint16>(data + deviceNameSize + 2));
    return true;
}

// Reverse mode. The first connection is the video one, the second the control one; the
// glasses' server writes its information block only once it has made both, though a server
// may write it earlier. So the wait for the block starts with the control connection (the
// accept wait covers the time until then), and a block that comes before it is read at once.
// Success needs both connections and the block.
void Server::onNewConnection()
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        if (auto *video = qobject_cast<VideoSocket *>(socket)) {
            videoSocketPtr.reset(video);
            deviceInfoRead = false;
            if (!video->isValid()) {
                failAccept(SCF_VIDEO_SOCKET, "The video connection from the glasses was not valid");
                return;
            }
            connect(video, &QIODevice::readyRead, this, &Server::readAcceptedInfo);
            connect(video, &QAbstractSocket::disconnected, this, &Server::readAcceptedInfo);
            readAcceptedInfo();
            continue;
        }
        OwnedSocket<QTcpSocket> accepted(socket);
        if (controlSocketPtr) {
            disposeSocket(accepted, this); // nothing reads a third connection
            continue;
        }
        controlSocketPtr = std::move(accepted);
        killTimer(acceptTimer);
        if (!controlSocketPtr->isValid()) {
            failAccept(SCF_CONTROL_SOCKET, "The control connection from the glasses was not valid");
            return;
        }
        listener.close();
        removeTunnel(false);
        tunnelEnabled = false;
        acceptTimedOut = false;
        if (deviceInfoRead) {
            emit connectToResult(true, deviceName, deviceSize, SCF_NONE);
        } else if (videoSocketPtr) {
            deviceInfoDeadline.start(connectWait);
        }
        return;
    }
}

void Server::readAcceptedInfo()
{
    VideoSocket *video = videoSocketPtr.get();
    if (!video || deviceInfoRead) {
        return;
    }
    if (video->bytesAvailable() >= deviceInfoSize) {
        deviceInfoDeadline.stop();
        disconnect(video, nullptr, this, nullptr);
        parseDeviceInfo(video->read(deviceInfoSize), deviceName, deviceSize);
        deviceInfoRead = true;
        if (controlSocketPtr) {
            emit connectToResult(true, deviceName, deviceSize, SCF_NONE);
        }
        return;
    }
    const bool waiting = deviceInfoDeadline.isActive() || !controlSocketPtr;
    if (waiting && video->state() == QAbstractSocket::ConnectedState) {
        return; // more may come
    }
    qCInfo(lcDevice, "Could not retrieve device information");
    qCInfo(lcDevice, "%lld of the %d bytes of the device information came",
           static_cast<long long>(video->bytesAvailable()), deviceInfoSize);
    if (video->state() == QAbstractSocket::ConnectedState) {
        // Still open: it may yet be on its way over a slow link.
        failAccept(SCF_VIDEO_SOCKET,
                   "The device information did not arrive within " + waitText(connectWait) +
                       "; the network link may be slow");
    } else {
        failAccept(SCF_VIDEO_SOCKET, "The glasses did not send their device information");
    }
}

void Server::failAccept(SERVER_CONNECT_FAILURE_REASON reason, const QString &text)
{
    failure = text;
    stop();
    emit connectToResult(false, "", QSize(), reason);
}

// Forward mode: an attempt has made both connections and read the information block.
void Server::attemptSucceeded(const QString &name, const QSize &size)
{
    deviceName = name;
    deviceSize = size;
    killTimer(connectTimer);
    connectCount = 0;
    videoSocketPtr = attempt.takeVideoSocket();
    controlSocketPtr = attempt.takeControlSocket();
    removeTunnel(true);
    tunnelEnabled = false;
    restartCount = 0;
    emit connectToResult(true, deviceName, deviceSize, SCF_NONE);
}

// A hard failure (no connection could be made) gives up at once; a unit that is reachable
// but not ready yet is tried again, connectGiveUpCount + 1 times in all. automaticRestarts
// restarts of the whole sequence follow the first give-up.
void Server::attemptFailed(bool hard, const QString &warning, const QString &late)
{
    if (hard) {
        connectCount = connectGiveUpCount;
    }
    if (connectCount++ < connectGiveUpCount) {
        return;
    }
    killTimer(connectTimer);
    connectCount = 0;
    stop();
    if (restartCount < automaticRestarts) {
        ++restartCount;
        qCWarning(lcDevice, "restart server auto");
        const StartParams again = params;
        start(again);
    } else {
        restartCount = 0;
        failure = late.isEmpty()
            ? "No connection to the server on the glasses after a restart (" + warning + ")"
            : "No connection to the server on the glasses after a restart: " + late + "; the network link may be slow";
        emit connectToResult(false, "", QSize(), SCF_RETRIES_EXHAUSTED);
    }
}

void Server::removeTunnel(bool forward)
{
    // Fire and forget: the runner outlives this server and deletes itself once the command
    // has ended either way; one still running when the application quits goes with it.
    auto *process = new AdbProcess(QCoreApplication::instance());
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
    killTimer(connectTimer);
    connectCount = 0;
    killTimer(acceptTimer);
    acceptTimedOut = false;
    attempt.abort();
    deviceInfoDeadline.stop();
    disposeSocket(videoSocketPtr, this);
    disposeSocket(controlSocketPtr, this);
    stepAwaitingProcess = -1;
    serverProcess.kill();
    if (tunnelEnabled) {
        removeTunnel(tunnelForward);
        tunnelEnabled = false;
        tunnelForward = false;
    }
    listener.close();
}
