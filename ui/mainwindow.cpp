#include "mainwindow.h"

#include "adb/adbfailure.h"
#include "adb/networkunits.h"
#include "app/config.h"
#include "app/installpaths.h"
#include "device/mirroringsettings.h"
#include "devicewindow/connectionfeedback.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/wallwindow.h"
#include "ui/devicelist.h"
#include "ui/mainwindowui.h"
#include "ui/preferences.h"
#include "ui/uilog.h"
#include "update/updatefolder.h"
#include "update/version_checker.h"
#include "widgets/aboutmenu.h"
#include "widgets/helpmenu.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QX11Info>

#include <algorithm>

namespace {
// Raises a question that is still up instead of asking it a second time. One answered a
// moment ago is hidden and on its way out: it is asked anew.
bool bringForward(QWidget *window)
{
    if (!window || !window->isVisible()) {
        return false;
    }
    window->raise();
    window->activateWindow();
    return true;
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // Every connection opened from here (or from one of its windows) gets its window.
    DeviceSession::install();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    createMenu();

    connect(&adb, &AdbProcess::adbProcessResult, this, &MainWindow::onAdbProcessResult);
    connect(&deviceManage, &DeviceManage::connectionEnded, this, &MainWindow::onConnectionEnded);
    // The first list is asked for from the event loop, once main() has shown the window:
    // starting adb (and with it, often, adb's server) never delays the window.
    QTimer::singleShot(0, this, &MainWindow::updateDeviceList);
    updateTimer = new QTimer(this);
    connect(updateTimer, &QTimer::timeout, this, &MainWindow::on_updateDevice_clicked);
    updateTimer->start(1500);

    // The units connected over the network come back by themselves after adb's server
    // restarted; the status line tells while they do.
    NetworkUnits &networkUnits = NetworkUnits::instance();
    connect(&networkUnits, &NetworkUnits::reconnecting, this, [this](const QString &address, int attempt) {
        statusBar()->showMessage(
            QString("Reconnecting %1 (attempt %2 of %3)…").arg(address).arg(attempt).arg(NetworkUnits::reconnectTries));
    });
    connect(&networkUnits, &NetworkUnits::reconnectFinished, this, [this](const QString &address, bool connected) {
        if (connected) {
            statusBar()->showMessage(QString("Reconnected %1.").arg(address), 5000);
        } else {
            statusBar()->showMessage(QString("Could not reconnect %1.").arg(address));
        }
        // Its row comes back with the next read, now rather than at the next tick.
        runUserCommand({"devices", "-l"});
    });

    cleanUpAfterUpdate();
}

MainWindow::~MainWindow()
{
    delete addressDialog.data(); // unanswered: nothing is connected
    deviceManage.closeAllDevices();
    // The session ends with this window: nothing is connected again after it.
    NetworkUnits::instance().forgetAll();
    delete ui;
}

void MainWindow::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    // The request comes from another process, not from an X event: the last server time Qt
    // has seen may be older than the user's latest focus change, and the X server (or the
    // window manager's focus-stealing rule) then ignores the activation. Ask the server
    // for its time now, so that the request counts as the newest.
    if (QX11Info::isPlatformX11()) {
        QX11Info::setAppTime(QX11Info::getTimestamp());
    }
    activateWindow();
}

void MainWindow::createMenu()
{
    QAction *wall = ui->menuDevices->addAction(tr("Wall"));
    wall->setObjectName("actionWall");
    wall->setShortcut(QKeySequence("Ctrl+Shift+W"));
    wall->setStatusTip(tr("Show every open unit in one window"));
    connect(wall, SIGNAL(triggered()), this, SLOT(on_actionWall_triggered()));

    QMenu *menu = menuBar()->addMenu(tr("&Help"));

    QAction *help = menu->addAction("H&elp");
    help->setShortcut(QKeySequence());
    help->setStatusTip("Show the application's Help information");
    connect(help, &QAction::triggered, this, &MainWindow::on_help);

    QAction *about = menu->addAction("&About");
    about->setShortcut(QKeySequence());
    about->setStatusTip("Show the application's About box");
    connect(about, &QAction::triggered, this, &MainWindow::on_about);

    QAction *aboutQt = menu->addAction("About &Qt");
    aboutQt->setShortcut(QKeySequence());
    aboutQt->setStatusTip("Show the Qt library's About box");
    connect(aboutQt, &QAction::triggered, qApp, &QApplication::aboutQt);
}

void MainWindow::cleanUpAfterUpdate()
{
    Config &config = Config::instance();
    // The setting names a file to delete; only one inside the update folder is.
    UpdateFolder::removeLeftover(config.updateFile());
    config.setUpdateFile("");
    config.setUpdating(false);
}

void MainWindow::updateDeviceList()
{
    if (!adb.isRunning()) {
        adb.execute("", {"devices", "-l"});
    }
}

void MainWindow::on_updateDevice_clicked()
{
    if (updateTimer->interval() >= 1500) {
        updateTimer->setSingleShot(false);
        updateTimer->setInterval(10000);
        updateTimer->start();
    }
    updateDeviceList();
}

void MainWindow::on_actionRefresh_Device_List_triggered()
{
    on_updateDevice_clicked();
}

void MainWindow::onAdbProcessResult(AdbProcess::ADB_EXEC_RESULT processResult)
{
    const QStringList args = adb.arguments();
    bool listsAgain = false;
    if (processResult == AdbProcess::ADB_EXEC_OK) {
        if (args.contains("devices")) {
            qCDebug(lcUi, "adb devices found");
            QList<AdbProcess::ListedDevice> waiting = adb.listedDevicesFromOutput();
            QStringList listed;
            for (const AdbProcess::ListedDevice &unit : qAsConst(waiting)) {
                listed << unit.serial;
            }
            NetworkUnits::instance().noteListed(listed);
            waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                         [](const AdbProcess::ListedDevice &unit) { return unit.isReady(); }),
                          waiting.end());
            showDeviceList(adb.devicesFromOutput(), waiting);
        } else if (args.contains("connect")) {
            qCDebug(lcUi, "Connection to wireless device successful");
            NetworkUnits::instance().remember(NetworkUnits::connectedAddress(adb.standardOutput()));
            updateDeviceList();
        } else if (args.contains("disconnect")) {
            updateDeviceList();
        }
    } else if (processResult == AdbProcess::ADB_EXEC_FAILED && args.size() >= 2 &&
               (args.contains("connect") || args.contains("disconnect"))) {
        // adb says why in its own words ("Connection refused", "Name or service not known").
        const bool connecting = args.contains("connect");
        const QString address = args.at(args.indexOf(connecting ? "connect" : "disconnect") + 1);
        ConnectionFeedback::showFailure(
            QString(connecting ? "Could not connect to %1: %2." : "Could not disconnect %1: %2.")
                .arg(address, AdbFailure::reason(adb)),
            "Teskra View", this);
        updateDeviceList();
    } else if (processResult == AdbProcess::ADB_NOT_FOUND) {
        qCDebug(lcUi, "adb not found");
        if (Config::instance().useSystemAdb()) {
            AdbProcess::fallBackToBundledAdb();
            // The runner finishes its failed start after this signal: ask again from the loop.
            QTimer::singleShot(0, this, &MainWindow::updateDeviceList);
            listsAgain = true;
        }
    }
    if (args.contains("devices") && processResult != AdbProcess::ADB_STARTED && !listsAgain) {
        // The first read starts adb's server when none runs; other adb commands that could
        // start one as well wait for this, since of two servers starting at once one fails.
        isDeviceListRead = true;
        emit deviceListRead();
    }
    if (processResult != AdbProcess::ADB_STARTED && processResult != AdbProcess::ADB_START_FAILED) {
        // The runner may still be winding down inside its own signal: start the next
        // command from the event loop.
        QTimer::singleShot(0, this, &MainWindow::runQueuedCommand);
    }
}

void MainWindow::runUserCommand(const QStringList &args)
{
    queuedCommands.enqueue(args);
    runQueuedCommand();
}

void MainWindow::runQueuedCommand()
{
    if (!queuedCommands.isEmpty() && !adb.isRunning()) {
        adb.execute("", queuedCommands.dequeue());
    }
}

void MainWindow::onConnectionEnded(const Device::DeviceParams &params, Device::EndReason reason)
{
    if (reason != Device::EndAdbStopped) {
        return;
    }
    PendingReopen pending{params, QElapsedTimer()};
    pending.sinceEnd.start();
    reopenAfterAdb.insert(params.serial, pending);
}

void MainWindow::reopenListedUnits()
{
    if (reopening && !reopening->isConnected()) {
        return;
    }
    for (auto it = reopenAfterAdb.begin(); it != reopenAfterAdb.end();) {
        const QString serial = it.key();
        if (it->sinceEnd.elapsed() > reopenWithinMs || deviceManage.device(serial)) {
            it = reopenAfterAdb.erase(it);
        } else if (deviceList && deviceList->listsReady(serial)) {
            qCInfo(lcUi).noquote() << "Opening" << serial << "again after adb's server restarted";
            const Device::DeviceParams params = it->params;
            reopenAfterAdb.erase(it);
            if (deviceManage.connectDevice(params)) {
                reopening = deviceManage.device(serial);
                // The next one follows once this one has connected or ended.
                connect(reopening, &Device::connected, this, &MainWindow::reopenListedUnits, Qt::QueuedConnection);
                connect(reopening, &QObject::destroyed, this, &MainWindow::reopenListedUnits, Qt::QueuedConnection);
                return;
            }
            it = reopenAfterAdb.begin();
        } else {
            ++it;
        }
    }
}

void MainWindow::showDeviceList(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting)
{
    if (deviceList) {
        deviceList->setUnits(entries, waiting);
        reopenListedUnits();
        return;
    }
    // Filled before it is shown: its rows then need no showing of their own.
    deviceList = new DeviceList();
    deviceList->setUnits(entries, waiting);
    connect(deviceList, &DeviceList::viewRequested, this, &MainWindow::on_startServerBtn_clicked);
    connect(deviceList, &DeviceList::disconnectRequested, this, &MainWindow::on_disconnectButton_clicked);
    ui->devicesScrollArea->setWidget(deviceList); // deletes the form's empty widget
    ui->devicesScrollWidget = nullptr;
}

void MainWindow::on_disconnectButton_clicked(const QString &address, const QString &name)
{
    if (bringForward(disconnectQuestion)) {
        return;
    }
    // Without an event loop of its own: the list is read on while the question is up.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Disconnect Wireless Device");
    box->setTextFormat(Qt::PlainText); // the name comes from the unit
    box->setText("Are you sure you want to disconnect your " + name + "?");
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    disconnectQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, address](int answer) {
        // A unit that has left adb's list meanwhile has nothing left to disconnect.
        if (answer == QMessageBox::Yes && deviceList && deviceList->lists(address)) {
            // Disconnected on purpose: not connected again after a restart of adb's server.
            NetworkUnits::instance().forget(address);
            runUserCommand({"disconnect", address});
        }
    });
    box->open();
}

void MainWindow::on_actionConnect_over_Network_triggered()
{
    if (bringForward(addressDialog)) {
        return;
    }
    // A window of its own that blocks the application's windows while it is up, without an
    // event loop of its own (open() would make a window without a parent modal to nothing).
    auto *dialog = new QInputDialog(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setLabelText("IP Address");
    QFont font = dialog->font();
    font.setPointSize(10);
    dialog->setFont(font);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setOkButtonText("Connect");
    addressDialog = dialog;
    connect(dialog, &QDialog::accepted, this, [this, dialog]() { runUserCommand({"connect", dialog->textValue()}); });
    dialog->show();
}

void MainWindow::on_startServerBtn_clicked(const QString &serial, const QString &name)
{
    // One window per unit: VIEW on an open unit brings its window forward.
    if (Device *open = deviceManage.device(serial)) {
        open->raiseWindow();
        return;
    }
    if (bringForward(viewNotice)) {
        return;
    }
    if (!InstallPaths::serverPackageFound()) {
        openViewNotice("Server Package Missing", InstallPaths::missingServerPackageText());
        return;
    }
    QString keyMapError;
    const Device::DeviceParams params = MirroringSettings::unitParams(serial, name, &keyMapError);
    if (keyMapError.isEmpty()) {
        deviceManage.connectDevice(params);
        return;
    }
    QMessageBox *box = openViewNotice("Teskra View", keyMapError + "\nNormal input is used.");
    connect(box, &QMessageBox::finished, this, [this, params]() { openAfterNotice(params); });
}

QMessageBox *MainWindow::openViewNotice(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    viewNotice = box;
    box->open();
    return box;
}

void MainWindow::openAfterNotice(const Device::DeviceParams &params)
{
    // Looked up again: while the notice was up the unit may have been opened from elsewhere
    // (a second launch's request), or have left adb's list.
    if (Device *open = deviceManage.device(params.serial)) {
        open->raiseWindow();
    } else if (deviceList && deviceList->listsReady(params.serial)) {
        deviceManage.connectDevice(params);
    }
}

void MainWindow::on_actionWall_triggered()
{
    WallWindow::showWall();
}

void MainWindow::on_actionStop_all_Devices_triggered()
{
    deviceManage.closeAllDevices();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    const bool warned = QSettings().value("UserWasWarnedAboutClosing", false).toBool();
    if (isCloseConfirmed || (!deviceManage.hasDevices() && !Config::instance().updating()) || warned) {
        event->accept();
        return;
    }
    // The question has no event loop of its own: this close is refused, and a Yes closes the
    // window again, for real. Quitting meanwhile (File -> Exit) deletes the window and the
    // box with it, unanswered.
    event->ignore();
    if (bringForward(closeQuestion)) {
        return;
    }
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Teskra View");
    box->setText("You have Smart Glasses connected.");
    box->setInformativeText(
        "Closing this window will close all Teskra View windows. Are you sure you want to continue?");
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    closeQuestion = box;
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes) {
            QSettings().setValue("UserWasWarnedAboutClosing", true);
            isCloseConfirmed = true;
            close();
        }
    });
    box->open();
}

void MainWindow::on_updateCheck()
{
    auto *checker = new version_checker(nullptr);
    checker->checkSilently();
}

void MainWindow::on_actionPreferences_triggered()
{
    // Non-modal, a new one on every use; it goes when it is closed.
    auto *dialog = new preferences(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::on_actionExit_triggered()
{
    QCoreApplication::quit();
}

void MainWindow::on_help()
{
    // Every use opens a new window; it goes when it is closed.
    auto *window = new helpMenu(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void MainWindow::on_about()
{
    auto *window = new aboutMenu(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}
