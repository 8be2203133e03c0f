/*
 * Checks a window of live tiles, one per connected unit, against simulated glasses. A test opens
 * units one after another, waits until their tiles show full-size pictures, sends Qt events or
 * group requests to the wall, and compares each unit's control log, the tile texts or the saved
 * files with what it expects. The name-to-serial map filled on opening ties tiles, devices and
 * logs together, and a per-unit count of log lines already read lets one test check several steps
 * in turn. Expected log lines are computed from the tile's current picture size, so they must be
 * built while the wall still has the layout that was clicked.
 */
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/messageboxwatcher.h"
#include "common/recordingprobe.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "control/controller.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "devicewindow/walltile.h"
#include "devicewindow/wallwindow.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QInputMethodEvent>
#include <QMap>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <csignal>

namespace {
// Units of different sizes and shapes, landscape and portrait: a point maps differently
// onto each.
struct Unit {
    // Key into the test's serial map, and also the label the unit is opened with, so tile names
    // and wall summaries can be compared with it.
    QString name;
    QSize screen;
};
// The three sizes differ from each other, so a screenshot's size alone tells which unit it came
// from. The shapes are 16:9, 4:3 and 3:5.
const QList<Unit> units{{"UNIT_A", QSize(1280, 720)}, {"UNIT_B", QSize(640, 480)}, {"UNIT_C", QSize(480, 800)}};
// A second portrait unit, for the wall of four: two landscape, two portrait.
const Unit fourthUnit{"UNIT_D", QSize(360, 640)};

// A key code no test sends otherwise: the end of what one step sent.
const int markerKeycode = 287;

// The text must match the control log character for character, since logs are compared as strings.
// Numbers are written in decimal: a meta of 0x41 becomes "meta=65" and 0x1000 becomes "meta=4096".
QString keyLine(int action, int keycode, int meta = 0)
{
    return QString("key action=%1 keycode=%2 meta=%3").arg(action).arg(keycode).arg(meta);
}

// A full key press as the log shows it: action 0 for down, then action 1 for up, both with the
// same meta state.
QStringList keyPair(int keycode, int meta = 0)
{
    return {keyLine(0, keycode, meta), keyLine(1, keycode, meta)};
}

// An unknown name gives an invalid size, which no tile's frame can match, so a mistyped name shows
// up as a failed wait or comparison.
QSize screenOf(const QString &name)
{
    for (const Unit &unit : units) {
        if (unit.name == name) {
            return unit.screen;
        }
    }
    return name == fourthUnit.name ? fourthUnit.screen : QSize();
}
} // namespace

// The wall through real connections to simulated glasses: a live tile per unit, input on a
// tile reaching its unit (or the selected units) at the right point, ends told in the tile,
// and requests made of all units at once.
class TestWall : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();

    void tilesShowEveryUnitLive();
    // QtTest runs the slot ending in _data first, then the slot of the same name once for each
    // row, with init() before each.
    void inputReachesTheRightUnit_data();
    void inputReachesTheRightUnit();
    void endShowsInItsTileWhileOthersGoOn_data();
    void endShowsInItsTileWhileOthersGoOn();
    void screenshotOfAllWritesOnePngPerUnit();
    void requestsReachAllOrTheSelection();
    void fourUnitsFromClickToRecordingToAnEnd();

protected:
    // Overridden so that the wall is gone before the base class ends the connections.
    void closeConnections() override;

private:
    // Adds the units to the scenario (extra glasses settings by name) and opens them one
    // after another (they share the tunnel port), waiting for each one's pictures.
    PictureWait openUnits(const QStringList &names, const QMap<QString, QJsonObject> &extra = {});
    // Null once the unit's connection has left the registry, though its serial stays in the map.
    // Loops over the serials therefore test the result before using it.
    Device *device(const QString &name) const { return registry->device(serials.value(name)); }
    // Null when no wall is open or no tile has this unit's serial. Look the tile up again after a
    // wall was closed and reopened, because the new wall has its own tiles.
    WallTile *tile(const QString &name) const;
    // Shows the wall and waits until every open unit's tile has shown pictures.
    bool showWallLive(QString *seen);
    // A point of a tile's picture, given as fractions of its size, in tile coordinates.
    QPoint tilePoint(const QString &name, double fx, double fy) const;
    // The touch the unit `name` receives for a point of origin's picture.
    QString touchLine(int action, const QString &origin, const QPoint &at, const QString &name, int buttons) const;
    // Maps a point of one tile's picture to the same relative place on the screen of another unit,
    // or of the same one.
    QPoint framePoint(const QString &origin, const QPoint &at, const QString &name) const;
    // What each open unit received since the last call, up to a marker sent to each alone.
    QMap<QString, QStringList> received();

    // Grows with each openUnits() call and keeps units that have ended, so an entry does not mean
    // that the unit is still connected.
    QMap<QString, QString> serials; // name -> serial
    // How many lines of each unit's control log received() has already handed out, the markers
    // included. A missing entry counts as 0.
    QMap<QString, int> seenLines;
};

// QtTest uses one object for all tests and rows. Counts left from the previous row would make
// received() skip the first lines of a new log.
void TestWall::init()
{
    ConnectionTest::init();
    serials.clear();
    seenLines.clear();
}

// The wait matters: close() alone does not mean the window is destroyed, and a wall still there
// would see its units end during the base class's cleanup.
void TestWall::closeConnections()
{
    if (WallWindow *wall = WallWindow::current()) {
        wall->close();
        QTRY_VERIFY(!WallWindow::current());
    }
    ConnectionTest::closeConnections();
}

// Stops at the first unit that shows no pictures and puts its name before the reason. On success
// the result is that of the last unit opened. A later call adds to the units already open.
PictureWait TestWall::openUnits(const QStringList &names, const QMap<QString, QJsonObject> &extra)
{
    PictureWait opened;
    for (const QString &name : names) {
        const QSize screen = screenOf(name);
        QJsonObject glasses{{"name", name}, {"width", screen.width()}, {"height", screen.height()}};
        const QJsonObject more = extra.value(name);
        // insert() replaces an existing key, so the extra settings can override the name or the
        // size as well as add new ones.
        for (auto it = more.begin(); it != more.end(); ++it) {
            glasses.insert(it.key(), it.value());
        }
        serials.insert(name, sim->addUsbUnit(name, name, glasses));
        Device::DeviceParams params;
        params.serial = serials.value(name);
        params.deviceLabel = name; // as the device list names it
        // The longer side is the limit, so the picture arrives unscaled: 800 for a 480x800 unit.
        // Both the frame size check in showWallLive() and the mapping in framePoint() count on
        // frame and screen being the same size.
        params.mirroring.maxSize = static_cast<quint16>(qMax(screen.width(), screen.height()));
        WindowWanted wanted;
        wanted.size = screen;
        opened = openUnit(params, wanted);
        if (!opened) {
            opened.seen = name + ": " + opened.seen;
            return opened;
        }
    }
    return opened;
}

// Matches by serial, not by the name shown in the tile.
WallTile *TestWall::tile(const QString &name) const
{
    WallWindow *wall = WallWindow::current();
    if (!wall) {
        return nullptr;
    }
    for (WallTile *candidate : wall->tiles()) {
        if (candidate->serial() == serials.value(name)) {
            return candidate;
        }
    }
    return nullptr;
}

// Polls for up to 15 s. A unit is ready when its tile has shown at least one picture and the frame
// has the size of its screen. After a failure, seen names what was missing in the last round; on
// success it may still hold the text of an earlier round, so use it only when the result is false.
bool TestWall::showWallLive(QString *seen)
{
    WallWindow *wall = WallWindow::showWall();
    // A set size, so that the tiles have room whatever geometry an earlier wall left in the
    // settings.
    wall->resize(1200, 800);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        QStringList missing;
        for (auto it = serials.begin(); it != serials.end(); ++it) {
            // A unit that has ended is not waited for, otherwise the loop could only run into its
            // time limit.
            if (!registry->device(it.value())) {
                continue;
            }
            WallTile *shown = tile(it.key());
            if (!shown) {
                missing << it.key() + ": no tile";
            } else if (shown->shownPictures() == 0 || shown->frameSize() != screenOf(it.key())) {
                missing << QString("%1: %2 pictures, frame %3x%4, \"%5\"")
                               .arg(it.key())
                               .arg(shown->shownPictures())
                               .arg(shown->frameSize().width())
                               .arg(shown->frameSize().height())
                               .arg(shown->stateText());
            }
        }
        if (missing.isEmpty()) {
            return true;
        }
        *seen = missing.join("; ");
        // Runs the event loop. Without it no picture would reach the tiles while this loop waits.
        QTest::qWait(20);
    }
    return false;
}

// Only the size of the picture is used, not its offset, so this relies on the picture starting at
// the tile's top left corner. With a picture 400 wide, fx 0.25 gives x = 100. Keep the fractions
// below 1: at 1.0 the point lies one pixel past the edge. The tile must exist.
QPoint TestWall::tilePoint(const QString &name, double fx, double fy) const
{
    const QSize size = tile(name)->pictureRect().size();
    return QPoint(qRound(size.width() * fx), qRound(size.height() * fy));
}

// Scales each axis on its own, in floating point, and rounds at the end. Example: a click at (72,
// 280) in UNIT_C's picture of 240x400 lies at 0.3 and 0.7 of it; on UNIT_A's 1280x720 screen that
// is x = 1280 * 72 / 240 = 384 and y = 720 * 280 / 400 = 504.
QPoint TestWall::framePoint(const QString &origin, const QPoint &at, const QString &name) const
{
    const QSize show = tile(origin)->pictureRect().size();
    const QSize frame = screenOf(name);
    return QPointF(double(frame.width()) * at.x() / show.width(), double(frame.height()) * at.y() / show.height())
        .toPoint();
}

// The w and h fields are those of the receiving unit, not of the tile clicked, so one click on a
// selection gives different lines for each unit. The buttons value is the state after the event: 1
// while the left button is held, 0 on release.
QString TestWall::touchLine(int action, const QString &origin, const QPoint &at, const QString &name, int buttons) const
{
    const QPoint p = framePoint(origin, at, name);
    const QSize frame = screenOf(name);
    return QString("touch action=%1 pointer=-1 x=%2 y=%3 w=%4 h=%5 pressure=65535 buttons=%6")
        .arg(action)
        .arg(p.x())
        .arg(p.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(buttons);
}

// The marker is sent after the input under test, so once it ends the log, everything before it has
// arrived. Example: 2 lines read earlier, then a tap (2 lines) and the marker (2 lines) make 6;
// the tap is returned and the count moves to 6. Units that have ended have no entry, so an
// expected map must leave them out too.
QMap<QString, QStringList> TestWall::received()
{
    // Straight to each unit's own Controller, past the wall.
    for (auto it = serials.begin(); it != serials.end(); ++it) {
        if (Device *open = registry->device(it.value())) {
            // All markers go out before the first wait, so the units handle them side by side
            // instead of one after another.
            open->controller()->sendKeyClick(markerKeycode);
        }
    }
    QMap<QString, QStringList> result;
    for (auto it = serials.begin(); it != serials.end(); ++it) {
        if (!registry->device(it.value())) {
            continue;
        }
        const QStringList marker = keyPair(markerKeycode);
        QStringList lines;
        QElapsedTimer timer;
        timer.start();
        bool found = false;
        while (!found && timer.elapsed() < 5000) {
            const QStringList all = sim->controlLog(it.value());
            lines = all.mid(seenLines.value(it.key()));
            // The marker must be the very last pair. Half of it, a key down without its key up, is
            // not enough, so the next call never begins with a leftover line.
            found = lines.size() >= 2 && lines.mid(lines.size() - 2) == marker;
            if (found) {
                // Moves past the marker as well, and only when it was found.
                seenLines[it.key()] = all.size();
                lines = lines.mid(0, lines.size() - 2);
            } else {
                QTest::qWait(10);
            }
        }
        // After 5 s without a marker the unit gets a text no expected list contains, so a silent
        // unit cannot pass for one that rightly received nothing.
        result.insert(it.key(), found ? lines : QStringList{"(no marker)"});
    }
    return result;
}

// Follows one wall through its life: opened from a menu, joined by a third unit, watched for a
// second, one tile shrunk and grown, then closed and reopened twice to check what is remembered.
void TestWall::tilesShowEveryUnitLive()
{
    QVERIFY_SEEN(openUnits({"UNIT_A", "UNIT_B"}));
    // From a device window's View menu.
    QAction *wallAction = nullptr;
    for (QAction *action : DeviceSession::windowOf(device("UNIT_B"))->findChildren<QAction *>()) {
        if (action->text() == "&Wall") {
            wallAction = action;
        }
    }
    QVERIFY(wallAction);
    QCOMPARE(wallAction->shortcut(), QKeySequence("Ctrl+Shift+W"));
    wallAction->trigger();
    QVERIFY(WallWindow::current() && WallWindow::current()->isVisible());
    QString seen;
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    QCOMPARE(WallWindow::current()->tiles().size(), 2);
    // A unit opened later joins the wall.
    QVERIFY_SEEN(openUnits({"UNIT_C"}));
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    WallWindow *wall = WallWindow::current();
    QCOMPARE(wall->tiles().size(), 3);

    // The device windows' own views go on taking every picture beside the tiles (they may be
    // covered by other windows here, which keeps them from drawing).
    QMap<QString, quint64> shownBefore;
    QMap<QString, quint64> tileShownBefore;
    for (const Unit &unit : units) {
        const VideoStats stats = device(unit.name)->videoStats();
        // Shown and skipped are added because a covered window skips pictures it would otherwise
        // paint; the sum grows either way as long as its view takes them.
        shownBefore.insert(unit.name, stats.shown + stats.skipped);
        tileShownBefore.insert(unit.name, tile(unit.name)->shownPictures());
    }
    // The counts are compared after one second. More than 5 new pictures is a low bar that a slow
    // machine can still meet, while a stopped view stays at its old count.
    QTest::qWait(1000);
    QList<QRect> places;
    for (const Unit &unit : units) {
        WallTile *shown = tile(unit.name);
        const VideoStats stats = device(unit.name)->videoStats();
        QVERIFY2(stats.shown + stats.skipped > shownBefore.value(unit.name) + 5,
                 qPrintable(unit.name + ": the device window's view stopped taking pictures"));
        // The buffer's counts stay the window view's: each decoded picture is counted once, shown
        // or skipped (the newest may wait for its paint), and the tile counts none there.
        QVERIFY2(stats.decoded - stats.shown - stats.skipped <= 2,
                 qPrintable(QString("%1: decoded %2, shown %3, skipped %4")
                                .arg(unit.name)
                                .arg(stats.decoded)
                                .arg(stats.shown)
                                .arg(stats.skipped)));
        QVERIFY2(shown->shownPictures() > tileShownBefore.value(unit.name) + 5,
                 qPrintable(unit.name + ": the tile stopped"));
        QCOMPARE(shown->stateText(), QString("Live"));
        QCOMPARE(shown->unitName(), unit.name);
        // Its unit's aspect ratio, to a pixel.
        const QRect picture = shown->pictureRect();
        // The width that the unit's shape demands for the height found: a 480x800 unit shown 400
        // high must be 240 wide, give or take one pixel.
        const double width = double(picture.height()) * unit.screen.width() / unit.screen.height();
        QVERIFY2(qAbs(picture.width() - width) <= 1.0,
                 qPrintable(QString("%1: %2x%3").arg(unit.name).arg(picture.width()).arg(picture.height())));
        QVERIFY(shown->view()->isVisible());
        QVERIFY(wall->centralWidget()->rect().contains(shown->geometry()));
        // The list holds the tiles already visited, so each pair is compared once.
        for (const QRect &other : qAsConst(places)) {
            QVERIFY2(!other.intersects(shown->geometry()), qPrintable(unit.name + " overlaps another tile"));
        }
        places << shown->geometry();
    }

    // A tile too small to see takes no pictures, until it is large again.
    WallTile *small = tile("UNIT_B");
    // Both sides are put just under the minimum, past the wall's own layout. The place holds only
    // until the wall lays out its tiles again, which the resize below brings about.
    small->place(QRect(small->x(), small->y(), WallTile::minimumPictureSide - 4, WallTile::minimumPictureSide - 10),
                 20);
    // Pictures already on their way may still be counted right after the change, so the count to
    // compare with is taken only after this pause.
    QTest::qWait(300);
    const quint64 smallShown = small->shownPictures();
    QTest::qWait(700);
    QCOMPARE(small->shownPictures(), smallShown);
    wall->resize(wall->size() + QSize(10, 10)); // laid out again
    QTRY_VERIFY(small->shownPictures() > smallShown + 5);

    // Closing the wall keeps the connections and remembers where it was.
    const QRect geometry = wall->geometry();
    wall->close();
    QTRY_VERIFY(!WallWindow::current());
    // Gives a connection that wrongly ended with the wall time to do so before the check below.
    QTest::qWait(200);
    for (const Unit &unit : units) {
        QVERIFY2(device(unit.name) && device(unit.name)->endReason() == Device::EndNone, qPrintable(unit.name));
    }
    QVERIFY(QSettings().contains("Wall/geometry"));
    WallWindow *again = WallWindow::showWall();
    // Only the size is compared, since a window manager may choose the position.
    QTRY_COMPARE(again->size(), geometry.size());
    QCOMPARE(again->tiles().size(), 3);
    // And its selection: B chosen first, then C; the keyboard goes to B again.
    QTest::mouseClick(tile("UNIT_B"), Qt::LeftButton, Qt::NoModifier, tilePoint("UNIT_B", 0.5, 0.5));
    QTest::mouseClick(tile("UNIT_C"), Qt::LeftButton, Qt::ControlModifier, tilePoint("UNIT_C", 0.5, 0.5));
    // A plain click on a tile that is already selected keeps the selection and only makes that
    // tile the current one. So the saved order stays B, C while the keyboard moves back from C to
    // B.
    QTest::mouseClick(tile("UNIT_B"), Qt::LeftButton, Qt::NoModifier, tilePoint("UNIT_B", 0.5, 0.5));
    again->close();
    QTRY_VERIFY(!WallWindow::current());
    QCOMPARE(QSettings().value("Wall/selection").toStringList(),
             (QStringList{serials.value("UNIT_B"), serials.value("UNIT_C")}));
    WallWindow *third = WallWindow::showWall();
    QTRY_COMPARE(third->tiles().size(), 3);
    // tile() is asked again here: these are the third wall's tiles, not the ones clicked before.
    QCOMPARE(third->selectedTiles(), (QList<WallTile *>{tile("UNIT_B"), tile("UNIT_C")}));
    QCOMPARE(third->currentTile(), tile("UNIT_B"));
}

// Each text is both the row's name and the key for a branch in the test below. A new row needs its
// own branch, or it would only check that no unit receives anything.
void TestWall::inputReachesTheRightUnit_data()
{
    QTest::addColumn<QString>("input");
    for (const char *input :
         {"click on landscape", "click on portrait", "drag on 4:3", "wheel on portrait", "key to the selected tile",
          "click on a selection of two", "click beside the selection", "Ctrl+click only selects",
          "Enter raises the window", "double-click raises the window", "composed text and copy to the selection"}) {
        QTest::newRow(input) << QString(input);
    }
}

// Each row does one kind of input on a wall of three and fills in what the units should have
// received. The one comparison at the end then also proves that the other units received nothing.
void TestWall::inputReachesTheRightUnit()
{
    QFETCH(QString, input);
    QVERIFY_SEEN(openUnits({"UNIT_A", "UNIT_B", "UNIT_C"}));
    QString seen;
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    // Confirms that opening units and showing the wall sends them nothing, and moves the read
    // position of each log to here.
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", {}}, {"UNIT_B", {}}, {"UNIT_C", {}}}));
    WallWindow *wall = WallWindow::current();

    const auto click = [this](const QString &name, const QPoint &at, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(tile(name), Qt::LeftButton, modifiers, at);
    };
    // The two lines of a click: down with the button held, up with none, at a point of the
    // origin's picture as the named unit sees it.
    const auto tap = [this](const QString &origin, const QPoint &at, const QString &name) {
        return QStringList{touchLine(0, origin, at, name, 1), touchLine(1, origin, at, name, 0)};
    };
    QMap<QString, QStringList> expected{{"UNIT_A", {}}, {"UNIT_B", {}}, {"UNIT_C", {}}};
    if (input == "click on landscape") {
        const QPoint at = tilePoint("UNIT_A", 0.25, 0.6);
        click("UNIT_A", at);
        expected["UNIT_A"] = tap("UNIT_A", at, "UNIT_A");
    } else if (input == "click on portrait") {
        const QPoint at = tilePoint("UNIT_C", 0.8, 0.1);
        click("UNIT_C", at);
        expected["UNIT_C"] = tap("UNIT_C", at, "UNIT_C");
    } else if (input == "drag on 4:3") {
        const QPoint at = tilePoint("UNIT_B", 0.2, 0.3);
        const QPoint to = tilePoint("UNIT_B", 0.7, 0.9);
        WallTile *target = tile("UNIT_B");
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, at);
        // Built by hand so that the event carries the left button as held, which is what makes a
        // move a drag. It must arrive as action 2 with buttons still 1.
        QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
        expected["UNIT_B"] =
            QStringList{touchLine(0, "UNIT_B", at, "UNIT_B", 1), touchLine(2, "UNIT_B", to, "UNIT_B", 1),
                        touchLine(1, "UNIT_B", to, "UNIT_B", 0)};
    } else if (input == "wheel on portrait") {
        const QPoint at = tilePoint("UNIT_C", 0.5, 0.75);
        // 120 is Qt's value for one notch of a usual mouse wheel. It is expected to reach the unit
        // as it is, in vscroll.
        QWheelEvent wheel(QPointF(at), QPointF(tile("UNIT_C")->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(tile("UNIT_C"), &wheel);
        const QPoint p = framePoint("UNIT_C", at, "UNIT_C");
        expected["UNIT_C"] << QString("scroll x=%1 y=%2 w=480 h=800 hscroll=0 vscroll=120").arg(p.x()).arg(p.y());
    } else if (input == "key to the selected tile") {
        const QPoint at = tilePoint("UNIT_B", 0.5, 0.5);
        // Selects the unit for the keyboard, since UNIT_A is selected at first. The click is also
        // delivered, so its tap comes before the key in the expected lines.
        click("UNIT_B", at);
        QCOMPARE(wall->currentTile(), tile("UNIT_B"));
        // Keys are sent to the wall's central widget and not to a tile; the wall decides by its
        // selection who gets them.
        QTest::keyClick(wall->centralWidget(), Qt::Key_A, Qt::ShiftModifier);
        expected["UNIT_B"] = tap("UNIT_B", at, "UNIT_B") + keyPair(29, 0x41);
    } else if (input == "click on a selection of two") {
        // Selected: A and C. A click on C reaches both, each at the same place of its picture.
        // The first tile is selected from the start.
        QCOMPARE(wall->selectedTiles(), (QList<WallTile *>{tile("UNIT_A")}));
        click("UNIT_B", tilePoint("UNIT_B", 0.5, 0.5), Qt::ControlModifier);
        click("UNIT_C", tilePoint("UNIT_C", 0.5, 0.5), Qt::ControlModifier);
        click("UNIT_B", tilePoint("UNIT_B", 0.5, 0.5), Qt::ControlModifier); // B leaves again
        QCOMPARE(wall->selectedTiles(), (QList<WallTile *>{tile("UNIT_A"), tile("UNIT_C")}));
        const QPoint at = tilePoint("UNIT_C", 0.3, 0.7);
        click("UNIT_C", at);
        expected["UNIT_C"] = tap("UNIT_C", at, "UNIT_C");
        // The point was clicked in C's picture but is scaled to A's screen: 0.3 and 0.7 of
        // 1280x720 is about (384, 504), where C itself gets about (144, 560).
        expected["UNIT_A"] = tap("UNIT_C", at, "UNIT_A");
        // Keys too, to every selected unit.
        QTest::keyClick(wall->centralWidget(), Qt::Key_B);
        expected["UNIT_C"] << keyPair(30);
        expected["UNIT_A"] << keyPair(30);
    } else if (input == "click beside the selection") {
        click("UNIT_C", tilePoint("UNIT_C", 0.5, 0.5), Qt::ControlModifier);
        QCOMPARE(wall->selectedTiles(), (QList<WallTile *>{tile("UNIT_A"), tile("UNIT_C")}));
        const QPoint at = tilePoint("UNIT_B", 0.9, 0.9);
        // Without Ctrl, a click on a tile outside the selection replaces the selection first, so A
        // and C get nothing although both were selected.
        click("UNIT_B", at);
        expected["UNIT_B"] = tap("UNIT_B", at, "UNIT_B");
        QCOMPARE(wall->selectedTiles(), (QList<WallTile *>{tile("UNIT_B")}));
    } else if (input == "Enter raises the window") {
        const QPoint at = tilePoint("UNIT_B", 0.5, 0.5);
        click("UNIT_B", at);
        // Created after the click, so that only a signal caused by Enter is counted.
        QSignalSpy raised(device("UNIT_B"), &Device::raiseRequested);
        QTest::keyClick(wall->centralWidget(), Qt::Key_Return);
        QCOMPARE(raised.count(), 1);
        expected["UNIT_B"] = tap("UNIT_B", at, "UNIT_B"); // Enter itself does not reach the unit
    } else if (input == "double-click raises the window") {
        // As Qt delivers one: press, release, press, double-click, release.
        const QPoint at = tilePoint("UNIT_C", 0.4, 0.4);
        WallTile *target = tile("UNIT_C");
        QSignalSpy raised(device("UNIT_C"), &Device::raiseRequested);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // The double-click event counts as a press: the button is down while it is delivered.
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
        QCOMPARE(raised.count(), 1);
        // Two whole taps from five events: both presses and both releases are passed on, while the
        // double-click event raises the window and adds no touch of its own.
        expected["UNIT_C"] = tap("UNIT_C", at, "UNIT_C") + tap("UNIT_C", at, "UNIT_C");
    } else if (input == "composed text and copy to the selection") {
        click("UNIT_C", tilePoint("UNIT_C", 0.5, 0.5), Qt::ControlModifier);
        QInputMethodEvent committed;
        // Composed text arrives as a commit string without any key event. The letter takes two
        // bytes in UTF-8, hence length=2 for one character in the log.
        committed.setCommitString(QString::fromUtf8("\u00e9"));
        QApplication::sendEvent(wall->centralWidget(), &committed);
        QTest::keyClick(wall->centralWidget(), Qt::Key_C, Qt::ControlModifier);
        const QStringList text{QString::fromUtf8("text length=2 text=\"\u00e9\"")};
        // Only the current unit's clipboard is fetched (C, the last one selected); the key
        // goes to both.
        expected["UNIT_A"] = text + keyPair(31, 0x1000);
        expected["UNIT_C"] = text + QStringList{"clipboard get"} + keyPair(31, 0x1000);
    } else if (input == "Ctrl+click only selects") {
        click("UNIT_B", tilePoint("UNIT_B", 0.5, 0.5), Qt::ControlModifier);
        QCOMPARE(wall->selectedTiles(), (QList<WallTile *>{tile("UNIT_A"), tile("UNIT_B")}));
        // Ctrl+click on a selected tile takes it out. UNIT_B alone is left, and the expected lists
        // stay empty because none of these clicks may reach a unit.
        click("UNIT_A", tilePoint("UNIT_A", 0.5, 0.5), Qt::ControlModifier);
        QCOMPARE(wall->selectedTiles(), (QList<WallTile *>{tile("UNIT_B")}));
        QCOMPARE(wall->currentTile(), tile("UNIT_B"));
    }
    // Compares the order of lines within each unit; the order between units is not looked at.
    QCOMPARE(received(), expected);
}

void TestWall::endShowsInItsTileWhileOthersGoOn_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("caption");
    QTest::newRow("its window closed") << "window"
                                       << "Ended: its window was closed.";
    // %1 is filled in by the test, because the unit's name is read from the open device.
    QTest::newRow("the unit stopped") << "unit"
                                      << "Ended: The connection to %1 ended. The server on the glasses stopped: "
                                         "it ended with exit code 0 without an error message.";
}

// In both rows the third unit ends while the first two are live. The tile must first say why, keep
// that text for a while, and then leave the wall without disturbing the others.
void TestWall::endShowsInItsTileWhileOthersGoOn()
{
    QFETCH(QString, how);
    QFETCH(QString, caption);
    MessageBoxWatcher boxes;
    QVERIFY_SEEN(openUnits({"UNIT_A", "UNIT_B"}));
    QString seen;
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    if (how == "window") {
        QVERIFY_SEEN(openUnits({"UNIT_C"}));
        QVERIFY2(showWallLive(&seen), qPrintable(seen));
        DeviceSession::windowOf(device("UNIT_C"))->close();
    } else {
        // It stops by itself after a few seconds of pictures.
        QVERIFY_SEEN(openUnits({"UNIT_C"}, {{"UNIT_C", QJsonObject{{"stopAfter", 120}}}}));
    }
    // A QPointer turns null when the tile is deleted, which is how the test sees the tile leave.
    // It is taken before the end, as tile() can no longer be relied on once the tile may be gone.
    QPointer<WallTile> ending = tile("UNIT_C");
    if (how == "unit") {
        // Read while the device is still registered. The other row's caption has no %1, and arg()
        // on such a text would print a warning.
        caption = caption.arg(device("UNIT_C")->unitName());
    }
    QVERIFY(ending);
    QTRY_VERIFY_WITH_TIMEOUT(ending->hasEnded(), 20000);
    QVERIFY2(ending->shownPictures() > 0, "the tile showed no picture before the end");
    QCOMPARE(ending->stateText(), QString("Ended"));
    QCOMPARE(ending->detailText(), caption);
    // The others go on.
    const quint64 before = tile("UNIT_A")->shownPictures() + tile("UNIT_B")->shownPictures();
    QTest::qWait(500);
    QVERIFY(tile("UNIT_A")->shownPictures() + tile("UNIT_B")->shownPictures() > before + 5);
    QCOMPARE(tile("UNIT_A")->stateText(), QString("Live"));
    // After a few seconds the tile leaves.
    QVERIFY(ending);
    // Half a second of the display time has already passed; the 3 s on top are slack for a slow
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(!ending, WallWindow::endShownMs + 3000);
    QCOMPARE(WallWindow::current()->tiles().size(), 2);
}

// Takes screenshots of all units, then of a selection, then into a folder that does not exist, and
// checks the summary, the tile texts and the files each time.
void TestWall::screenshotOfAllWritesOnePngPerUnit()
{
    MessageBoxWatcher boxes;
    QTemporaryDir folder;
    Config::instance().setScreenshotPath(folder.path());
    QVERIFY_SEEN(openUnits({"UNIT_A", "UNIT_B", "UNIT_C"}));
    QString seen;
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    WallWindow *wall = WallWindow::current();

    // The second argument chooses the units: false for all, true for the selected ones only. The
    // summary is read straight after, so the request must have its results when act() returns.
    wall->act(WallWindow::Screenshot, false);
    QCOMPARE(wall->summary(), QString("Screenshot: done on 3 of 3 units."));
    const QFileInfoList files = QDir(folder.path()).entryInfoList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    QList<QSize> sizes;
    for (const QFileInfo &file : files) {
        sizes << QImage(file.absoluteFilePath()).size();
    }
    for (const Unit &unit : units) {
        QVERIFY2(sizes.contains(unit.screen), qPrintable(unit.name + ": no screenshot of its size"));
        QCOMPARE(tile(unit.name)->detailText(), QString("Screenshot: done."));
    }

    // Of the selection only.
    QTest::mouseClick(tile("UNIT_C"), Qt::LeftButton, Qt::ControlModifier, tilePoint("UNIT_C", 0.5, 0.5));
    // Ctrl+click on C adds it and on A removes it, which leaves C alone. Plain clicks would have
    // been sent to the units as taps.
    QTest::mouseClick(tile("UNIT_A"), Qt::LeftButton, Qt::ControlModifier, tilePoint("UNIT_A", 0.5, 0.5));
    QCOMPARE(wall->selectedTiles().size(), 1); // A was the first tile, selected from the start
    wall->act(WallWindow::Screenshot, true);
    QCOMPARE(wall->summary(), QString("Screenshot: done on 1 of 1 units."));
    const QFileInfoList after = QDir(folder.path()).entryInfoList({"*.png"}, QDir::Files, QDir::Name);
    // The 3 files from before plus 1 new one: a later screenshot must not overwrite an earlier
    // one.
    QCOMPARE(after.size(), 4);

    // A folder that cannot be written: one line for all, each tile says it, and no box.
    Config::instance().setScreenshotPath(folder.path() + "/no-such-folder");
    wall->act(WallWindow::Screenshot, false);
    QVERIFY2(wall->summary().startsWith("Screenshot: done on 0 of 3 units; failed on UNIT_A (could not save "),
             qPrintable(wall->summary()));
    for (const Unit &unit : units) {
        QVERIFY2(wall->summary().contains(unit.name + " (could not save "), qPrintable(wall->summary()));
        QVERIFY2(tile(unit.name)->detailText().startsWith("Screenshot failed: could not save "),
                 qPrintable(tile(unit.name)->detailText()));
    }
    // A message box could open with a delay, so the event loop runs a little before the test
    // states that there was none.
    QTest::qWait(300);
    QCOMPARE(boxes.texts, QStringList());
}

// Checks group requests in the units' own logs, first for all and then for the selection, and
// recording by its visible state and its files.
void TestWall::requestsReachAllOrTheSelection()
{
    MessageBoxWatcher boxes;
    QTemporaryDir folder;
    Config::instance().setRecordPath(folder.path());
    QVERIFY_SEEN(openUnits({"UNIT_A", "UNIT_B", "UNIT_C"}));
    QString seen;
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    WallWindow *wall = WallWindow::current();
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", {}}, {"UNIT_B", {}}, {"UNIT_C", {}}}));

    wall->act(WallWindow::Home, false);
    wall->act(WallWindow::ScreenOff, false);
    // The summary speaks of the last request only; that Home was sent too is seen in the logs
    // below.
    QCOMPARE(wall->summary(), QString("Screen off: done on 3 of 3 units."));
    QStringList all = keyPair(3);
    all << "display power mode=0";
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", all}, {"UNIT_B", all}, {"UNIT_C", all}}));

    QTest::mouseClick(tile("UNIT_B"), Qt::LeftButton, Qt::ControlModifier, tilePoint("UNIT_B", 0.5, 0.5));
    QCOMPARE(wall->selectedTiles().size(), 2); // A from the start, and B
    wall->act(WallWindow::Back, true);
    wall->act(WallWindow::ScreenOn, true);
    const QStringList selected{keyLine(0, 4), keyLine(1, 4), "display power mode=2"};
    // UNIT_C must be in the map with an empty list: it is still connected, so received() reports
    // it.
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", selected}, {"UNIT_B", selected}, {"UNIT_C", {}}}));

    // Recording: the tiles and the windows show it; stopping saves a file per unit, no box.
    wall->act(WallWindow::StartRecording, false);
    QCOMPARE(wall->summary(), QString("Record: done on 3 of 3 units."));
    for (const Unit &unit : units) {
        QVERIFY(DeviceSession::windowOf(device(unit.name))->isRecording());
        // Retried because the text follows the recording with some delay. The prefix fits the
        // first ten seconds, 00:00 to 00:09.
        QTRY_VERIFY2(tile(unit.name)->stateText().startsWith("Live, recording 00:0"),
                     qPrintable(tile(unit.name)->stateText()));
    }
    QTest::qWait(1500);
    wall->act(WallWindow::StopRecording, false);
    QCOMPARE(wall->summary(), QString("Stop recording: done on 3 of 3 units."));
    for (const Unit &unit : units) {
        QVERIFY(!DeviceSession::windowOf(device(unit.name))->isRecording());
    }
    const QFileInfoList files = QDir(folder.path()).entryInfoList({"*.mp4"}, QDir::Files);
    QCOMPARE(files.size(), 3);
    for (const QFileInfo &file : files) {
        // A file of a few bytes would mean that a container was created but no pictures were
        // written.
        QVERIFY2(file.size() > 1000, qPrintable(file.fileName()));
    }
    QTest::qWait(300);
    QCOMPARE(boxes.texts, QStringList());
}

// Four units at once, two landscape and two portrait, through the whole wall: live tiles, a
// click in each tile reaching that unit alone at that point of its screen, a screenshot and
// a 5 s recording of every unit, then one unit's glasses killed: its tile tells the end while
// the other three go on, still taking clicks.
void TestWall::fourUnitsFromClickToRecordingToAnEnd()
{
    MessageBoxWatcher boxes;
    QTemporaryDir shots;
    QTemporaryDir recordings;
    Config::instance().setScreenshotPath(shots.path());
    Config::instance().setRecordPath(recordings.path());
    const QStringList four{"UNIT_A", "UNIT_B", "UNIT_C", "UNIT_D"};
    QVERIFY_SEEN(openUnits(four));
    QString seen;
    QVERIFY2(showWallLive(&seen), qPrintable(seen));
    WallWindow *wall = WallWindow::current();
    QCOMPARE(wall->tiles().size(), 4);
    QMap<QString, QStringList> nothing;
    for (const QString &name : four) {
        nothing.insert(name, {});
    }
    QCOMPARE(received(), nothing);

    // Where each click lands on its unit's screen; the click is made at that place of its
    // tile. What arrives must be a tap there, within what one pixel of the tile covers.
    struct Click {
        QString unit;
        QPoint onScreen;
    };
    // As fractions of the screens these are (0.1, 0.2), (0.9, 0.75), (0.3, 0.95) and (0.6, 0.05):
    // a different place for each unit, so a click mapped with another unit's size or with swapped
    // axes lands visibly elsewhere.
    const QList<Click> clicks{{"UNIT_A", QPoint(128, 144)},
                              {"UNIT_B", QPoint(576, 360)},
                              {"UNIT_C", QPoint(144, 760)},
                              {"UNIT_D", QPoint(216, 32)}};
    // Takes the units that are still connected, because received() reports exactly those and the
    // maps must have the same keys. Each plain click also moves the selection to its tile, so only
    // that unit may receive it.
    const auto clickEach = [&](const QStringList &which) {
        for (const Click &click : clicks) {
            if (!which.contains(click.unit)) {
                continue;
            }
            const QSize screen = screenOf(click.unit);
            const QPoint at = tilePoint(click.unit, double(click.onScreen.x()) / screen.width(),
                                        double(click.onScreen.y()) / screen.height());
            QTest::mouseClick(tile(click.unit), Qt::LeftButton, Qt::NoModifier, at);
            QMap<QString, QStringList> expected;
            for (const QString &name : which) {
                expected.insert(name, {});
            }
            expected[click.unit] =
                QStringList{touchLine(0, click.unit, at, click.unit, 1), touchLine(1, click.unit, at, click.unit, 0)};
            const QMap<QString, QStringList> got = received();
            QCOMPARE(got, expected);
            const QPoint landed = framePoint(click.unit, at, click.unit);
            const double pixel = double(screen.width()) / tile(click.unit)->pictureRect().width();
            // One tile pixel covers several screen pixels, and both axes add up in the Manhattan
            // length. Example for UNIT_A in a picture 455 wide: 0.1 of it is 45.5, clicked at 46,
            // which lands at x = 129 instead of 128. A pixel covers 2.8 there, so up to 2 * 3.8 =
            // 7.6 is allowed.
            QVERIFY2((landed - click.onScreen).manhattanLength() <= 2 * (pixel + 1),
                     qPrintable(QString("%1: a click for %2,%3 landed at %4,%5")
                                    .arg(click.unit)
                                    .arg(click.onScreen.x())
                                    .arg(click.onScreen.y())
                                    .arg(landed.x())
                                    .arg(landed.y())));
        }
    };
    clickEach(four);

    // Screenshot of all: one PNG per unit, each its unit's full size.
    wall->act(WallWindow::Screenshot, false);
    QCOMPARE(wall->summary(), QString("Screenshot: done on 4 of 4 units."));
    QList<QSize> shotSizes;
    for (const QFileInfo &file : QDir(shots.path()).entryInfoList({"*.png"}, QDir::Files)) {
        shotSizes << QImage(file.absoluteFilePath()).size();
    }
    QCOMPARE(shotSizes.size(), 4);
    for (const QString &name : four) {
        // Removing each match makes sure that one file cannot count for two units.
        QVERIFY2(shotSizes.removeOne(screenOf(name)), qPrintable(name + ": no screenshot of its size"));
    }

    // Record all for 5 s, then stop: four files, each of its unit's size, each playing 5 s or
    // more (a recording begins at the last key picture before the press).
    QMap<QString, QString> savedFiles;
    for (const QString &name : four) {
        // Connected before recording starts, so no signal is missed. The name is copied into each
        // lambda, and the map keeps one path per unit, so four entries mean that all four have
        // reported.
        connect(device(name), &Device::recordingSaved, this,
                [&savedFiles, name](const QString &path) { savedFiles.insert(name, path); });
    }
    QElapsedTimer recordingClock;
    recordingClock.start();
    wall->act(WallWindow::StartRecording, false);
    QCOMPARE(wall->summary(), QString("Record: done on 4 of 4 units."));
    // The clock started before the request, so the time it took is part of the 5.2 s: after 300 ms
    // of starting, the wait is 4.9 s.
    QTest::qWait(int(5200 - recordingClock.elapsed()));
    wall->act(WallWindow::StopRecording, false);
    QCOMPARE(wall->summary(), QString("Stop recording: done on 4 of 4 units."));
    // The files are only probed once each unit has reported its recording as saved, which may come
    // after act() has returned.
    QTRY_COMPARE_WITH_TIMEOUT(savedFiles.size(), 4, 15000);
    QCOMPARE(QDir(recordings.path()).entryList({"*.mp4"}, QDir::Files).size(), 4);
    for (const QString &name : four) {
        QString error;
        const QJsonObject probe = RecordingProbe::ffprobe(savedFiles.value(name), &error);
        QVERIFY2(error.isEmpty(), qPrintable(name + ": " + error));
        // ffprobe gives the duration as a string in its JSON, so it is read as text and then
        // converted. A missing field becomes 0 and fails the check below.
        const double seconds = probe.value("format").toObject().value("duration").toString().toDouble();
        QVERIFY2(seconds >= 5.0, qPrintable(QString("%1: plays for %2 s").arg(name).arg(seconds)));
        const QJsonObject stream = probe.value("streams").toArray().first().toObject();
        QCOMPARE(QSize(stream.value("width").toInt(), stream.value("height").toInt()), screenOf(name));
    }
    QCOMPARE(boxes.texts, QStringList());

    // One unit's glasses die: its tile says so, the other three go on.
    const qint64 pid = sim->glassesPid(serials.value("UNIT_D"));
    // Makes sure that the process is still running, so that the end seen afterwards comes from the
    // kill.
    QVERIFY(SimulatedAdb::processAlive(pid));
    QPointer<WallTile> ending = tile("UNIT_D");
    QVERIFY(ending);
    // SIGKILL cannot be caught, so the process has no chance to report its end or to close
    // anything in order.
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ending && ending->hasEnded(), 15000);
    QCOMPARE(ending->stateText(), QString("Ended"));
    // Why, as the device window tells it: the server's end by the signal (128 + 9).
    QVERIFY2(ending->detailText().startsWith("Ended: The connection to UNIT_D") &&
                 ending->detailText().endsWith("The server on the glasses stopped: it ended with exit code 137 "
                                               "without an error message."),
             qPrintable(ending->detailText()));
    // Needed before the last clicks: while UNIT_D is still registered, received() would send it a
    // marker and list it, and the map of three would not match.
    QTRY_VERIFY_WITH_TIMEOUT(!device("UNIT_D"), 10000);
    const QStringList three{"UNIT_A", "UNIT_B", "UNIT_C"};
    QMap<QString, quint64> before;
    for (const QString &name : three) {
        before.insert(name, tile(name)->shownPictures());
    }
    QTest::qWait(1000);
    // Each tile is checked on its own, so one that stands still cannot hide behind the others.
    for (const QString &name : three) {
        QVERIFY2(tile(name)->shownPictures() > before.value(name) + 5, qPrintable(name + ": the tile stopped"));
        QCOMPARE(tile(name)->stateText(), QString("Live"));
    }
    // UNIT_D was the last one clicked and so the selected tile when it ended. The wall must take
    // new clicks all the same.
    clickEach(three);
}

TESKRA_TEST_MAIN(TestWall)
#include "tst_wall.moc"
