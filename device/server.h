#ifndef SERVER_H
#define SERVER_H

#include "adb/adbprocess.h"
#include "device/connectiondefaults.h"
#include "device/forwardattempt.h"
#include "device/ownedsocket.h"
#include "device/tcpserver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QTcpSocket>
#include <QTimer>

class VideoSocket;

// Brings the device-side server to life for one unit and delivers two connected sockets:
// push the package, open a tunnel (reverse first, forward as fallback), launch the server
// through adb shell, then accept (reverse) or make (forward) the video and control
// connections and read the device-information block. In forward mode the block comes only
// after the control connection: the video socket is connected first, the control socket
// once the server's dummy byte has arrived on it (or the video connection has stayed open
// for the connect wait without one), and the block is read last (one such attempt is a
// ForwardAttempt; the Server counts them, gives up and restarts).
//
// Every wait of connecting (a connection, the dummy byte, the information block, the accept
// time-out) is the connect wait: connectWaitFloorMs, or roundTripsToWait times the link's
// round trip when that is longer. The round trip is taken from the push of the package,
// which goes to the unit and back several times: it overstates the round trip, never
// understates it, and costs nothing extra.
//
// GUI thread only, and it never blocks it: every wait (a connection, the information
// block, a killed adb command going away) is a signal or a timer.
//
// Life: the sockets belong to the Server from the moment they are accepted or made until
// stop() or its destruction; stop() closes them before they go, and a connection beyond
// the two a start needs is closed and dropped at once.
class Server : public QObject
{
    Q_OBJECT
public:
    struct StartParams {
        QString serial;
        quint16 tunnelPort = ConnectionDefaults::tunnelPort;
        // Those with a server option are sent; the bit rate is always a number here.
        MirroringOptions mirroring = ConnectionDefaults::mirroring();
        QString crop = "-";
        bool control = true;
        bool preferReverse = true;
        int lockedVideoOrientation = -1;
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

    // Waits and counts of connecting.
    static constexpr int connectWaitFloorMs = 3000;
    static constexpr int roundTripsToWait = 10;
    static constexpr int connectWaitCeilingMs = 30000; // a push slowed by a large package
    static constexpr int connectIntervalMs = 100;
    static constexpr int connectGiveUpCount = 10;
    static constexpr int automaticRestarts = 1; // of the whole start, after the first give-up
    static constexpr int deviceInfoSize = 68;

    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    void start(const StartParams &params);
    bool beginConnect();
    void stop();
    VideoSocket *videoSocket();
    QTcpSocket *controlSocket();
    // What made the last start or connection fail, in words for the user, with adb's own
    // reason where adb gave one ("Could not copy the server to the glasses: remote couldn't
    // create file: Read-only file system"); empty while nothing has.
    QString failureText() const;
    // The wait for each step of connecting after a link round trip of roundTripMs.
    static int connectWaitFor(qint64 roundTripMs);
    // The wait of the current start: the floor until the push has been timed.
    int connectWaitMs() const { return connectWait; }
    // "3 s", "4.5 s": a wait as the failure texts name it.
    static QString waitText(qint64 ms);

    // The options argument of the server start: the JSON text, quoted for the device shell
    // so that it arrives as one word exactly as written.
    static QString serverOptions(const StartParams &params, bool tunnelForward, const QString &logLevel);
    // The options as JSON text, before quoting.
    static QString serverOptionsJson(const StartParams &params, bool tunnelForward, const QString &logLevel);
    // One word for a POSIX shell: single quotes, each inner single quote as '\''.
    static QString shellQuoted(const QString &text);
    // The device-information block: a name of at most 63 UTF-8 bytes up to its first NUL,
    // then width and height as big-endian 16-bit numbers. False for fewer than 68 bytes
    // (bytes beyond 68 are not looked at).
    static bool parseDeviceInfo(const QByteArray &block, QString &name, QSize &size);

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
    // What moves the start sequence on.
    enum StepEvent {
        EnterStep,         // run the current step
        WorkSucceeded,     // push, reverse or forward ended well
        WorkFailed,        // push, reverse or forward failed or could not run
        ServerStarted,     // the adb shell command hosting the server runs
        ServerStartFailed, // it could not start, or died
        ServerEnded,       // it ended otherwise
    };
    void transition(StepEvent event);
    // Logs the text and fails the start: `what` failed, for the reason found so far.
    void failStart(const char *logText, const QString &what);
    bool processFree(AdbProcess &process);
    void launchServer();
    void onNewConnection();
    void readAcceptedInfo();
    void failAccept(SERVER_CONNECT_FAILURE_REASON reason, const QString &text);
    void attemptSucceeded(const QString &name, const QSize &size);
    void attemptFailed(bool hard, const QString &warning, const QString &late);
    void removeTunnel(bool forward);
    void killTimer(int &timerId);

    QString serverPath;
    AdbProcess workProcess;
    AdbProcess serverProcess;
    TcpServer listener;
    OwnedSocket<VideoSocket> videoSocketPtr;
    OwnedSocket<QTcpSocket> controlSocketPtr;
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
    QString failure;
    QString reverseFailure; // why the reverse tunnel failed, while the forward one is tried
    QElapsedTimer pushClock;
    int connectWait = connectWaitFloorMs;
    // Reverse mode, after the accept time-out: connections are still taken, and the text of
    // the failure names the whole wait when the owner gives up.
    bool acceptTimedOut = false;
    QElapsedTimer connectClock;

    // Reverse mode: the accepted video connection's information block, waited for from the
    // control connection on.
    bool deviceInfoRead = false;
    QTimer deviceInfoDeadline;
    // Forward mode: the connect attempt, one at a time.
    ForwardAttempt attempt;
    // A killed adb command still on its way out: its results are not the next command's,
    // and the step that needs the process runs once it has gone.
    bool workDiscarding = false;
    bool serverDiscarding = false;
    int stepAwaitingProcess = -1;
};

#endif // SERVER_H
