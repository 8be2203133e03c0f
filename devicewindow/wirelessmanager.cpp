#include "devicewindow/wirelessmanager.h"

#include "adb/networkunits.h"
#include "device/mirroringsettings.h"
#include "devicewindow/devicewindowlog.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>

namespace {
const char *const messageTitle = "Teskra View";
const char *const failureText = "Unable to Wirelessly Connect";
const char *const noAddressText =
    "Teskra View was unable to find your Smart Glasses' IP Address. Please make sure your Smart Glasses are "
    "connected to the same network as this computer.";
const char *const refusedLog = "Device refused connection";
const char *const refusedText =
    "Teskra View was refused from wirelessly connecting to your Smart Glasses. Please make sure ADB over TCP is "
    "enabled in your Smart Glasses' settings before trying again.";
const char *const timedOutLog = "Connection to device timed out";
const char *const timedOutText =
    "Teskra View was unable to locate your Smart Glasses on your network. Please make sure this computer is on "
    "the same network as your Smart Glasses, and make sure this is not a \"guest\" network.";
const char *const genericLog = "Error while attempting ADB over TCP";
const char *const genericText =
    "Teskra View was unable to wirelessly connect to your Smart Glasses. Your Smart Glasses may not be connected "
    "to the same network.";
} // namespace

WirelessManager::WirelessManager(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<WirelessManager::WIRELESSMANAGER_EXEC_RESULT>("WirelessManager::WIRELESSMANAGER_EXEC_RESULT");
    connect(&adb, &AdbProcess::adbProcessResult, this,
            [this](AdbProcess::ADB_EXEC_RESULT processResult, int) { onAdbProcessResult(processResult); });
    stepTimer.setSingleShot(true);
    connect(&stepTimer, &QTimer::timeout, this, &WirelessManager::onStepTimeout);
}

WirelessManager::~WirelessManager()
{
    // The dialog has no parent; an object ended in the middle of an attempt takes it along.
    delete progressDialog;
}

void WirelessManager::startWirelessConnect(const QString &unitSerial, const QString &unitLabel)
{
    if (attemptRunning) {
        return;
    }
    attemptRunning = true;
    serial = unitSerial;
    label = unitLabel;

    progressDialog = new QProgressDialog(nullptr);
    auto *bar = new QProgressBar(progressDialog);
    bar->setTextVisible(false);
    progressDialog->setBar(bar);
    progressDialog->setLabelText(QStringLiteral("Connecting..."));
    progressDialog->setCancelButton(nullptr);
    progressDialog->setValue(0);
    progressDialog->show();

    requestDeviceIp();
}

void WirelessManager::requestDeviceIp()
{
    if (serial.isEmpty()) {
        failAttempt(QString(), QString());
        return;
    }
    runStep(serial, {"shell", "ip", "-f", "inet", "addr", "show", "wlan0"});
}

void WirelessManager::connectOverTcp()
{
    if (!attemptRunning) {
        return;
    }
    if (deviceIp.isEmpty()) {
        failAttempt(QString(), QString());
        return;
    }
    runStep(QString(), {"connect", deviceIp + ":" + tcpPort});
}

void WirelessManager::closeProgressDialog()
{
    if (progressDialog) {
        progressDialog->setValue(100);
        progressDialog->hide();
        progressDialog->deleteLater();
        progressDialog = nullptr;
    }
}

void WirelessManager::runStep(const QString &stepSerial, const QStringList &args)
{
    adb.execute(stepSerial, args);
    stepTimer.start(stepTimeoutMs);
}

QStringList WirelessManager::commandArguments() const
{
    QStringList args = adb.arguments();
    if (args.size() >= 2 && args.at(0) == QLatin1String("-s")) {
        args.erase(args.begin(), args.begin() + 2);
    }
    return args;
}

void WirelessManager::onAdbProcessResult(AdbProcess::ADB_EXEC_RESULT processResult)
{
    if (!attemptRunning || processResult == AdbProcess::ADB_STARTED) {
        return;
    }
    // A command that crashes reports a failed start first; its finish follows at once and
    // decides the attempt.
    if (processResult == AdbProcess::ADB_START_FAILED && adb.error() == QProcess::Crashed) {
        return;
    }
    stepTimer.stop();
    const QStringList args = commandArguments();

    if (processResult == AdbProcess::ADB_EXEC_OK) {
        if (args.contains(QLatin1String("ip"))) {
            deviceIp = adb.deviceIpFromOutput();
            qCDebug(lcDeviceWindow).noquote() << QStringLiteral("IP Address: ") + deviceIp;
            if (deviceIp.isEmpty()) {
                failAttempt(QString(), noAddressText);
                return;
            }
            if (progressDialog) {
                progressDialog->setValue(50);
            }
            runStep(serial, {"tcpip", tcpPort});
        } else if (args.contains(QLatin1String("tcpip"))) {
            sinceTcpMode.start();
            connectOverTcp();
        } else if (args.contains(QLatin1String("connect"))) {
            qCDebug(lcDeviceWindow, "Connected");
            NetworkUnits::instance().remember(NetworkUnits::connectedAddress(adb.standardOutput()));
            attemptRunning = false;
            closeProgressDialog();
            openNetworkConnection();
        }
        return;
    }

    if (processResult != AdbProcess::ADB_EXEC_FAILED) {
        // adb could not be started or broke off; the runner has logged why.
        failAttempt(QString(), QString());
        return;
    }
    const bool refused = adb.outputHasRefused();
    if (refused && args.contains(QLatin1String("connect")) && sinceTcpMode.isValid() &&
        sinceTcpMode.elapsed() < restartGraceMs) {
        // The unit's adb daemon is still restarting in TCP mode.
        QTimer::singleShot(connectRetryDelayMs, this, &WirelessManager::connectOverTcp);
        return;
    }
    if (refused) {
        failAttempt(refusedLog, refusedText);
    } else if (adb.outputHasTimedOut()) {
        failAttempt(timedOutLog, timedOutText);
    } else {
        failAttempt(genericLog, genericText);
    }
}

void WirelessManager::onStepTimeout()
{
    if (!attemptRunning) {
        return;
    }
    if (commandArguments().contains(QLatin1String("connect"))) {
        failAttempt(timedOutLog, timedOutText);
    } else {
        failAttempt(genericLog, genericText);
    }
}

void WirelessManager::failAttempt(const QString &logLine, const QString &informativeText)
{
    attemptRunning = false;
    stepTimer.stop();
    if (adb.isRunning()) {
        adb.kill();
    }
    closeProgressDialog();
    if (!logLine.isEmpty()) {
        qCDebug(lcDeviceWindow).noquote() << logLine;
    }
    if (!informativeText.isEmpty()) {
        // No parent and no event loop of its own: it outlives this object, which goes below.
        auto *box = new QMessageBox();
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(messageTitle);
        box->setText(failureText);
        box->setInformativeText(informativeText);
        box->show(); // modal to no window: it is about one unit, and the others go on
    }
    // Told last: a receiver may end this object, which must then be done with its adb
    // command.
    emit wirelessManagerProcessResult(WER_FAILED);
    deleteLater();
}

QString WirelessManager::networkSerial() const
{
    return deviceIp.isEmpty() ? QString() : deviceIp + ":" + tcpPort;
}

void WirelessManager::openNetworkConnection()
{
    // The parameters "VIEW" gives the unit's row in the device list (named by HOST:PORT
    // there too, so that VIEW finds this connection): the user's mirroring choices, the
    // network's bit rate and the key map remembered for the unit.
    const QString networkUnit = networkSerial();
    QString keyMapError;
    const Device::DeviceParams params = MirroringSettings::unitParams(networkUnit, label, &keyMapError);
    if (!keyMapError.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, messageTitle, keyMapError + "\nNormal input is used.",
                                    QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    if (sharedRegistry) {
        // One window per unit: a unit already open over the network is brought forward.
        if (!sharedRegistry->connectDevice(params)) {
            if (Device *open = sharedRegistry->device(networkUnit)) {
                open->raiseWindow();
            }
        }
        deleteLater();
        return;
    }
    deviceManage.connectDevice(params);
    Device *device = deviceManage.device(networkUnit);
    if (device) {
        // The connection stays one object for its whole life (a restart keeps it); the
        // manager, whose registry serves it, goes with it.
        connect(device, &QObject::destroyed, this, &QObject::deleteLater);
    } else {
        deleteLater();
    }
}
