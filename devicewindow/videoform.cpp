/*
 * Builds the window around one connection's picture and keeps its size in step with that picture,
 * while helper objects handle input, dropped files and reconnecting. A picture size, from
 * updateRender or from the video widget's signal, goes to updateShowSize: the picture area takes
 * the shape at once, and the pacer decides whether the window follows now or when resizeTimer
 * fires. followPictureSize then keeps the window or has sizeForPicture resize it; both ways end in
 * laidOutForPicture, which records what the window now fits. Move and resize events lead to
 * refitForFrame, which corrects the size once the frame's real margins are known.
 */
#include "devicewindow/videoform.h"

#include "control/controller.h"
#include "device/device.h"
#include "devicewindow/devicewindowlog.h"
#include "devicewindow/drophandler.h"
#include "devicewindow/framerateoverlay.h"
#include "devicewindow/groupcontrol.h"
#include "devicewindow/inputforwarder.h"
#include "devicewindow/logconsole.h"
#include "devicewindow/mirroringmenu.h"
#include "devicewindow/picturearea.h"
#include "devicewindow/stalenotice.h"
#include "devicewindow/videoformui.h"
#include "devicewindow/wallwindow.h"
#include "devicewindow/wirelessreconnect.h"
#include "video/qyuvopenglwidget.h"
#include "widgets/aboutmenu.h"
#include "widgets/helpmenu.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleOption>
#include <QTime>
#include <QTimer>
#include <QToolButton>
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
    // The order counts: setupUi creates the video widget that the input forwarder takes, and
    // initUI uses the forwarder for the buttons and the menus.
    ui->setupUi(this);
    input = new InputForwarder(this, ui->videoWidget);
    dropHandler = new DropHandler(this, connection);
    wirelessReconnect = new WirelessReconnect(this, connection);
    initUI();
}

VideoForm::~VideoForm()
{
    // Leaves the group while the window is still whole, before the parts that take its input are
    // deleted.
    GroupControl::instance()->setMember(this, false);
    // While the picture is there: a cursor confined to it is released.
    delete input;
    // These three windows were made without a parent, so nothing else deletes them.
    delete helpWindow;
    delete aboutWindow;
    delete consoleWindow;
    delete ui;
}

void VideoForm::initUI()
{
    for (QToolButton *button :
         {ui->sleepWakeBtn, ui->backBtn, ui->homeBtn, ui->menuBtn, ui->screenShotBtn, ui->recordBtn}) {
        input->takeKeysOf(button);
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
    // Gives the pacer its times. The differences between readings are what counts, so the starting
    // point does not matter.
    sizingClock.start();
    resizeTimer.setSingleShot(true);
    connect(&resizeTimer, &QTimer::timeout, this, [this]() {
        // takeDue returns an invalid size when the unit has gone back to the size the window
        // already fits. For example, 640x360 changes to 854x480 and back within the interval:
        // nothing matches frameSize here and the window stays still.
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
    // Hidden until there is something to show; uploadPicture or sourcePictureSized brings it up
    // with the first picture.
    ui->videoWidget->hide();
    createMenus();
    // The buttons reach the slots named after them (as connecting by name would, but
    // without warnings for the slots that menu actions serve).
    connect(ui->recordBtn, &QToolButton::clicked, this, &VideoForm::on_recordBtn_clicked);
    connect(ui->screenShotBtn, &QToolButton::clicked, this, &VideoForm::on_screenShotBtn_clicked);
    // The navigation buttons press their keys on the unit (or the group).
    const std::pair<QToolButton *, void (Controller::*)()> keyButtons[] = {{ui->sleepWakeBtn, &Controller::sendPower},
                                                                           {ui->backBtn, &Controller::sendBack},
                                                                           {ui->homeBtn, &Controller::sendHome},
                                                                           {ui->menuBtn, &Controller::sendMenu}};
    for (const auto &[button, send] : keyButtons) {
        // The lambda copies the method pointer under a new name, because a structured binding
        // cannot be captured directly in C++17.
        connect(button, &QToolButton::clicked, input, [this, key = send]() { input->sendToTargets(key); });
    }

    helpWindow = new helpMenu(nullptr);
    aboutWindow = new aboutMenu(nullptr);
    consoleWindow = new logConsole(device ? device->deviceParams().serial : QString(), nullptr);

    // Done last, because the menu bar made by createMenus adds to the layout's minimum height.
    // Without a native window yet, the frame counts as zero and the primary screen gives the work
    // area.
    setMinimumSize(WindowSizing::minimumSize(workArea(), currentExtents()));
}

void VideoForm::createMenus()
{
    // slot: a member of this window, or a function.
    auto addAction = [this](QMenu *menu, const char *text, const char *tip, auto slot) {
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
    // Written with the class name because the local lambda called addAction hides the widget's own
    // method.
    QWidget::addAction(closeAction);

    auto *actionsMenu = new QMenu("&Actions", this);
    addAction(actionsMenu, "&Volume Up", "Increase the volume on the device",
              [this]() { input->sendToTargets(&Controller::sendVolumeUp); });
    addAction(actionsMenu, "&Volume Down", "Decrease the volume on the device",
              [this]() { input->sendToTargets(&Controller::sendVolumeDown); });
    addAction(actionsMenu, "&Capture Device Log", "Capture Device Log and save it to selected file",
              &VideoForm::on_logcatBtn_clicked);
    actionsMenu->addSeparator();
    reconnectAction = addAction(actionsMenu, "&Reconnect Wirelessly...", "Reconnect to this device over TCP/IP",
                                [this]() { wirelessReconnect->ask(); });
    actionsMenu->addSeparator();
    groupControlAction = actionsMenu->addAction(tr("Group Control"));
    groupControlAction->setStatusTip(tr("Send this window's input to every window with Group Control on"));
    groupControlAction->setCheckable(true);
    // Connected to toggled, not triggered, so that a change of the mark made by code also reaches
    // the group.
    connect(groupControlAction, &QAction::toggled, this,
            [this](bool on) { GroupControl::instance()->setMember(this, on); });
    // Created at this point because its constructor appends its separator and entries to the end
    // of the Actions menu.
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
    // The action and the window flag can each change the other: setAlwaysOnTop also sets the mark,
    // and returns early when the flag already has the wanted value.
    connect(alwaysOnTopAction, &QAction::toggled, this, &VideoForm::setAlwaysOnTop);
    QAction *wallAction = viewMenu->addAction(tr("&Wall"));
    wallAction->setStatusTip(tr("Show every open unit in one window"));
    wallAction->setShortcut(QKeySequence("Ctrl+Shift+W"));
    connect(wallAction, &QAction::triggered, this, []() { WallWindow::showWall(); });
    QWidget::addAction(wallAction);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureShown, this, &VideoForm::pictureShown);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureSkipped, this, &VideoForm::pictureSkipped);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureSizeChanged, this, &VideoForm::sourcePictureSized);
    connect(ui->videoWidget, &QYUVOpenGLWidget::pictureFromSource, this, &VideoForm::sourcePictureTaken);
    // The overlay and the notice are children of the video widget, so they lie over the picture
    // and are hidden along with it.
    frameRateOverlay = new FrameRateOverlay(ui->videoWidget);
    // Asked anew at each reading; without a connection the overlay gets default statistics.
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
    // As the layout's menu bar it takes its height above the grid and is part of totalMinimumSize,
    // which currentExtents relies on.
    ui->gridLayout_2->setMenuBar(menuBar);
}

void VideoForm::setController(Controller *newController)
{
    // Both need the same controller: the forwarder sends input through it, and the menu changes
    // its key map and follows its game mode.
    input->setController(newController);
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
        // The clock holds the elapsed time and the timer merely asks for a redraw, so late ticks
        // do not add up to an error.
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
        // The remainder of a day keeps the value within what QTime accepts. After 90 s the clock
        // gives 90000 ms, shown as 01:30.
        const auto elapsed = static_cast<int>(recordClock.elapsed() % (24LL * 3600 * 1000));
        ui->recordBtn->setText(QTime::fromMSecsSinceStartOfDay(elapsed).toString("mm:ss"));
    }
}

void VideoForm::on_screenShotBtn_clicked()
{
    emit takeScreenshot();
}

void VideoForm::on_recordBtn_clicked()
{
    // The button's state changes before the signal goes out, so a directly connected receiver that
    // calls setRecording itself has the last word.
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
    // Asks for the connection to be ended; the window is not closed here.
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

void VideoForm::keyPressEvent(QKeyEvent *event)
{
    input->keyPress(event);
}

void VideoForm::keyReleaseEvent(QKeyEvent *event)
{
    input->keyRelease(event);
}

void VideoForm::inputMethodEvent(QInputMethodEvent *event)
{
    input->inputMethod(event);
}

void VideoForm::mousePressEvent(QMouseEvent *event)
{
    // The picture has the first claim on a press. What it does not take starts a drag of the
    // window, since the area outside the picture serves as a handle.
    if (input->mouseOnPicture(event)) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The distance from the frame's corner to the pointer. With the frame at (100, 50) and a
        // press at (130, 60) it is (30, 10), so moving the pointer to (230, 160) puts the frame at
        // (200, 150). A null point means that no drag is under way.
        dragPosition = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void VideoForm::mouseMoveEvent(QMouseEvent *event)
{
    if (input->mouseOnPicture(event)) {
        return;
    }
    if (!dragPosition.isNull() && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - dragPosition);
        event->accept();
    }
}

void VideoForm::mouseReleaseEvent(QMouseEvent *event)
{
    // The release that ends a drag belongs to the window and is not passed on as input.
    if (!dragPosition.isNull()) {
        dragPosition = QPoint(0, 0);
        return;
    }
    input->mouseRelease(event);
}

void VideoForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (input->mouseOnPicture(event)) {
        return;
    }
    // On the bars around the picture: the window takes the picture's shape.
    const QPoint inArea = ui->pictureArea->mapFrom(this, event->pos());
    if (event->button() == Qt::LeftButton && ui->pictureArea->rect().contains(inArea)) {
        // Ends a drag begun by the first press, so that moving with the button still down does not
        // pull the freshly sized window along.
        dragPosition = QPoint(0, 0);
        fitToPicture();
        event->accept();
    }
}

void VideoForm::wheelEvent(QWheelEvent *event)
{
    input->wheel(event);
}

void VideoForm::closeEvent(QCloseEvent *event)
{
    // Stops a running log command, so that no file dialog follows a closed window.
    consoleWindow->close();
    // The connection is over: no picture is owed any more.
    staleNotice->stopWatching();
    // A size still owed must not resize a window that is closing.
    resizeTimer.stop();
    // A close that comes from the window system is spontaneous; one made by calling close() is
    // not, and skips this step.
    if (recording && event->spontaneous()) {
        // The connection finishes the file, then says where it is saved.
        setRecording(false);
        emit stopRecord();
    }
    event->accept();
}

void VideoForm::updateRender(const AVFrame *frame)
{
    // Comes first because it sets hasShownPicture, which laidOutForPicture copies to tell a layout
    // made for a real picture from one made for an announced size.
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
    // Set before updateShowSize, so that the layout it makes counts as made for a picture.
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
    // While this is set, updateShowSize fits a new size into the window as it stands. The owed
    // resize and the notice belong to the stream that is ending, so both are dropped.
    keepWindowOnce = true;
    resizeTimer.stop();
    staleNotice->stopWatching();
}

void VideoForm::updateShowSize(const QSize &newSize)
{
    // A repeated size costs no layout work, which matters because updateRender comes here with
    // every picture.
    if (frameSize == newSize) {
        return;
    }
    // An unusable size changes nothing: frameSize, the picture area and the window keep their last
    // good values.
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
    // A window that was never sized for a picture has no size worth keeping, so it goes on to the
    // normal path.
    if (keepWindowOnce && hasPictureSize) {
        keepWindowForPicture();
        return;
    }
    if (!layoutFromPicture) {
        // The size announced at the start is the screen's; the pictures' own may differ
        // (a largest side chosen), and the window follows the first picture at once.
        resizePacer.reset();
    }
    // Say the window was sized at 5000 ms and a new size of the same orientation comes at 5300: it
    // is refused, falls due at 6000, and the timer runs for 700 ms. Another at 5600 replaces the
    // size owed but leaves the running timer alone, so a steady flow of changes cannot postpone
    // the resize for ever.
    if (resizePacer.offer(newSize, sizingClock.elapsed())) {
        followPictureSize();
    } else if (!resizeTimer.isActive()) {
        resizeTimer.start(int(std::max<qint64>(0, resizePacer.dueMs() - sizingClock.elapsed())));
    }
}

void VideoForm::followPictureSize()
{
    // In these states the window system decides the size, so the picture is fitted into what is
    // there.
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
    // Worked out again because showing or hiding the logo can change the room the controls need.
    setMinimumSize(WindowSizing::minimumSize(workArea(), currentExtents()));
    hasPictureSize = true;
    laidOutForPicture();
}

void VideoForm::laidOutForPicture()
{
    // layoutSize lags behind frameSize while the pacer holds a change back. followPictureSize
    // needs this older size to find the scale on show.
    layoutSize = frameSize;
    layoutFromPicture = hasShownPicture;
    // Whatever was owed is settled by this layout, and the pacer's interval starts again from now.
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
    // Invalidated so that the minimum is calculated afresh and not taken from before a change such
    // as the logo's visibility.
    layout()->invalidate();
    const QSize controls = layout()->totalMinimumSize();
    extents.controlsMinimum = controls;
    // The width is 0 because the controls are counted as rows above and below the picture, taking
    // no room beside it.
    extents.controls = QSize(0, controls.height());
    // Applies the layout now, so that the picture area's height read next belongs to the present
    // window height.
    layout()->activate();
    if (ui->pictureArea->height() > 0 && height() >= controls.height()) {
        // With a minimum of 90, a window 600 high and a picture area of 480, the rows really take
        // 120, and that is used. The minimum is the lower bound.
        extents.controls.setHeight(std::max(controls.height(), height() - ui->pictureArea->height()));
    }
    return extents;
}

QRect VideoForm::workArea() const
{
    // Before the native window exists the primary screen stands in, and with no screen at all a
    // fixed rectangle keeps the size calculations going.
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

void VideoForm::sizeForPicture(double scale)
{
    // Set before currentExtents measures the controls, since the logo can be part of what is
    // measured.
    ui->teskraLogo->setVisible(frameSize.height() <= 480);
    const WindowSizing::Extents extents = currentExtents();
    const QRect area = workArea();
    // Set before the resize below, because a widget does not go under its minimum size and an old,
    // larger minimum would hold it back.
    setMinimumSize(WindowSizing::minimumSize(area, extents));
    // A scale of 0.0 means that no earlier picture gives one, so the first size is chosen from the
    // work area.
    const QSize client = scale > 0.0 ? WindowSizing::sizeForScale(frameSize, scale, area, extents)
                                     : WindowSizing::initialSize(frameSize, area, extents);
    // A window that already had a picture grows or shrinks about its present centre; the first
    // time it is centred on the work area.
    const QPoint topLeft = hasPictureSize
        ? WindowSizing::positionInside(frameGeometry().center(), client, area, extents)
        : WindowSizing::centredPosition(client, area, extents);
    // Taken from the resulting client size and not from the argument, which may be 0.0, so that
    // refitForFrame can ask for the same scale again.
    requestedScale = WindowSizing::shownScale(client - extents.controls, frameSize);
    // Everything is recorded before resize and move, because their events can run refitForFrame at
    // once. It then finds the expected size and frame and does nothing.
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
    // The window manager may add the frame after the window is shown. If the margins were 0 when
    // the size was chosen and the title bar then takes 30 pixels, they differ from requestedFrame
    // and the size is worked out again.
    const QMargins frame = windowHandle()->frameMargins();
    if (frame == requestedFrame) {
        return;
    }
    if (windowState() != Qt::WindowNoState || size() != requestedSize) {
        requestedFrame = frame; // a size the user or the window manager chose stays
        return;
    }
    // sizeForPicture stores the new margins, so the events it causes stop at the comparison above
    // and do not repeat this.
    sizeForPicture(requestedScale);
}

void VideoForm::leaveMaximisedOrFullScreen()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // Clears these two bits alone; another state, such as minimised, is kept.
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    }
}

void VideoForm::fitToPicture()
{
    if (!hasPictureSize) {
        return;
    }
    // Read before the state changes, because leaving full screen can resize the picture area and
    // with it the scale the user was seeing.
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
    // Window sizes are in device-independent pixels. At a ratio of 1.5 the scale is about 0.667: a
    // picture 640 wide takes about 427 of them, which are 640 pixels on the screen.
    sizeForPicture(1.0 / devicePixelRatioF());
}

void VideoForm::toggleFullScreen()
{
    // Flips one bit, so a window that was maximised before full screen is maximised again
    // afterwards.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
    // Triggering the action has already flipped its mark; this sets the mark to the state the
    // window really has.
    fullScreenAction->setChecked(isFullScreen());
}

void VideoForm::setAlwaysOnTop(bool on)
{
    // Also ends the round trip through the action: setChecked below emits toggled, which calls
    // this method again with the flag already set.
    if (on == bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
        return;
    }
    // Read before the flag changes, so that a window not yet shown is not brought up by this.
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
    // New frame margins can become known with a move as well as with a resize, so both events
    // check for them.
    refitForFrame();
}

void VideoForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (fullScreenAction) {
        // Keeps the mark right when full screen is entered or left without the menu. setChecked
        // does not emit triggered, so toggleFullScreen is not run by it.
        fullScreenAction->setChecked(isFullScreen());
    }
    refitForFrame();
}

void VideoForm::setFileHandler(FileHandler *handler)
{
    dropHandler->setFileHandler(handler);
}

void VideoForm::dragEnterEvent(QDragEnterEvent *event)
{
    dropHandler->dragEnter(event);
}

void VideoForm::dragMoveEvent(QDragMoveEvent *event)
{
    Q_UNUSED(event)
}

void VideoForm::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event)
    dropHandler->dragLeave();
}

void VideoForm::dropEvent(QDropEvent *event)
{
    dropHandler->drop(event);
}
