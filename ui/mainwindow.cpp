#include "mainwindow.h"

#include "adb/adbfailure.h"
#include "app/config.h"
#include "app/installpaths.h"
#include "device/mirroringsettings.h"
#include "devicewindow/connectionfeedback.h"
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
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QX11Info>

#include <algorithm>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    createMenu();

    connect(&adb, &AdbProcess::adbProcessResult, this, &MainWindow::onAdbProcessResult);
    // The first list is asked for from the event loop, once main() has shown the window:
    // starting adb (and with it, often, adb's server) never delays the window.
    QTimer::singleShot(0, this, &MainWindow::updateDeviceList);
    updateTimer = new QTimer(this);
    connect(updateTimer, &QTimer::timeout, this, &MainWindow::on_updateDevice_clicked);
    updateTimer->start(1500);

    cleanUpAfterUpdate();
}

MainWindow::~MainWindow()
{
    deviceManage.closeAllDevices();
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
            waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                         [](const AdbProcess::ListedDevice &unit) { return unit.isReady(); }),
                          waiting.end());
            rebuildDeviceList(adb.devicesFromOutput(), waiting);
        } else if (args.contains("connect")) {
            qCDebug(lcUi, "Connection to wireless device successful");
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
                .arg(address, AdbFailure::reason(adb)));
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

void MainWindow::rebuildDeviceList(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting)
{
    auto *container = new QWidget();
    container->setObjectName("deviceScrollContainer");
    auto *layout = new QVBoxLayout(container);
    layout->setObjectName("deviceScrollLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    if (entries.isEmpty() && waiting.isEmpty()) {
        auto *label = new QLabel(QStringLiteral("Please connect Teskra Smart Glasses to get started!\n\n"
                                                "Connect the glasses by USB with USB debugging allowed on them, "
                                                "or choose Devices \u2192 Connect over Network... to reach them "
                                                "by their network address."),
                                 container);
        label->setObjectName("emptyListLabel");
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setContentsMargins(12, 0, 12, 0);
        QFont font("sans", 8, QFont::Normal);
        font.setStyleStrategy(QFont::PreferAntialias);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(label);
    }

    const QString labelStyle = "background-color: transparent;\ncolor: black;";
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(':');
        QString model = parts.last();
        model.replace('_', ' ');
        const bool usb = parts.size() == 2;
        // A network unit is shown by its bare address but named and addressed by its whole
        // HOST:PORT serial: two units on one host differ only in the port, and adb answers
        // "more than one device" to the bare address.
        const QString &shown = parts.first();
        const QString identifier = usb ? shown : QStringList(parts.mid(0, parts.size() - 1)).join(':');

        QGroupBox *row =
            newUnitRow(container, identifier, (usb ? "Serial: " : "IP Address: ") + shown, model, !usb, labelStyle);
        auto *grid = static_cast<QGridLayout *>(row->layout());

        auto *viewButton = new QPushButton("VIEW", row);
        viewButton->setObjectName(identifier);
        viewButton->setMaximumHeight(40);
        viewButton->setMaximumWidth(100);
        viewButton->setFont(QFont("sans", 12, QFont::Bold));
        viewButton->setStyleSheet("background-color: #474747;\nborder-style: none;\nborder-radius: 12px;\n"
                                  "border-color: transparent;\ncolor: white;");
        grid->addWidget(viewButton, 1, 2, 2, 1);
        connect(viewButton, &QPushButton::clicked, this, &MainWindow::on_startServerBtn_clicked);

        layout->addWidget(row);
        layout->setAlignment(Qt::AlignTop);
        auto *line = new QFrame(container);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        layout->addWidget(line);
    }
    for (const AdbProcess::ListedDevice &unit : waiting) {
        addWaitingRow(container, unit);
    }
    ui->devicesScrollArea->setWidget(container); // deletes the previous container
}

// One row of the device list: the box named after the unit's serial, its identifier and
// name labels (plain text: both come from the unit) and, for a network unit, the disconnect
// button. The caller adds what the row offers in column 2.
QGroupBox *MainWindow::newUnitRow(QWidget *container, const QString &identifier, const QString &identifierText,
                                  const QString &model, bool network, const QString &textStyle)
{
    auto *row = new QGroupBox(container);
    row->setObjectName(identifier);
    row->setProperty("serial", identifier);
    row->setMaximumHeight(70);
    auto *grid = new QGridLayout(row);

    auto *identifierLabel = new QLabel(identifierText, row);
    identifierLabel->setObjectName("deviceIdentifier");
    identifierLabel->setTextFormat(Qt::PlainText);
    identifierLabel->setFont(QFont("sans", 10, QFont::Normal));
    identifierLabel->setStyleSheet(textStyle);
    grid->addWidget(identifierLabel, 2, 0);

    auto *nameLabel = new QLabel(model, row);
    nameLabel->setObjectName("deviceName");
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setFont(QFont("sans", 10, 75));
    nameLabel->setStyleSheet(textStyle);
    grid->addWidget(nameLabel, 1, 0);

    QPushButton *disconnectButton = newDisconnectButton(row, identifier);
    disconnectButton->setVisible(network);
    grid->addWidget(disconnectButton, 1, 1, 2, 1);
    return row;
}

QPushButton *MainWindow::newDisconnectButton(QWidget *row, const QString &identifier)
{
    auto *button = new QPushButton(row);
    button->setObjectName(identifier);
    const QIcon icon(":/icons/off_black_24dp.svg");
    const QSize iconSize = icon.availableSizes().value(0, QSize(24, 24));
    button->setIcon(icon);
    button->setIconSize(iconSize);
    button->setMaximumSize(iconSize.width() + 10, iconSize.height() + 10);
    button->setToolTip("Disconnect Wireless Device");
    button->setStyleSheet("QPushButton{border-style: none;\nborder-radius: 10px;}\n"
                          "QPushButton:hover{background-color:#DCDCDC}");
    connect(button, &QPushButton::clicked, this, &MainWindow::on_disconnectButton_clicked);
    return button;
}

QString MainWindow::waitingHint(const QString &state, bool network)
{
    if (state == QLatin1String("unauthorized")) {
        return network ? QStringLiteral("Allow debugging on the glasses")
                       : QStringLiteral("Allow USB debugging on the glasses");
    }
    if (state == QLatin1String("offline")) {
        return network ? QStringLiteral("Connect over Network again") : QStringLiteral("Reconnect the cable");
    }
    if (state == QLatin1String("no permissions")) {
        return QStringLiteral("adb may not open this USB port: check the udev rules");
    }
    if (state == QLatin1String("authorizing") || state == QLatin1String("connecting")) {
        return QStringLiteral("Connecting...");
    }
    return QStringLiteral("Not ready (%1)").arg(state);
}

// A unit adb knows but cannot use yet: greyed, no "VIEW", and in its place what the user
// must do. It becomes a normal row at the first read that lists it as "device".
void MainWindow::addWaitingRow(QWidget *container, const AdbProcess::ListedDevice &unit)
{
    auto *layout = static_cast<QVBoxLayout *>(container->layout());
    const QStringList parts = unit.serial.split(':');
    const QString &shown = parts.first();
    const bool network = parts.size() > 1;
    // Named and disconnected by its whole serial, as the ready rows are.
    const QString identifier = unit.serial;
    QString model = unit.model;
    model.replace('_', ' ');

    const QString greyStyle = "background-color: transparent;\ncolor: rgb(120, 120, 120);";
    QGroupBox *row =
        newUnitRow(container, identifier, (network ? "IP Address: " : "Serial: ") + shown, model, network, greyStyle);
    row->setProperty("adbState", unit.state);
    auto *grid = static_cast<QGridLayout *>(row->layout());

    auto *hint = new QLabel(waitingHint(unit.state, network), row);
    hint->setObjectName("deviceHint");
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setMaximumWidth(150);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont hintFont("sans", 9, QFont::Normal);
    hintFont.setItalic(true);
    hint->setFont(hintFont);
    hint->setStyleSheet("background-color: transparent;\ncolor: rgb(60, 60, 60);");
    grid->addWidget(hint, 1, 2, 2, 1);

    layout->addWidget(row);
    layout->setAlignment(Qt::AlignTop);
    auto *line = new QFrame(container);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
}

bool MainWindow::readSenderRow(QString &identifier, QString &name) const
{
    auto *button = qobject_cast<QWidget *>(sender());
    QWidget *row = button ? button->parentWidget() : nullptr;
    if (!row) {
        return false;
    }
    auto *identifierLabel = row->findChild<QLabel *>("deviceIdentifier");
    auto *nameLabel = row->findChild<QLabel *>("deviceName");
    if (!identifierLabel || !nameLabel) {
        return false;
    }
    // Only the leading "Serial: " or "IP Address: " goes: a colon later in the text is
    // part of the value.
    static const QRegularExpression prefix("^[^:]*:");
    identifier = row->property("serial").toString();
    if (identifier.isEmpty()) {
        identifier = identifierLabel->text().remove(prefix).trimmed();
    }
    name = nameLabel->text().trimmed();
    return true;
}

void MainWindow::on_disconnectButton_clicked()
{
    QString address;
    QString name;
    if (!readSenderRow(address, name)) {
        return;
    }
    QMessageBox box(this);
    box.setWindowTitle("Disconnect Wireless Device");
    box.setTextFormat(Qt::PlainText); // the name comes from the unit
    box.setText("Are you sure you want to disconnect your " + name + "?");
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Yes) {
        runUserCommand({"disconnect", address});
    }
}

void MainWindow::on_actionConnect_over_Network_triggered()
{
    QInputDialog dialog(nullptr);
    dialog.setLabelText("IP Address");
    QFont font = dialog.font();
    font.setPointSize(10);
    dialog.setFont(font);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText("Connect");
    if (dialog.exec() == QDialog::Accepted) {
        runUserCommand({"connect", dialog.textValue()});
    }
}

void MainWindow::on_startServerBtn_clicked()
{
    QString serial;
    QString name;
    if (!readSenderRow(serial, name)) {
        return;
    }
    // One window per unit: VIEW on an open unit brings its window forward.
    if (Device *open = deviceManage.device(serial)) {
        open->raiseWindow();
        return;
    }
    if (!InstallPaths::serverPackageFound()) {
        QMessageBox box(QMessageBox::Warning, "Server Package Missing", InstallPaths::missingServerPackageText(),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    QString keyMapError;
    const Device::DeviceParams params = MirroringSettings::unitParams(serial, name, &keyMapError);
    if (!keyMapError.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, "Teskra View", keyMapError + "\nNormal input is used.", QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    deviceManage.connectDevice(params);
}

void MainWindow::on_actionStop_all_Devices_triggered()
{
    deviceManage.closeAllDevices();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QSettings settings;
    const bool warned = settings.value("UserWasWarnedAboutClosing", false).toBool();
    if ((!deviceManage.hasDevices() && !Config::instance().updating()) || warned) {
        event->accept();
        return;
    }
    QMessageBox box(this);
    box.setWindowTitle("Teskra View");
    box.setText("You have Smart Glasses connected.");
    box.setInformativeText(
        "Closing this window will close all Teskra View windows. Are you sure you want to continue?");
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Yes) {
        settings.setValue("UserWasWarnedAboutClosing", true);
        event->accept();
    } else {
        event->ignore();
    }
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
