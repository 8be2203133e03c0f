/*
 * Shows the open units side by side as tiles in one window and lets one person work several at
 * once. The session directory supplies the devices; addTile makes a tile for each, and relayout
 * places the tiles whenever the area, the list or a picture size changes. Mouse and wheel input
 * arrives as signals from a tile, keys and composed text through the event filter on the area;
 * inputTargets then picks the units whose controllers receive it. The selection says who shares
 * input, while keyTile is the one tile that keys start from. Menu requests take another path: act
 * runs actOn per unit, writes a note on the tile and sums up in the status bar.
 */
#include "devicewindow/wallwindow.h"

#include "app/displaytext.h"
#include "control/controller.h"
#include "control/pointerevent.h"
#include "device/device.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/devicewindowlog.h"
#include "devicewindow/sessiondirectory.h"
#include "devicewindow/walllayout.h"
#include "devicewindow/walltile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QWheelEvent>

namespace {
QPointer<WallWindow> &theWall()
{
    // The pointer does not own the wall. It turns null when the closed wall deletes itself
    // (WA_DeleteOnClose), so the next showWall makes a new one.
    static QPointer<WallWindow> wall;
    return wall;
}

// Android's display power modes, as the screen-off switch of the mirroring options sends.
constexpr int displayPowerOff = 0;
constexpr int displayPowerNormal = 2;

// Room kept for the window manager's frame (its title bar above) around a window placed
// before it is framed.
const QMargins frameAllowance(8, 40, 8, 8);

// The rectangle shrunk where it is larger than room, then moved into it.
QRect fitInto(QRect rect, const QRect &room)
{
    // The size is cut first: with a rectangle wider than the room, the upper bound passed to
    // qBound would fall below the lower one. The + 1 is there because QRect::right() is left +
    // width - 1. In a room from 8 to 1007, a rectangle 400 wide may start at 608 at most, and then
    // ends at 1007.
    rect.setSize(rect.size().boundedTo(room.size()));
    rect.moveLeft(qBound(room.left(), rect.left(), room.right() - rect.width() + 1));
    rect.moveTop(qBound(room.top(), rect.top(), room.bottom() - rect.height() + 1));
    return rect;
}

// What the menus and the summary call an action. The & in text marks the menu's access key, so the
// summary needs its own plain title.
struct ActionRow {
    WallWindow::Action action;
    const char *text;  // in the menus
    const char *title; // in the summary
};
// The order here is the order in both menus, and createMenus puts its separators after
// StopRecording and Menu. An action without a row gets no menu entry, and act would call it
// "Request".
const ActionRow actionRows[] = {
    {WallWindow::Screenshot, "&Screenshot", "Screenshot"},
    {WallWindow::StartRecording, "&Record", "Record"},
    {WallWindow::StopRecording, "S&top Recording", "Stop recording"},
    {WallWindow::Back, "&Back", "Back"},
    {WallWindow::Home, "&Home", "Home"},
    {WallWindow::Menu, "&Menu", "Menu"},
    {WallWindow::ScreenOff, "Turn Screens &Off", "Screen off"},
    {WallWindow::ScreenOn, "Turn Screens O&n", "Screen on"},
};
} // namespace

WallWindow *WallWindow::showWall()
{
    WallWindow *wall = theWall();
    if (!wall) {
        wall = new WallWindow;
        theWall() = wall;
    }
    // Clears the minimised bit alone, so a wall that was maximised before it was minimised comes
    // back maximised.
    wall->setWindowState(wall->windowState() & ~Qt::WindowMinimized);
    wall->show();
    wall->raise();
    wall->activateWindow();
    return wall;
}

// Null before the first showWall and again once a closed wall has been deleted.
WallWindow *WallWindow::current()
{
    return theWall();
}

WallWindow::WallWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The wall never keeps the application running once the other windows have gone.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(DisplayText::windowTitle("Wall"));
    area = new QWidget(this);
    area->setObjectName("wallArea");
    area->setFocusPolicy(Qt::StrongFocus);
    // Composed text (input method, dead keys) reaches the units as text.
    area->setAttribute(Qt::WA_InputMethodEnabled);
    area->setAutoFillBackground(true);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Window, QColor(0x18, 0x18, 0x18));
    area->setPalette(palette);
    // Resizes, keys and composed text for the area are handled in eventFilter; the mouse comes
    // through the tiles' own signals.
    area->installEventFilter(this);
    setCentralWidget(area);
    emptyNotice = new QLabel("No unit is open. Units you open show here.", area);
    emptyNotice->setTextFormat(Qt::PlainText);
    emptyNotice->setAlignment(Qt::AlignCenter);
    emptyNotice->setStyleSheet("color: #a0a0a0;");
    createMenus();
    statusBar()->setSizeGripEnabled(true);

    QSettings settings;
    settings.beginGroup("Wall");
    // False when nothing was saved yet (an empty array) or the data cannot be used; the wall then
    // gets a default size and place below.
    const bool restored = restoreGeometry(settings.value("geometry").toByteArray());
    // Kept after the constructor too: a unit opened later whose serial is in the list is selected
    // again by addTile.
    savedSelection = settings.value("selection").toStringList();
    settings.endGroup();
    // Null when the saved place has its centre on no present screen, for example after a monitor
    // was unplugged; the primary screen then stands in.
    QScreen *screen = restored ? QGuiApplication::screenAt(geometry().center()) : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    if (!restored) {
        // Three quarters of the screen, centred: on 1280x800 at the origin the wall becomes
        // 960x600, and (639,399) - (479,299) places it at (160,100).
        resize(available.size() * 3 / 4);
        move(available.center() - rect().center());
    } else if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // Qt keeps a saved place that lies partly off the screen (the wall was moved there,
        // or saved with other panels or screens): the wall comes back onto it whole, its
        // title bar with it.
        const QRect room = available - frameAllowance;
        // geometry() leaves out the window frame, which is why it is compared with the room less
        // the frame's allowance and not with the whole available area.
        if (!room.contains(geometry())) {
            setGeometry(fitInto(geometry(), room));
        }
    }

    // The units open now: those of the saved selection are selected again; without any of
    // them, the first unit is.
    restoring = true;
    // While restoring is set, addTile does not select a unit merely because no key tile exists
    // yet. Otherwise the first unit would join the saved selection although it was never part of
    // it.
    for (Device *device : SessionDirectory::instance()->devices()) {
        addTile(device);
    }
    restoring = false;
    if (!keyTile && !tileList.isEmpty()) {
        select(tileList.constFirst(), false);
    }
    connect(SessionDirectory::instance(), &SessionDirectory::added, this, &WallWindow::addTile);
    // Nothing else owns the wall, so one still open when the application quits is deleted through
    // this connection.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    relayout();
}

WallWindow::~WallWindow() = default;

void WallWindow::createMenus()
{
    QMenu *wallMenu = menuBar()->addMenu(tr("&Wall"));
    QAction *selectAll = wallMenu->addAction(tr("Select &All"));
    connect(selectAll, &QAction::triggered, this, [this]() {
        for (WallTile *tile : qAsConst(tileList)) {
            tile->setSelected(!tile->hasEnded());
        }
    });
    wallMenu->addSeparator();
    QAction *close = wallMenu->addAction(tr("&Close Wall"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    // forwardKey looks for the wall's shortcuts in the window's own actions(), and an action added
    // to a menu alone is not among them. Without this line the close shortcut would not be
    // recognised there as the wall's.
    addAction(close);

    // Both menus come from the same table; they differ in the flag handed to act, which either
    // takes every unit that has not ended or narrows them to the selection.
    for (bool selectedOnly : {false, true}) {
        QMenu *menu = menuBar()->addMenu(selectedOnly ? tr("&Selected Units") : tr("All &Units"));
        for (const ActionRow &row : actionRows) {
            QAction *action = menu->addAction(tr(row.text));
            const Action which = row.action;
            connect(action, &QAction::triggered, this, [this, which, selectedOnly]() { act(which, selectedOnly); });
            if (row.action == StopRecording || row.action == Menu) {
                menu->addSeparator();
            }
        }
    }
}

// Ended tiles do not count, so a device can get a new tile while its old one still shows why it
// ended.
WallTile *WallWindow::tileOf(const Device *device) const
{
    for (WallTile *tile : tileList) {
        if (tile->device() == device && !tile->hasEnded()) {
            return tile;
        }
    }
    return nullptr;
}

// A null device, or one that already has a live tile, is ignored, so a repeated announcement does
// no harm to the list.
void WallWindow::addTile(Device *device)
{
    if (!device || tileOf(device)) {
        return;
    }
    auto *tile = new WallTile(device, area);
    tileList << tile;
    connect(tile, &WallTile::layoutSizeChanged, this, &WallWindow::relayout);
    connect(tile, &WallTile::endedShown, this, [this, tile]() {
        // Deselected at once, so input shared by the selection no longer goes to it while it stays
        // on show. The guarded pointer below covers a tile deleted before the timer fires.
        tile->setSelected(false);
        QTimer::singleShot(endShownMs, this, [this, tile = QPointer<WallTile>(tile)]() {
            if (tile) {
                removeTile(tile);
            }
        });
    });
    connect(tile, &WallTile::clicked, this, &WallWindow::select);
    connect(tile, &WallTile::mouseInput, this, &WallWindow::forwardMouse);
    connect(tile, &WallTile::wheelInput, this, &WallWindow::forwardWheel);
    connect(tile, &WallTile::raiseRequested, this, &WallWindow::raiseUnit);
    // The session shows no box for a recording the wall started: its failure is told here.
    connect(device, &Device::recordingFailed, tile, [this, tile](const QString &, const QString &reason) {
        tell(QString("Recording of %1 stopped: %2").arg(tile->unitName(), reason.simplified()));
    });
    const int savedAt = savedSelection.indexOf(tile->serial());
    if (savedAt >= 0) {
        tile->setSelected(true);
        // The saved list begins with the former key tile, so the lowest index wins whatever order
        // the units open in. With B, A saved and A added first, A (index 1) holds the place until
        // B (index 0) takes it. A key tile that is not in the list gives -1 and also yields.
        const int keyAt = keyTile ? savedSelection.indexOf(keyTile->serial()) : -1;
        if (keyAt < 0 || savedAt < keyAt) {
            keyTile = tile;
        }
    } else if (!keyTile && !restoring) {
        select(tile, false);
    }
    relayout();
}

// Key tile first, the others in tile order: with A, B, C selected and C the key tile this gives C,
// A, B. addTile relies on that order to find the key tile again.
QStringList WallWindow::selectionOrder() const
{
    QStringList order;
    if (keyTile && keyTile->isSelected()) {
        order << keyTile->serial();
    }
    for (const WallTile *tile : tileList) {
        if (tile->isSelected() && tile != keyTile) {
            order << tile->serial();
        }
    }
    return order;
}

void WallWindow::removeTile(WallTile *tile)
{
    // The list must drop the tile before it is deleted, because relayout goes through the list and
    // would use a dangling pointer.
    tileList.removeAll(tile);
    delete tile;
    relayout();
}

// Two lines of text and 6 pixels of room: a font 15 pixels high gives 36.
int WallWindow::captionHeight() const
{
    return 2 * fontMetrics().height() + 6;
}

void WallWindow::relayout()
{
    emptyNotice->setGeometry(area->rect());
    emptyNotice->setVisible(tileList.isEmpty());
    QList<QSize> sizes;
    for (const WallTile *tile : qAsConst(tileList)) {
        sizes << tile->layoutSize();
    }
    // The margin is taken off both sides here and given back by translated() below. With a spacing
    // of 8, an area of 800x600 leaves 784x584, and a place at (0,0) ends up at (8,8). Places are
    // matched to tiles by index, so arrange must return one rectangle per size, in the same order.
    const QSize inside = area->size() - QSize(2 * spacing, 2 * spacing);
    const QList<QRect> places = WallLayout::arrange(sizes, inside, spacing, captionHeight());
    for (int i = 0; i < tileList.size(); ++i) {
        tileList[i]->place(places[i].translated(spacing, spacing), captionHeight());
    }
}

QList<WallTile *> WallWindow::selectedTiles() const
{
    QList<WallTile *> result;
    for (WallTile *tile : tileList) {
        if (tile->isSelected()) {
            result << tile;
        }
    }
    return result;
}

// Makes the clicked tile the key tile, except when a Ctrl+click removes it from the selection. The
// focus moves to the area first, even for an ended tile, since keys reach the units through the
// area's event filter.
void WallWindow::select(WallTile *tile, bool toggle)
{
    area->setFocus(Qt::MouseFocusReason);
    if (tile->hasEnded()) {
        return;
    }
    if (toggle) {
        tile->setSelected(!tile->isSelected());
        if (tile->isSelected()) {
            keyTile = tile;
        } else if (keyTile == tile) {
            // The key tile has just left the selection: the first tile still selected takes its
            // place, or none, and then keys go to no unit.
            const QList<WallTile *> left = selectedTiles();
            keyTile = left.isEmpty() ? nullptr : left.constFirst();
        }
        return;
    }
    // A plain click on a tile of the selection keeps the selection: input goes to all of it.
    if (!tile->isSelected()) {
        for (WallTile *other : qAsConst(tileList)) {
            other->setSelected(other == tile);
        }
    }
    keyTile = tile;
}

// The origin always comes first, even without a picture. With A and B selected, input on A goes to
// both, while input on an unselected C goes to C alone and leaves the selection as it is.
QList<WallTile *> WallWindow::inputTargets(WallTile *origin) const
{
    QList<WallTile *> targets{origin};
    if (origin->isSelected()) {
        for (WallTile *tile : tileList) {
            // A unit without a picture has no size to map a point to.
            if (tile != origin && tile->isSelected() && !tile->frameSize().isEmpty()) {
                targets << tile;
            }
        }
    }
    return targets;
}

void WallWindow::forwardMouse(WallTile *origin, const QMouseEvent *event)
{
    // The point and this size both belong to the origin's picture, while the frame size is each
    // target's own. A click in the middle, (100,200) on a 200x400 picture, thus means the middle
    // of every target's frame, whatever its resolution.
    const QSize showSize = origin->pictureRect().size();
    for (WallTile *target : inputTargets(origin)) {
        if (Controller *controller = target->controller()) {
            controller->handleMouse(PointerEvent::fromMouse(*event, event->localPos(), target->frameSize(), showSize));
        }
    }
}

void WallWindow::forwardWheel(WallTile *origin, const QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    // The larger turn wins and a tie counts as vertical: (30,120) is sent as (0,120), (-120,30) as
    // (-120,0).
    const bool vertical = qAbs(angle.y()) >= qAbs(angle.x());
    // One direction at a time, as the device window sends it.
    const QPoint turn = vertical ? QPoint(0, angle.y()) : QPoint(angle.x(), 0);
    const QSize showSize = origin->pictureRect().size();
    for (WallTile *target : inputTargets(origin)) {
        if (Controller *controller = target->controller()) {
            controller->handleWheel(
                PointerEvent::fromWheel(*event, event->position(), turn, target->frameSize(), showSize));
        }
    }
}

// Returns true when the key is used up, and false to let Qt handle it as usual. Presses and
// releases both come through here.
bool WallWindow::forwardKey(const QKeyEvent *event)
{
    if (!keyTile) {
        return false;
    }
    // The keypad flag is dropped so that a key pressed on the keypad still matches a shortcut
    // defined without it.
    const QKeySequence pressed(event->key() | int(event->modifiers() & ~Qt::KeypadModifier));
    for (const QAction *action : actions()) {
        if (action->shortcut() == pressed) {
            return false; // the wall's own key
        }
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Holding the key raises the window once. Repeats and the release are swallowed as well,
        // so the units see nothing of this key.
        if (event->type() == QEvent::KeyPress && !event->isAutoRepeat()) {
            raiseUnit(keyTile);
        }
        return true;
    }
    // The clipboard keys as in the device window: Ctrl+C asks the current unit alone for its
    // clipboard (the key goes on to all), Ctrl+V types the computer's clipboard and
    // Ctrl+Shift+V puts it on the units' clipboards, instead of the key.
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->type() == QEvent::KeyPress && control && event->key() == Qt::Key_C) {
        if (Controller *controller = keyTile->controller()) {
            controller->fetchDeviceClipboard();
        }
    } else if (control && event->key() == Qt::Key_V) {
        // Only the press acts, but the release is swallowed too; otherwise the units would get the
        // release of a key whose press they never saw.
        if (event->type() == QEvent::KeyPress) {
            const bool toClipboard = event->modifiers() & Qt::ShiftModifier;
            for (WallTile *target : inputTargets(keyTile)) {
                if (Controller *controller = target->controller()) {
                    toClipboard ? controller->copyClipboardToDevice() : controller->typeClipboardText();
                }
            }
        }
        return true;
    }
    const QSize showSize = keyTile->pictureRect().size();
    for (WallTile *target : inputTargets(keyTile)) {
        if (Controller *controller = target->controller()) {
            controller->handleKey(event, target->frameSize(), showSize);
        }
    }
    return true;
}

bool WallWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == area) {
        switch (event->type()) {
        case QEvent::Resize:
            relayout();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Returning true stops the key here; one that forwardKey refuses goes on to the area's
            // normal handling.
            if (forwardKey(static_cast<QKeyEvent *>(event))) {
                return true;
            }
            break;
        case QEvent::InputMethod: {
            // Only the committed text is sent; a composition in progress stays on the computer.
            const QString text = static_cast<QInputMethodEvent *>(event)->commitString();
            if (keyTile && !text.isEmpty()) {
                for (WallTile *target : inputTargets(keyTile)) {
                    if (Controller *controller = target->controller()) {
                        controller->handleText(text);
                    }
                }
            }
            event->accept();
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Does nothing for a null or ended tile, or when the device has gone before its tile.
void WallWindow::raiseUnit(WallTile *tile)
{
    if (tile && tile->device() && !tile->hasEnded()) {
        tile->device()->raiseWindow();
    }
}

// Asks every target even when some fail, then reports one line. With three units and one failure
// it reads "Home: done on 2 of 3 units; failed on A (not connected yet)."
void WallWindow::act(Action action, bool selectedOnly)
{
    const ActionRow *row = nullptr;
    for (const ActionRow &candidate : actionRows) {
        if (candidate.action == action) {
            row = &candidate;
        }
    }
    QList<WallTile *> targets;
    for (WallTile *tile : qAsConst(tileList)) {
        if (!tile->hasEnded() && (!selectedOnly || tile->isSelected())) {
            targets << tile;
        }
    }
    const QString title = QString::fromLatin1(row ? row->title : "Request");
    if (targets.isEmpty()) {
        tell(title + (selectedOnly ? ": no unit is selected." : ": no unit is open."));
        return;
    }
    QStringList failures;
    for (WallTile *tile : qAsConst(targets)) {
        const QString failure = actOn(tile, action);
        if (failure.isEmpty()) {
            tile->showNote(title + ": done.", false);
        } else {
            tile->showNote(title + " failed: " + failure, true);
            failures << tile->unitName() + " (" + failure + ")";
        }
    }
    const int done = int(targets.size()) - int(failures.size());
    QString line = QString("%1: done on %2 of %3 units").arg(title).arg(done).arg(targets.size());
    if (!failures.isEmpty()) {
        line += "; failed on " + failures.join(", ");
    }
    tell(line + '.');
}

// Returns an empty string for success, else the reason in words, which act places after "failed: "
// and in the summary.
QString WallWindow::actOn(WallTile *tile, Action action)
{
    Device *device = tile->device();
    DeviceSession *session = tile->session();
    if (!device || !session) {
        return QStringLiteral("it has ended");
    }
    switch (action) {
    case Screenshot: {
        QString failedPath;
        // The lambda writes to a local variable, so the connection must be cut before the function
        // returns. It catches a failure signalled during the call, not a later one.
        const QMetaObject::Connection watch =
            connect(device, &Device::screenshotFailed, this, [&failedPath](const QString &path) { failedPath = path; });
        const bool saved = session->takeScreenshotQuietly();
        disconnect(watch);
        if (saved) {
            return QString();
        }
        // No path was reported, so no file failed to be written: there was no picture to save.
        return failedPath.isEmpty() ? QStringLiteral("no picture yet") : "could not save " + failedPath;
    }
    case StartRecording:
        if (!device->isConnected()) {
            return QStringLiteral("not connected yet");
        }
        // A negative time means nothing is being recorded. A recording already running is left
        // alone and counts as done; a failure after the start is told through the connection made
        // in addTile.
        if (session->recordingMs() < 0) {
            session->startRecordingQuietly();
        }
        return QString();
    case StopRecording: {
        QString reason;
        // Watches for the duration of the call, as for the screenshot. The handler from addTile
        // also reports such a failure, but act's summary, told last, replaces that line and
        // carries the reason itself.
        const QMetaObject::Connection watch = connect(device, &Device::recordingFailed, this,
                                                      [&reason](const QString &, const QString &why) { reason = why; });
        session->stopRecordingQuietly();
        disconnect(watch);
        return reason;
    }
    default:
        break;
    }
    // The remaining actions need a live controller. Nothing is read back from it, so "done" here
    // means that the request was handed over.
    Controller *controller = tile->controller();
    if (!controller || !device->isConnected()) {
        return QStringLiteral("not connected yet");
    }
    switch (action) {
    case Back:
        controller->sendBack();
        break;
    case Home:
        controller->sendHome();
        break;
    case Menu:
        controller->sendMenu();
        break;
    case ScreenOff:
        controller->setDisplayPower(displayPowerOff);
        break;
    case ScreenOn:
        controller->setDisplayPower(displayPowerNormal);
        break;
    default:
        break;
    }
    return QString();
}

void WallWindow::tell(const QString &line)
{
    lastSummary = line;
    qCInfo(lcDeviceWindow).noquote() << line;
    // Without a timeout the line stays until another message replaces it.
    statusBar()->showMessage(line);
}

QString WallWindow::summary() const
{
    return lastSummary;
}

// Saves while the tiles still exist, because the wall deletes itself after closing. The selection
// is written afresh from the present tiles, so units that are closed or have ended drop out of the
// saved list.
void WallWindow::closeEvent(QCloseEvent *event)
{
    QSettings settings;
    settings.beginGroup("Wall");
    settings.setValue("geometry", saveGeometry());
    settings.setValue("selection", selectionOrder());
    settings.endGroup();
    QMainWindow::closeEvent(event);
}
