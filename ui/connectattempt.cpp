#include "ui/connectattempt.h"

#include "adb/adbprocess.h"
#include "adb/networkunits.h"
#include "devicewindow/connectionfeedback.h"

namespace {
// What to check when an address does not connect.
const char *const checkAdvice = "Check the address, that the glasses are on the same network as this computer, "
                                "and that network debugging is on in the glasses' developer options.";
} // namespace

int ConnectAttempt::giveUpTime()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("TESKRA_CONNECT_GIVE_UP_MS", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : defaultGiveUpMs;
}

ConnectAttempt::ConnectAttempt(const QString &connectAddress, int giveUp, QObject *parent)
    : QObject(parent)
    , address(connectAddress)
    , giveUpMs(giveUp)
{
    giveUpTimer.setSingleShot(true);
    // A coarse timer may fire 5 % early: the message says "within N seconds".
    giveUpTimer.setTimerType(Qt::PreciseTimer);
    connect(&giveUpTimer, &QTimer::timeout, this, [this]() {
        finish(Failed,
               QString("Could not connect to %1: no answer within %2 seconds.\n%3")
                   .arg(address, QString::number(giveUpMs / 1000.0), checkAdvice));
    });
}

ConnectAttempt::~ConnectAttempt()
{
    stopAdb();
}

void ConnectAttempt::showConnecting()
{
    if (!feedback) {
        feedback = new ConnectionFeedback(address, this);
        feedback->setConnectingHeadline(QStringLiteral("Connecting over the network..."));
        connect(feedback, &ConnectionFeedback::cancelled, this, [this]() { finish(Cancelled); });
    }
    feedback->showConnecting();
}

void ConnectAttempt::start()
{
    if (done || adb) {
        return;
    }
    showConnecting();
    adb = new AdbProcess(this);
    connect(adb, &AdbProcess::adbProcessResult, this,
            [this](AdbProcess::ADB_EXEC_RESULT result) { onAdbResult(result); });
    giveUpTimer.start(giveUpMs);
    adb->execute(QString(), {"connect", address});
}

void ConnectAttempt::onAdbResult(int result)
{
    if (result == AdbProcess::ADB_STARTED) {
        return;
    }
    if (result == AdbProcess::ADB_EXEC_OK) {
        NetworkUnits::instance().remember(NetworkUnits::connectedAddress(adb->standardOutput()));
        finish(Connected);
        return;
    }
    QString reason = adb->standardOutput().trimmed();
    if (reason.isEmpty()) {
        reason = adb->errorOutput().trimmed();
    }
    if (result == AdbProcess::ADB_NOT_FOUND) {
        finish(Failed, "Could not connect to " + address + ": adb could not be started");
        return;
    }
    if (reason.isEmpty()) {
        reason = QStringLiteral("adb gave no reason");
    }
    finish(Failed, "Could not connect to " + address + ": " + reason + '\n' + checkAdvice);
}

void ConnectAttempt::finish(Outcome outcome, const QString &text)
{
    if (done) {
        return;
    }
    done = true;
    giveUpTimer.stop();
    stopAdb();
    if (feedback) {
        feedback->hideConnecting();
    }
    emit finished(outcome, text);
    deleteLater();
}

void ConnectAttempt::stopAdb()
{
    if (adb && adb->state() != QProcess::NotRunning) {
        adb->blockSignals(true);
        adb->kill();
        adb->waitForFinished(3000);
    }
}
