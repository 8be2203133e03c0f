#include "devicewindow/videoform.h"

#include "app/config.h"
#include "control/controller.h"
#include "control/mousetap.h"
#include "device/device.h"
#include "devicewindow/devicewindowlog.h"
#include "devicewindow/drophint.h"
#include "devicewindow/filetransferdialog.h"
#include "devicewindow/framerateoverlay.h"
#include "devicewindow/groupcontrol.h"
#include "devicewindow/logconsole.h"
#include "devicewindow/mirroringmenu.h"
#include "devicewindow/picturearea.h"
#include "devicewindow/stalenotice.h"
#include "devicewindow/videoformui.h"
#include "devicewindow/wirelessmanager.h"
#include "video/qyuvopenglwidget.h"
#include "widgets/aboutmenu.h"
#include "widgets/helpmenu.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleOption>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

VideoForm::VideoForm(Device *connection, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::videoForm)
    , device(connection)
{
    ui->setupUi(this);
    initUI();
}

VideoForm::~VideoForm()
{
    GroupControl::instance()->setMember(this, false);
    // The converter's last release may come after this window is gone: never leave the
    // cursor confined to where it was.
    if (cursorConfined) {
        MouseTap::instance()->setConfined(ui->videoWidget, false);
    }
    delete helpWindow;
    delete aboutWindow;
    delete fileTransferDialog;
    delete consoleWindow;
    delete ui;
}

void VideoForm::initUI()
{
    for (QToolButton *button :
         {ui->sleepWakeBtn, ui->backBtn, ui->homeBtn, ui->menuBtn, ui->screenShotBtn, ui->recordBtn}) {
        button->installEventFilter(this);
    }
    // The family name matches no registered font, so the default family is used.
    QFont buttonFont(":/font/roboto.ttf");
    buttonFont.setWeight(75);
    buttonFont.setPointSize(10);
    buttonFont.setStyleStrategy(QFont::PreferAntialias);
    for (QToolButton *button :
         {ui->sleepWakeBtn, ui->backBtn, ui->homeBtn, ui->menuBtn, ui->screenShotBtn, ui->recordBtn}) {
        button->setFont(buttonFont);
    }
    ui->recordBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(&recordTimer, &QTimer::timeout, this, &VideoForm::drawTimer);
    sizingClock.start();
    resizeTimer.setSingleShot(true);
    connect(&resizeTimer, &QTimer::timeout, this, [this]() {
        if (resizePacer.takeDue() == frameSize) {
            followPictureSize();
        }
    });

    setWindowIcon(QIcon(":/image/icons/TeskraView-512.png"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    // Dead keys and input methods compose only for a widget that takes their events.
    setAttribute(Qt::WA_InputMethodEnabled);
    ui->videoWidget->setMouseTracking(true);
    ui->videoWidget->hide();
    createMenus();
    // The buttons reach the slots named after them (as connecting by name would, but
    // without warnings for the slots that menu actions serve).
    connect(ui->recordBtn, &QToolButton::clicked, this, &VideoForm::on_recordBtn_clicked);
    connect(ui->screenShotBtn, &QToolButton::clicked, this, &VideoForm::on_screenShotBtn_clicked);
    connect(ui->sleepWakeBtn, &QToolButton::clicked, this, &VideoForm::on_sleepWakeBtn_clicked);
    connect(ui->backBtn, &QToolButton::clicked, this, &VideoForm::on_backBtn_clicked);
    connect(ui->homeBtn, &QToolButton::clicked, this, &VideoForm::on_homeBtn_clicked);
    connect(ui->menuBtn, &QToolButton::clicked, this, &VideoForm::on_menuBtn_clicked);

    helpWindow = new helpMenu(nullptr);
    aboutWindow = new aboutMenu(nullptr);
    consoleWindow = new logConsole(device ? device->deviceParams().serial : QString(), nullptr);

    setMinimumSize(WindowSizing::minimumSize(workArea(), currentExtents()));
}

void VideoForm::createMenus()
{
    auto addAction = [this](QMenu *menu, const char *text, const char *tip, void (VideoForm::*slot)()) {
        QAction *action = menu->addAction(tr(text));
        if (tip) {
            action->setStatusTip(tr(tip));
        }
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    auto *fileMenu = new QMenu("File", this);
    QAction *closeAction = addAction(fileMenu, "&Close", "Close current window", &VideoForm::closeWindow);
    // The window's own keys, taken before anything reaches the glasses; also on the
    // window itself, so they work while the menu bar has never been opened.
    closeAction->setShortcut(QKeySequence::Close);
    QWidget::addAction(closeAction);

    auto *actionsMenu = new QMenu("&Actions", this);
    addAction(actionsMenu, "&Volume Up", "Increase the volume on the device", &VideoForm::on_volumeUpBtn_clicked);
    addAction(actionsMenu, "&Volume Down", "Decrease the volume on the device", &VideoForm::on_volumeDownBtn_clicked);
    addAction(actionsMenu, "&Capture Device Log", "Capture Device Log and save it to selected file",
              &VideoForm::on_logcatBtn_clicked);
    actionsMenu->addSeparator();
    reconnectAction = addAction(actionsMenu, "&Reconnect Wirelessly...", "Reconnect to this device over TCP/IP",
                                &VideoForm::on_wirelessConnectBtn_clicked);
    actionsMenu->addSeparator();
    groupControlAction = actionsMenu->addAction(tr("Group Control"));
    groupControlAction->setStatusTip(tr("Send this window's input to every window with Group Control on"));
    groupControlAction->setCheckable(true);
    connect(groupControlAction, &QAction::toggled, this,
            [this](bool on) { GroupControl::instance()->setMember(this, on); });
    mirroringMenu = new MirroringMenu(this, device, actionsMenu);

    auto *viewMenu = new QMenu("&View", this);
    fullScreenAction =
        addAction(viewMenu, "&Full Screen", "Show the picture on the whole screen", &VideoForm::toggleFullScreen);
    fullScreenAction->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreenAction->setCheckable(true);
    QWidget::addAction(fullScreenAction);
    addAction(viewMenu, "Fit &Window to Picture", "Size the window to the picture, without bars",
              &VideoForm::fitToPicture);
    addAction(viewMenu, "1:1", "Show the picture at the glasses' own pixel size", &VideoForm::showActualSize);
    viewMenu->addSeparator();
    alwaysOnTopAction = viewMenu->addAction(tr("Always on &Top"));
    alwaysOnTopAction->setStatusTip(tr("Keep this window above other windows"));
    alwaysOnTopAction->setCheckable(true);
    connect(alwaysOnTopAction, &QAction::toggled, this, &VideoForm::setAlwaysOnTop);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureShown, this, &VideoForm::pictureShown);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureSkipped, this, &VideoForm::pictureSkipped);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureSizeChanged, this, &VideoForm::sourcePictureSized);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureFromSource, this, &VideoForm::sourcePictureTaken);
    frameRateOverlay = new FrameRateOverlay(ui->videoWidget);
    frameRateOverlay->setSource([this]() { return device ? device->videoStats() : VideoStats(); });
    staleNotice = new StaleNotice(ui->videoWidget);
    staleNotice->setCatchUpSource([this]() { return device ? device->videoStats() : VideoStats(); });
    frameRateAction = viewMenu->addAction(tr("Show Frame Rate"));
    frameRateAction->setStatusTip(tr("Show pictures received, decoded, shown and skipped per second"));
    frameRateAction->setCheckable(true);
    connect(frameRateAction, &QAction::toggled, frameRateOverlay, &FrameRateOverlay::setActive);

    auto *helpMenu = new QMenu("&Help", this);
    addAction(helpMenu, "H&elp", "Show the application's Help information", &VideoForm::openHelpMenu);
    addAction(helpMenu, "&About", nullptr, &VideoForm::openAboutMenu);

    auto *menuBar = new QMenuBar(this);
    menuBar->addMenu(fileMenu);
    menuBar->addMenu(actionsMenu);
    menuBar->addMenu(viewMenu);
    menuBar->addMenu(helpMenu);
    ui->gridLayout_2->setMenuBar(menuBar);
}

void VideoForm::setController(Controller *newController)
{
    controller = newController;
    mirroringMenu->setController(newController);
}

void VideoForm::setRecordPath(const QString &path)
{
    recordFile = path;
}

void VideoForm::setRecording(bool on)
{
    recording = on;
    if (on) {
        ui->recordBtn->setStyleSheet("QToolButton { background-color:RED; color:#FFFFFF; }");
        ui->recordBtn->setIcon(QIcon(":/icons/stopCircleBtnIcon.png"));
        ui->recordBtn->setToolTip("Stop Recording");
        ui->recordBtn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        recordClock.start();
        recordTimer.start(1000);
        return;
    }
    ui->recordBtn->setStyleSheet("QToolButton {color: white;border-radius:5px;}\n"
                                 "QToolButton:hover {background-color: grey}");
    ui->recordBtn->setIcon(QIcon(":/icons/videocamBtnIcon.png"));
    ui->recordBtn->setToolTip("Start Recording");
    ui->recordBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The idle look shows no text: the clock stops with the recording.
    recordTimer.stop();
    recordClock.invalidate();
    ui->recordBtn->setText(QString());
}

void VideoForm::drawTimer()
{
    if (recordClock.isValid()) {
        const auto elapsed = static_cast<int>(recordClock.elapsed() % (24LL * 3600 * 1000));
        ui->recordBtn->setText(QTime::fromMSecsSinceStartOfDay(elapsed).toString("mm:ss"));
    }
}

void VideoForm::onGrabCursor(bool grab)
{
    MouseTap::instance()->setConfined(ui->videoWidget, grab);
    cursorConfined = grab;
}

void VideoForm::sendThroughController(void (Controller::*send)())
{
    // Without a controller (none yet, or the connection is going) the buttons do nothing.
    forEachInputTarget(false, [send](Controller *target, const QSize &) { (target->*send)(); });
}

void VideoForm::forEachInputTarget(bool pointer, const std::function<void(Controller *, const QSize &)> &send)
{
    if (!controller) {
        return;
    }
    for (VideoForm *form : GroupControl::instance()->targets(this)) {
        const QSize frame = form->ui->videoWidget->frameSize();
        // A grouped window without a picture has no size to map a point to.
        if (!form->controller || (pointer && form != this && frame.isEmpty())) {
            continue;
        }
        send(form->controller.data(), frame);
    }
}

void VideoForm::on_backBtn_clicked()
{
    sendThroughController(&Controller::sendBack);
}

void VideoForm::on_homeBtn_clicked()
{
    sendThroughController(&Controller::sendHome);
}

void VideoForm::on_menuBtn_clicked()
{
    sendThroughController(&Controller::sendMenu);
}

void VideoForm::on_sleepWakeBtn_clicked()
{
    sendThroughController(&Controller::sendPower);
}

void VideoForm::on_volumeUpBtn_clicked()
{
    sendThroughController(&Controller::sendVolumeUp);
    qCDebug(lcDeviceWindow) << ui->videoWidget->size();
}

void VideoForm::on_volumeDownBtn_clicked()
{
    sendThroughController(&Controller::sendVolumeDown);
}

void VideoForm::on_screenShotBtn_clicked()
{
    emit takeScreenshot();
}

void VideoForm::on_recordBtn_clicked()
{
    if (recording) {
        setRecording(false);
        emit stopRecord();
    } else {
        setRecording(true);
        emit recordVideo();
    }
}

void VideoForm::closeWindow()
{
    emit closeServer();
}

void VideoForm::on_logcatBtn_clicked()
{
    consoleWindow->collectDeviceLogs();
}

void VideoForm::openHelpMenu()
{
    helpWindow->show();
}

void VideoForm::openAboutMenu()
{
    aboutWindow->show();
}

void VideoForm::on_wirelessConnectBtn_clicked()
{
    if (wirelessBusy) {
        return;
    }
    if (wirelessConfirmation) {
        wirelessConfirmation->raise();
        wirelessConfirmation->activateWindow();
        return;
    }
    // A child of the window, without an event loop of its own: the connection may end while
    // it is up, and the box goes with the window.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Teskra View");
    box->setText("Wireless Reconnect");
    box->setInformativeText("You are about to wirelessly reconnect to your Smart Glasses. This will require the "
                            "existing connection to your Smart Glasses to close, are you sure you want to continue?");
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    wirelessConfirmation = box;
    QPointer<Device> connection(device);
    connect(box, &QMessageBox::finished, this, [this, box, connection]() {
        // Only a connection that is still there and not ending can be moved.
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes && connection &&
            connection->endReason() == Device::EndNone) {
            startWirelessReconnect();
        }
    });
    box->open();
}

void VideoForm::startWirelessReconnect()
{
    auto *manager = new WirelessManager(nullptr);
    wirelessManager = manager;
    wirelessBusy = true;
    if (device) {
        manager->setRegistry(device->registry());
        // This connection ends when the unit's adb daemon moves to the network.
        device->expectEnd();
    }
    // Connected before the start: an attempt can fail inside startWirelessConnect.
    connect(manager, &WirelessManager::wirelessManagerProcessResult, this,
            [this, manager](WirelessManager::WIRELESSMANAGER_EXEC_RESULT result) {
                if (result == WirelessManager::WER_FAILED) {
                    wirelessBusy = false;
                    if (device) {
                        device->expectEnd(false);
                    }
                    manager->deleteLater();
                }
            });
    manager->startWirelessConnect(device ? device->deviceParams().serial : QString(),
                                  device ? device->deviceParams().deviceLabel : QString());
}

bool VideoForm::eventFilter(QObject *watched, QEvent *event)
{
    // Keys on a focused button go to the glasses; the button never reacts to them.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::KeyRelease) {
        keyReleaseEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void VideoForm::keyPressEvent(QKeyEvent *event)
{
    if (!controller) {
        return;
    }
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_C && control) {
        // Only this window's unit is asked: its clipboard is the one the user sees.
        controller->fetchDeviceClipboard();
    } else if (event->key() == Qt::Key_V && control) {
        if (event->modifiers() & Qt::ShiftModifier) {
            sendThroughController(&Controller::copyClipboardToDevice);
        } else {
            sendThroughController(&Controller::typeClipboardText);
        }
        return;
    }
    const QSize showSize = ui->videoWidget->size();
    forEachInputTarget(false,
                       [&](Controller *target, const QSize &frame) { target->handleKey(event, frame, showSize); });
}

void VideoForm::keyReleaseEvent(QKeyEvent *event)
{
    // The press of a window shortcut (Ctrl+W, F11) never reached the glasses, so
    // neither does its release.
    const QKeySequence pressed(event->key() | int(event->modifiers() & ~Qt::KeypadModifier));
    for (const QAction *action : actions()) {
        if (action->shortcut() == pressed) {
            return;
        }
    }
    const QSize showSize = ui->videoWidget->size();
    forEachInputTarget(false,
                       [&](Controller *target, const QSize &frame) { target->handleKey(event, frame, showSize); });
}

void VideoForm::inputMethodEvent(QInputMethodEvent *event)
{
    // Only the committed text is sent; a composition in progress stays on the computer.
    const QString text = event->commitString();
    if (!text.isEmpty()) {
        forEachInputTarget(false, [&text](Controller *target, const QSize &) { target->handleText(text); });
    }
    event->accept();
}

QPoint VideoForm::mapToVideo(const QPoint &windowPosition, bool *onPicture) const
{
    const QPoint position = ui->videoWidget->mapFrom(this, windowPosition);
    if (onPicture) {
        *onPicture = ui->videoWidget->rect().contains(position);
    }
    return position;
}

void VideoForm::forwardMouse(const QMouseEvent *event, const QPoint &videoPosition)
{
    const QMouseEvent mapped(event->type(), videoPosition, event->globalPos(), event->button(), event->buttons(),
                             event->modifiers());
    const QSize showSize = ui->videoWidget->size();
    forEachInputTarget(true,
                       [&](Controller *target, const QSize &frame) { target->handleMouse(&mapped, frame, showSize); });
}

void VideoForm::mousePressEvent(QMouseEvent *event)
{
    bool onPicture = false;
    const QPoint position = mapToVideo(event->pos(), &onPicture);
    if (onPicture) {
        forwardMouse(event, position);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        dragPosition = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void VideoForm::mouseMoveEvent(QMouseEvent *event)
{
    bool onPicture = false;
    const QPoint position = mapToVideo(event->pos(), &onPicture);
    if (onPicture) {
        forwardMouse(event, position);
        return;
    }
    if (!dragPosition.isNull() && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - dragPosition);
        event->accept();
    }
}

void VideoForm::mouseReleaseEvent(QMouseEvent *event)
{
    if (!dragPosition.isNull()) {
        dragPosition = QPoint(0, 0);
        return;
    }
    // A release off the picture is sent at the nearest edge, so a touch that started on
    // the picture always ends. The edge is the last pixel row or column on the picture:
    // one past it lies off the device's screen, where a release may be dropped and the
    // touch stay down.
    QPoint position = mapToVideo(event->pos(), nullptr);
    position.setX(qBound(0, position.x(), qMax(0, ui->videoWidget->width() - 1)));
    position.setY(qBound(0, position.y(), qMax(0, ui->videoWidget->height() - 1)));
    forwardMouse(event, position);
}

void VideoForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    bool onPicture = false;
    const QPoint position = mapToVideo(event->pos(), &onPicture);
    if (onPicture) {
        forwardMouse(event, position);
        return;
    }
    // On the bars around the picture: the window takes the picture's shape.
    const QPoint inArea = ui->pictureArea->mapFrom(this, event->pos());
    if (event->button() == Qt::LeftButton && ui->pictureArea->rect().contains(inArea)) {
        dragPosition = QPoint(0, 0);
        fitToPicture();
        event->accept();
    }
}

void VideoForm::wheelEvent(QWheelEvent *event)
{
    bool onPicture = false;
    const QPoint position = mapToVideo(event->position().toPoint(), &onPicture);
    if (!onPicture || !controller) {
        return;
    }
    const QPoint angle = event->angleDelta();
    const bool vertical = qAbs(angle.y()) >= qAbs(angle.x());
    const QWheelEvent mapped(QPointF(position), event->globalPosition(), QPoint(),
                             vertical ? QPoint(0, angle.y()) : QPoint(angle.x(), 0), event->buttons(),
                             event->modifiers(), Qt::NoScrollPhase, false);
    const QSize showSize = ui->videoWidget->size();
    forEachInputTarget(true,
                       [&](Controller *target, const QSize &frame) { target->handleWheel(&mapped, frame, showSize); });
}

void VideoForm::closeEvent(QCloseEvent *event)
{
    // Stops a running log command, so that no file dialog follows a closed window.
    consoleWindow->close();
    // The connection is over: no picture is owed any more.
    staleNotice->stopWatching();
    resizeTimer.stop();
    if (recording && event->spontaneous()) {
        // The connection finishes the file, then says where it is saved.
        setRecording(false);
        emit stopRecord();
    }
    event->accept();
}

void VideoForm::updateRender(const AVFrame *frame)
{
    uploadPicture(frame);
    updateShowSize(QSize(frame->width, frame->height));
}

void VideoForm::uploadPicture(const AVFrame *frame)
{
    if (ui->videoWidget->isHidden()) {
        ui->videoWidget->show();
    }
    ui->videoWidget->setFrameSize(QSize(frame->width, frame->height));
    ui->videoWidget->updateFrame(frame);
    hasShownPicture = true;
    // The stats tell the state of the picture just taken: the decoder sets them before it
    // offers a picture, and the caller holds the buffer's lock.
    staleNotice->pictureArrived(device && device->videoStats().catchingUp);
}

void VideoForm::setVideoSource(VideoBuffer *buffer, Decoder *decoder)
{
    ui->videoWidget->setSource(buffer, decoder);
}

void VideoForm::sourcePictureSized(const QSize &size)
{
    if (ui->videoWidget->isHidden()) {
        ui->videoWidget->show();
    }
    hasShownPicture = true;
    // The size announced at the connection's start may differ from its pictures': a
    // window kept over a restart is kept up to the first picture.
    updateShowSize(size);
    pictureLaidOut();
}

void VideoForm::sourcePictureTaken(bool catchingUp)
{
    staleNotice->pictureArrived(catchingUp);
}

void VideoForm::keepWindowForNextPicture()
{
    keepWindowOnce = true;
    resizeTimer.stop();
    staleNotice->stopWatching();
}

void VideoForm::updateShowSize(const QSize &newSize)
{
    if (frameSize == newSize) {
        return;
    }
    if (!WindowSizing::isUsablePicture(newSize)) {
        qCWarning(lcDeviceWindow).noquote()
            << QStringLiteral("Picture size %1x%2 ignored").arg(newSize.width()).arg(newSize.height());
        return;
    }
    frameSize = newSize;
    qCDebug(lcDeviceWindow).noquote()
        << QStringLiteral("Picture size %1x%2").arg(newSize.width()).arg(newSize.height());
    // The new shape at once, letterboxed in the window as it is.
    ui->pictureArea->setPictureSize(newSize);
    if (keepWindowOnce && hasPictureSize) {
        keepWindowForPicture();
        return;
    }
    if (!layoutFromPicture) {
        // The size announced at the start is the screen's; the pictures' own may differ
        // (a largest side chosen), and the window follows the first picture at once.
        resizePacer.reset();
    }
    if (resizePacer.offer(newSize, sizingClock.elapsed())) {
        followPictureSize();
    } else if (!resizeTimer.isActive()) {
        resizeTimer.start(int(std::max<qint64>(0, resizePacer.dueMs() - sizingClock.elapsed())));
    }
}

void VideoForm::followPictureSize()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        keepWindowForPicture();
        return;
    }
    // A new size (a rotation, say) keeps the scale the window shows its last size at now.
    sizeForPicture(hasPictureSize ? WindowSizing::shownScale(ui->pictureArea->size(), layoutSize) : 0.0);
}

void VideoForm::keepWindowForPicture()
{
    // The window keeps its place; the picture area places the new shape in it.
    ui->teskraLogo->setVisible(frameSize.height() <= 480);
    setMinimumSize(WindowSizing::minimumSize(workArea(), currentExtents()));
    hasPictureSize = true;
    laidOutForPicture();
}

void VideoForm::laidOutForPicture()
{
    layoutSize = frameSize;
    layoutFromPicture = hasShownPicture;
    resizeTimer.stop();
    resizePacer.sized(frameSize, sizingClock.elapsed());
}

WindowSizing::Extents VideoForm::currentExtents()
{
    WindowSizing::Extents extents;
    if (windowHandle()) {
        extents.frame = windowHandle()->frameMargins();
    }
    // The narrowest and lowest client that shows every control with an empty picture
    // area; the rows around the picture as laid out now, where the window is large
    // enough to lay them out (the rows may take more than their minimum).
    ui->gridLayout_3->invalidate();
    layout()->invalidate();
    const QSize controls = layout()->totalMinimumSize();
    extents.controlsMinimum = controls;
    extents.controls = QSize(0, controls.height());
    layout()->activate();
    if (ui->pictureArea->height() > 0 && height() >= controls.height()) {
        extents.controls.setHeight(std::max(controls.height(), height() - ui->pictureArea->height()));
    }
    return extents;
}

QRect VideoForm::workArea() const
{
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

void VideoForm::sizeForPicture(double scale)
{
    ui->teskraLogo->setVisible(frameSize.height() <= 480);
    const WindowSizing::Extents extents = currentExtents();
    const QRect area = workArea();
    setMinimumSize(WindowSizing::minimumSize(area, extents));
    const QSize client = scale > 0.0 ? WindowSizing::sizeForScale(frameSize, scale, area, extents)
                                     : WindowSizing::initialSize(frameSize, area, extents);
    const QPoint topLeft = hasPictureSize
        ? WindowSizing::positionInside(frameGeometry().center(), client, area, extents)
        : WindowSizing::centredPosition(client, area, extents);
    requestedScale = WindowSizing::shownScale(client - extents.controls, frameSize);
    requestedSize = client;
    requestedFrame = extents.frame;
    hasPictureSize = true;
    laidOutForPicture();
    resize(client);
    move(topLeft);
}

void VideoForm::refitForFrame()
{
    if (!hasPictureSize || !windowHandle() || !isVisible()) {
        return;
    }
    const QMargins frame = windowHandle()->frameMargins();
    if (frame == requestedFrame) {
        return;
    }
    if (windowState() != Qt::WindowNoState || size() != requestedSize) {
        requestedFrame = frame; // a size the user or the window manager chose stays
        return;
    }
    sizeForPicture(requestedScale);
}

void VideoForm::leaveMaximisedOrFullScreen()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    }
}

void VideoForm::fitToPicture()
{
    if (!hasPictureSize) {
        return;
    }
    const double scale = WindowSizing::shownScale(ui->pictureArea->size(), frameSize);
    leaveMaximisedOrFullScreen();
    sizeForPicture(scale);
}

void VideoForm::showActualSize()
{
    if (!hasPictureSize) {
        return;
    }
    leaveMaximisedOrFullScreen();
    sizeForPicture(1.0 / devicePixelRatioF());
}

void VideoForm::toggleFullScreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
    fullScreenAction->setChecked(isFullScreen());
}

void VideoForm::setAlwaysOnTop(bool on)
{
    if (on == bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
        return;
    }
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag may hide the window on some platforms.
    if (wasVisible && !isVisible()) {
        show();
    }
    if (alwaysOnTopAction && alwaysOnTopAction->isChecked() != on) {
        alwaysOnTopAction->setChecked(on);
    }
}

void VideoForm::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A plain QWidget subclass paints its style-sheet background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void VideoForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    refitForFrame();
}

void VideoForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (fullScreenAction) {
        fullScreenAction->setChecked(isFullScreen());
    }
    refitForFrame();
}

void VideoForm::setFileHandler(FileHandler *handler)
{
    fileHandler = handler;
    if (handler) {
        connect(handler, &FileHandler::fileHandlerResult, this, &VideoForm::onFileHandlerResult);
        connect(handler, &FileHandler::dropFinished, this, &VideoForm::showTransferFailures);
    }
}

void VideoForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags that bring at least one local file or folder can be transferred.
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool hasLocalFile =
        std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
    if (hasLocalFile) {
        event->acceptProposedAction();
        DropHint::showOver(this);
    } else {
        event->ignore();
    }
}

void VideoForm::dragMoveEvent(QDragMoveEvent *event)
{
    Q_UNUSED(event)
}

void VideoForm::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event)
    DropHint::hideFrom(this);
}

void VideoForm::dropEvent(QDropEvent *event)
{
    DropHint::hideFrom(this);
    if (!fileHandler || !device) {
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    if (!fileTransferDialog) {
        fileTransferDialog = new FileTransferDialog();
    }
    if (!fileTransferDialog->isVisible()) {
        fileTransferDialog->reset();
        fileTransferDialog->show();
    }
    // A drop while the dialog is still visible adds to the running counts.
    fileTransferDialog->addFiles(urls.size());

    const QString serial = device->deviceParams().serial;
    // The files of one drop are told of in one box, once they have all ended.
    fileHandler->beginDrop();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.exists()) {
            openWarning("Teskra View", tr("File does not exist"));
            fileTransferDialog->decrementTotal();
            continue;
        }
        if (info.isFile() && info.suffix() == QLatin1String("apk")) {
            fileTransferDialog->expectInstall(info.fileName());
            fileHandler->installApk(serial, path, info.fileName());
        } else {
            // The push folder is used as written: the name is appended without a separator.
            const QString devicePath = Config::instance().pushFilePath() + info.fileName();
            fileTransferDialog->expectPush(info.fileName(), devicePath);
            fileHandler->pushFile(serial, path, info.fileName(), devicePath);
        }
    }
    fileHandler->endDrop();
    if (fileTransferDialog->totalCount() == 0) {
        fileTransferDialog->hide(); // nothing of this drop could be transferred
    }
}

void VideoForm::onFileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, const QString &fileName,
                                    const QString &reason)
{
    switch (processResult) {
    case FileHandler::FAR_WAITING:
        if (fileTransferDialog) {
            fileTransferDialog->fileWaiting(fileName);
        }
        break;
    case FileHandler::FAR_RUNNING:
        qCDebug(lcDeviceWindow, "FAR RUNNING");
        if (fileTransferDialog) {
            fileTransferDialog->fileStarted(fileName);
        }
        break;
    case FileHandler::FAR_SUCCESS:
        qCDebug(lcDeviceWindow).noquote() << QStringLiteral("FAR SUCCESS: ") + fileName;
        if (fileTransferDialog) {
            fileTransferDialog->fileDone(fileName);
        }
        break;
    case FileHandler::FAR_ERROR:
        Q_UNUSED(reason) // told with the drop's other failures, in showTransferFailures
        qCDebug(lcDeviceWindow).noquote() << QStringLiteral("FAR ERROR: ") + fileName;
        // Counted at once; the box comes with the end of the whole drop.
        if (fileTransferDialog) {
            fileTransferDialog->fileFailed(fileName);
        }
        break;
    }
}

void VideoForm::showTransferFailures(int fileCount, const QList<FileHandler::Failure> &failures)
{
    if (failures.isEmpty()) {
        return;
    }
    const QString unit = device ? device->unitName() : QString();
    const QString text = FileTransferDialog::failureText(unit, fileCount, failures);
    // A child of the window, modal to it but without an event loop of its own (the
    // connection may end while it is up, and the box goes with the window).
    auto *box = new QMessageBox(QMessageBox::Warning, "Transfer Failure", text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void VideoForm::openWarning(const QString &title, const QString &text)
{
    // A child of the window, modal to it but without an event loop of its own: the drop goes
    // on behind it, the connection may end while it is up, and the box goes with the window.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // file names come from outside
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
