#ifndef WALLWINDOW_H
#define WALLWINDOW_H

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class Device;
class QLabel;
#include "devicewindow/walltile.h"

// The wall: one window with a live tile (WallTile) for every connection that has a window,
// whichever registry opened it (SessionDirectory). A connection opened later joins it; one
// that ends says why in its tile for endShownMs, then leaves. The tiles are laid out by
// WallLayout: one height for all, each its unit's aspect ratio, as large as fits.
//
// Input: a click, drag or scroll on a tile reaches its unit at the point under the pointer,
// through the unit's Controller as in the device window (the view's position, the view's
// size and the unit's frame size). A plain click selects the tile alone, Ctrl+click adds or
// removes it; input on a selected tile reaches every selected unit at the same place of its
// own picture, input on another tile that unit alone. Keys and composed text go to the
// selected units, the clipboard keys act as in the device window; Enter, like a
// double-click, raises the current tile's own window. The game key map's cursor grab is not
// taken over: in game mode, use the unit's own window.
// Requests (act) reach all units or the selected ones through the calls the device window
// makes; each unit's outcome is told in its tile and the whole in one line (summary), no box.
// One per process (showWall). Closing it keeps the connections open; its geometry is kept
// in the settings (group "Wall") and, where it lies partly off the screen when restored,
// shrunk and moved into the work area. GUI thread only.
class WallWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum Action { Screenshot, StartRecording, StopRecording, Back, Home, Menu, ScreenOff, ScreenOn };
    Q_ENUM(Action)

    // How long an ended connection's tile stays.
    static constexpr int endShownMs = 4000;
    // Gaps between tiles and around them.
    static constexpr int spacing = 4;

    // Shows the wall, making it first if there is none, and brings it to the front.
    static WallWindow *showWall();
    // The wall, or null.
    static WallWindow *current();

    ~WallWindow() override;

    QList<WallTile *> tiles() const { return tileList; }
    WallTile *tileOf(const Device *device) const;
    QList<WallTile *> selectedTiles() const;
    // The tile keys go to first and Enter raises; null with nothing selected.
    WallTile *currentTile() const { return keyTile; }
    void select(WallTile *tile, bool toggle);
    // Makes a request of every unit, or of the selected ones; the outcome is in each tile
    // and in summary().
    void act(Action action, bool selectedOnly);
    // The line that told the outcome of the last request.
    QString summary() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WallWindow(QWidget *parent = nullptr);
    void createMenus();
    void addTile(Device *device);
    void removeTile(WallTile *tile);
    void relayout();
    int captionHeight() const;
    // The units that input on origin reaches: origin first, then the other selected ones
    // when origin is selected.
    QList<WallTile *> inputTargets(WallTile *origin) const;
    void forwardMouse(WallTile *origin, const QMouseEvent *event);
    void forwardWheel(WallTile *origin, const QWheelEvent *event);
    bool forwardKey(const QKeyEvent *event);
    void raiseUnit(WallTile *tile);
    // One unit's part of a request: empty when done, else why not.
    QString actOn(WallTile *tile, Action action);
    void tell(const QString &line);

    QWidget *area = nullptr;       // central widget, the tiles' parent
    QLabel *emptyNotice = nullptr; // child of area, shown without tiles
    QList<WallTile *> tileList;    // children of area, in the order they joined
    QPointer<WallTile> keyTile;
    // The serials of the selection as the wall was last closed, the key tile's first, then the
    // others in the wall's order: a unit among them is selected again when its tile joins,
    // and the first of them present takes the keyboard.
    QStringList savedSelection;
    bool restoring = false; // while the tiles of the units open at the start are added
    QStringList selectionOrder() const;
    QString lastSummary;
};

#endif // WALLWINDOW_H
