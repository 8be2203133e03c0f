#ifndef ADBPROCESS_H
#define ADBPROCESS_H

#include "adb/adboutput.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs one adb command at a time, collects what it prints and reports the outcome through
// adbProcessResult. Owns the command forms for pushing, installing and tunnelling and the
// parsers for the device list and a network address. GUI thread only.
class AdbProcess : public QProcess
{
    Q_OBJECT
public:
    enum ADB_EXEC_RESULT {
        ADB_STARTED = 0,      // the process has started
        ADB_START_FAILED = 1, // crashed, timed out, read or write error while running
        ADB_EXEC_OK = 2,      // exit code 0 and no failure text in the standard output
        ADB_EXEC_FAILED = 3,  // crash exit, non-zero exit code, a failure text, or an adb that is
                              // there but could not be started (no descriptors, no processes)
        ADB_NOT_FOUND = 4,    // the adb executable is missing or not executable
    };
    Q_ENUM(ADB_EXEC_RESULT)

    // One unit of the device list as adb tells it: its serial, its model ("Unknown Device"
    // when adb does not give one, as for a unit that is not ready) and its state ("device"
    // when it can be used; "unauthorized", "offline", "no permissions", ...).
    struct ListedDevice {
        QString serial;
        QString model;
        QString state;
        bool isReady() const { return state == QLatin1String("device"); }
    };

    explicit AdbProcess(QObject *parent = nullptr);
    ~AdbProcess() override;

    void execute(const QString &serial, const QStringList &args);
    void push(const QString &serial, const QString &localPath, const QString &devicePath);
    void install(const QString &serial, const QString &localApk);
    void forward(const QString &serial, quint16 localPort, const QString &deviceSocketName);
    void removeForward(const QString &serial, quint16 localPort);
    void reverse(const QString &serial, const QString &deviceSocketName, quint16 localPort);
    void removeReverse(const QString &serial, const QString &deviceSocketName);

    bool isRunning() const;
    // What the command printed so far, each stream decoded as a whole and trimmed.
    QString standardOutput() const;
    QString errorOutput() const;
    int adbProcessId() const;

    // The units that are ready, each as serial ":" model.
    QStringList devicesFromOutput() const;
    // Every listed unit, in any state, in adb's order.
    QList<ListedDevice> listedDevicesFromOutput() const;
    QString deviceIpFromOutput() const;
    bool outputHasRefused() const;
    bool outputHasTimedOut() const;

    static QString adbPath();
    static void fallBackToBundledAdb();

    // The parsers on a given text (what the members above apply to the collected output).
    static QStringList devicesFromText(const QString &output);
    static QList<ListedDevice> listedDevicesFromText(const QString &output);
    static QString deviceIpFromText(const QString &output);
    static bool textHasRefused(const QString &output);
    static bool textHasTimedOut(const QString &output);
    // Whether adb's standard output of a command that ended with exit code 0 still tells of
    // a failure.
    static bool textHasFailure(const QString &output);

signals:
    void adbProcessResult(AdbProcess::ADB_EXEC_RESULT processResult, int adbProcessId);

private:
    void onStarted();
    void onErrorOccurred(QProcess::ProcessError error);
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void logUnfinishedLines();
    // A warning with the command and the last lines of what it wrote (its errors, or its
    // output when it wrote no errors).
    void logFailure(int exitCode);
    static constexpr int failureLinesLogged = 20;
    static constexpr int failureArgumentsLogged = 500;

    AdbOutput stdOut;
    AdbOutput errOut;
    int id = 0; // this object's adbProcessId
};

#endif // ADBPROCESS_H
