#ifndef SERVER_H
#define SERVER_H

#include "adb/adbprocess.h"
#include "device/tcpserver.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTcpSocket>

class VideoSocket;

// Brings the device-side server to life for one unit and delivers two connected sockets:
// push the package, open a tunnel (reverse first, forward as fallback), launch the server
// through adb shell, then accept (reverse) or make (forward) the video and control
// connections and read the device-information block. GUI thread only.
class Server : public QObject
{
    Q_OBJECT
public:
    struct StartParams {
        QString serial;
        quint16 tunnelPort = 27183;
        quint16 maxSize = 720;
        quint32 bitRate = 8000000;
        quint32 maxFps = 60;
        QString crop = "-";
        bool control = true;
        bool preferReverse = true;
        int lockedVideoOrientation = -1;
        bool showTouches = false;
    };

    enum SERVER_CONNECT_FAILURE_REASON {
        SCF_VIDEO_SOCKET = 0,
        SCF_CONTROL_SOCKET = 1,
        SCF_RETRIES_EXHAUSTED = 2,
        SCF_ACCEPT_TIMEOUT = 3,
        SCF_NONE = 4,
    };
    Q_ENUM(SERVER_CONNECT_FAILURE_REASON)

    enum ServerStep {
        StepIdle = 0,
        StepPush = 1,
        StepReverse = 2,
        StepForward = 3,
        StepExecute = 4,
        StepRunning = 5,
    };

    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    void start(const StartParams &params);
    bool beginConnect();
    void stop();
    VideoSocket *videoSocket();
    QTcpSocket *controlSocket();

    // The options argument of the server start: the JSON text between double quotes.
    static QString serverOptions(const StartParams &params, bool tunnelForward, const QString &logLevel);
    // Reads the 68-byte device-information block; false (and "Could not retrieve device
    // information") when it does not arrive whole.
    static bool readDeviceInfo(QTcpSocket *socket, QString &deviceName, QSize &deviceSize);

signals:
    void serverStartResult(bool success);
    void connectToResult(bool success, const QString &deviceName = QString(), const QSize &size = QSize(),
                         Server::SERVER_CONNECT_FAILURE_REASON reason = SCF_NONE);
    void onServerStop();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void onWorkProcessResult(AdbProcess::ADB_EXEC_RESULT processResult);

private:
    void runStep();
    void launchServer();
    void onNewConnection();
    void connectAttempt();
    void removeTunnel(bool forward);
    void killTimer(int &timerId);
    void stopProcess(AdbProcess &process);

    QString serverPath;
    AdbProcess workProcess;
    AdbProcess serverProcess;
    TcpServer listener;
    QPointer<VideoSocket> videoSocketPtr;
    QPointer<QTcpSocket> controlSocketPtr;
    bool tunnelEnabled = false;
    bool tunnelForward = false;
    int acceptTimer = 0;
    int connectTimer = 0;
    int connectCount = 0;
    int restartCount = 0;
    QString deviceName;
    QSize deviceSize;
    StartParams params;
    int step = StepIdle;
};

#endif // SERVER_H
