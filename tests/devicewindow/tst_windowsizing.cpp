/*
 * Checks the device window's geometry against tables of expected values and replays timed picture
 * sizes through a ResizePacer. The geometry tests share one set of Extents and three work areas,
 * so a change to either alters nearly all expected sizes and positions. Sizes passed around are
 * client sizes, with the controls inside them and the frame outside. In the pacing test the loop
 * plays the window: it offers sizes, takes what falls due and reports each applied size back,
 * because the pacer measures its interval from those reports.
 */
#include "devicewindow/resizepacer.h"
#include "devicewindow/windowsizing.h"

#include <QtTest>

// The device window's geometry rules as pure functions, and when it follows a new picture
// size.
class TestWindowSizing : public QObject
{
    Q_OBJECT

private slots:
    void pictureRect_data();
    void pictureRect();
    void sizeForScale_data();
    void sizeForScale();
    void actualSizeDividesByTheRatio();
    void minimumSize_data();
    void minimumSize();
    void positionInside_data();
    void positionInside();
    void resizePacing_data();
    void resizePacing();
};

namespace {

// A title bar of 24 and 1-pixel borders; menu, tool bar and buttons 150 high, at least
// 180 wide.
WindowSizing::Extents extents()
{
    // The frame adds 1 + 1 = 2 pixels to a client's width and 24 + 1 = 25 to its height. The
    // controls' width is 0 because they take no room beside the picture; only their minimum of 180
    // can widen the window.
    WindowSizing::Extents e;
    e.frame = QMargins(1, 24, 1, 1);
    e.controls = QSize(0, 150);
    e.controlsMinimum = QSize(180, 150);
    return e;
}

// The area runs from y = 30 up to, but not including, y = 1040. The offset from 0 matters: it
// shows whether positions are reckoned from the work area or from the screen's corner.
const QRect desktop(0, 30, 1920, 1010);    // a 1920x1080 screen with a 30 pixel panel and a 40 pixel dock
const QRect scaledDesktop(0, 0, 960, 540); // the same screen at scale 2, without panels
const QRect tinyDesktop(0, 0, 150, 100);

} // namespace

// The smaller of the two side ratios is the scale. For 720x1280 in 1920x1000 that is 1000 / 1280 =
// 0.78125; the width 562.5 rounds to 563, and the left bar is (1920 - 563) / 2, cut to 678.
void TestWindowSizing::pictureRect_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<double>("scale");

    QTest::newRow("portrait in a wide area: bars left and right")
        << QSize(1920, 1000) << QSize(720, 1280) << QRect(678, 0, 563, 1000) << 0.78125;
    QTest::newRow("landscape in a square area: bars above and below")
        << QSize(800, 800) << QSize(1280, 720) << QRect(0, 175, 800, 450) << 0.625;
    QTest::newRow("same shape: no bars") << QSize(640, 360) << QSize(1280, 720) << QRect(0, 0, 640, 360) << 0.5;
    QTest::newRow("empty area") << QSize(0, 100) << QSize(1280, 720) << QRect() << 0.0;
    // Sizes that cannot be a picture yield an empty rectangle and scale 0, as an empty area does.
    // 65535 is turned down here while 16384 in the next row is accepted, so the limit lies between
    // them.
    QTest::newRow("picture size 0") << QSize(640, 360) << QSize(0, 0) << QRect() << 0.0;
    QTest::newRow("picture size 65535") << QSize(640, 360) << QSize(65535, 65535) << QRect() << 0.0;
    // The scaled height is 360 / 9216, about 0.04, and would round to 0 and make the picture
    // vanish. It is held at 1, and the upper bar is (360 - 1) / 2, cut to 179.
    QTest::newRow("a line of a picture stays one pixel high")
        << QSize(640, 360) << QSize(16384, 1) << QRect(0, 179, 640, 1) << 640.0 / 16384;
}

void TestWindowSizing::pictureRect()
{
    QFETCH(QSize, area);
    QFETCH(QSize, picture);
    QFETCH(QRect, expected);
    QFETCH(double, scale);

    const QRect shown = WindowSizing::pictureRect(area, picture);
    QCOMPARE(shown, expected);
    QCOMPARE(WindowSizing::shownScale(area, picture), scale);
    // An empty rectangle would divide by zero, and a picture one line high is deliberately
    // distorted by its one pixel minimum. Elsewhere rounding may shift the ratio slightly: 563 /
    // 1000 against 0.5625 is off by about 0.1 percent.
    if (!shown.isEmpty() && picture.height() > 1) {
        const double pictureRatio = double(picture.width()) / picture.height();
        const double shownRatio = double(shown.width()) / shown.height();
        QVERIFY2(qAbs(shownRatio / pictureRatio - 1.0) < 0.01, "the picture is stretched");
    }
}

void TestWindowSizing::sizeForScale_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QSize>("expected");

    // Room for the picture on the desktop: 1918 by 835 (frame and controls taken off).
    QTest::newRow("small picture at its size") << QSize(640, 360) << 1.0 << desktop << QSize(640, 510);
    QTest::newRow("doubled") << QSize(640, 360) << 2.0 << desktop << QSize(1280, 870);
    // The height limits it: 835 / 1280 = 0.65234375, so the width 469.7 becomes 470, and 835 + 150
    // for the controls gives 985.
    QTest::newRow("portrait taller than the screen fits its height")
        << QSize(720, 1280) << 1.0 << desktop << QSize(470, 985);
    // Uses the scale the row above ends up with. 1280 * 0.65234375 is 835 wide, and 470 + 150
    // gives 620 high, so a turn swaps the picture's sides without changing its scale.
    QTest::newRow("rotated to landscape at the same scale")
        << QSize(1280, 720) << 0.65234375 << desktop << QSize(835, 620);
    QTest::newRow("8192 square scaled down") << QSize(8192, 8192) << 1.0 << desktop << QSize(835, 985);
    QTest::newRow("narrow picture: the controls set the width") << QSize(100, 400) << 1.0 << desktop << QSize(180, 550);
    // With no usable picture or scale the result is the controls' minimum, not an empty size, so
    // the window can still be shown.
    QTest::newRow("picture size 65535: the controls alone") << QSize(65535, 65535) << 1.0 << desktop << QSize(180, 150);
    QTest::newRow("picture size 0: the controls alone") << QSize(0, 0) << 1.0 << desktop << QSize(180, 150);
    QTest::newRow("no scale: the controls alone") << QSize(640, 360) << 0.0 << desktop << QSize(180, 150);
    QTest::newRow("a line of a picture") << QSize(16384, 1) << 1.0 << desktop << QSize(1918, 151);
    // The room here is 958 by 540 - 25 - 150 = 365. The portrait gets 1080 * 365 / 1920 = 205 in
    // width, which is still above the controls' 180.
    QTest::newRow("scale 2 screen, portrait 1080x1920") << QSize(1080, 1920) << 1.0 << scaledDesktop << QSize(205, 515);
    QTest::newRow("scale 2 screen, landscape 1920x1080")
        << QSize(1920, 1080) << 1.0 << scaledDesktop << QSize(649, 515);
    // The work area wins over the controls' minimum: 150 - 2 = 148 and 100 - 25 = 75, although the
    // controls ask for 180x150.
    QTest::newRow("screen smaller than the controls") << QSize(640, 360) << 1.0 << tinyDesktop << QSize(148, 75);
}

void TestWindowSizing::sizeForScale()
{
    QFETCH(QSize, picture);
    QFETCH(double, scale);
    QFETCH(QRect, workArea);
    QFETCH(QSize, expected);

    const QSize client = WindowSizing::sizeForScale(picture, scale, workArea, extents());
    QCOMPARE(client, expected);
    // Whatever came in, the framed window fits the work area.
    QVERIFY(client.width() + 2 <= workArea.width() && client.height() + 25 <= workArea.height());
    // The initial size is the size for scale 1, so those rows serve both functions with the same
    // expected value.
    if (scale == 1.0) {
        QCOMPARE(WindowSizing::initialSize(picture, workArea, extents()), expected);
    }
}

void TestWindowSizing::actualSizeDividesByTheRatio()
{
    // One screen pixel per unit pixel: on a scale 2 screen half the logical size.
    QCOMPARE(WindowSizing::actualSize(QSize(640, 360), 2.0, desktop, extents()), QSize(320, 330));
    // A ratio of 0 in the line after this one counts as 1, so both calls expect the same size
    // instead of a division by zero.
    QCOMPARE(WindowSizing::actualSize(QSize(640, 360), 1.0, desktop, extents()), QSize(640, 510));
    QCOMPARE(WindowSizing::actualSize(QSize(640, 360), 0.0, desktop, extents()), QSize(640, 510));
    // Where it does not fit, as large as fits.
    QCOMPARE(WindowSizing::actualSize(QSize(1080, 1920), 1.0, desktop, extents()), QSize(470, 985));
}

void TestWindowSizing::minimumSize_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QSize>("expected");

    // The minimum leaves 246 - 150 = 96 pixels of height for the picture below or above the
    // controls.
    QTest::newRow("controls and a small picture") << desktop << QSize(180, 246);
    QTest::newRow("never beyond the work area") << tinyDesktop << QSize(148, 75);
}

void TestWindowSizing::minimumSize()
{
    QFETCH(QRect, workArea);
    QFETCH(QSize, expected);
    QCOMPARE(WindowSizing::minimumSize(workArea, extents()), expected);
}

// Expected values are the top left corner of the frame, not of the client. For the first row that
// is 960 - 201 = 759 and 535 - 162 = 373; the pushed back row ends at 1920 - 402 = 1518 and 1040 -
// 325 = 715.
void TestWindowSizing::positionInside_data()
{
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("expected");

    // The frame around a 400x300 client is 402x325.
    QTest::newRow("inside: centred there") << QPoint(960, 535) << QSize(400, 300) << QPoint(759, 373);
    QTest::newRow("past the bottom right: pushed back") << QPoint(1900, 1030) << QSize(400, 300) << QPoint(1518, 715);
    QTest::newRow("above the panel: pushed below it") << QPoint(100, 0) << QSize(400, 300) << QPoint(0, 30);
    // A frame that cannot fit is aligned to the top left corner of the area, which keeps the title
    // bar within reach and lets the bottom and right run over.
    QTest::newRow("larger than the work area: title bar on the screen")
        << QPoint(960, 535) << QSize(2000, 1200) << QPoint(0, 30);
}

void TestWindowSizing::positionInside()
{
    QFETCH(QPoint, centre);
    QFETCH(QSize, client);
    QFETCH(QPoint, expected);
    QCOMPARE(WindowSizing::positionInside(centre, client, desktop, extents()), expected);
    // This point is the middle of the desktop area, 1920 / 2 and 30 + 1010 / 2, so centring in the
    // area must give the same corner.
    if (centre == QPoint(960, 535)) {
        QCOMPARE(WindowSizing::centredPosition(client, desktop, extents()), expected);
    }
}

namespace {

// "T WxH, T WxH ...": times in ms and sizes.
QList<QPair<qint64, QSize>> timedSizes(const QString &text)
{
    QList<QPair<qint64, QSize>> list;
    for (const QString &item : text.split(',', Qt::SkipEmptyParts)) {
        // "200 960x720" splits at the blank and the x into 200, 960 and 720. A missing part reads
        // as 0 because value() returns an empty string past the end.
        const QStringList parts = item.trimmed().split(QRegularExpression("[ x]"));
        list.append({parts.value(0).toLongLong(), QSize(parts.value(1).toInt(), parts.value(2).toInt())});
    }
    return list;
}

// Comparing texts instead of lists makes a failed comparison print the whole sequence of times and
// sizes.
QString timedText(const QList<QPair<qint64, QSize>> &list)
{
    QStringList items;
    for (const auto &entry : list) {
        items << QString("%1 %2x%3").arg(entry.first).arg(entry.second.width()).arg(entry.second.height());
    }
    return items.join(", ");
}

} // namespace

// Picture sizes as they come (time, size) -> the sizes the window is sized for, and when;
// the window runs the pacer's timer as this loop does.
void TestWindowSizing::resizePacing_data()
{
    QTest::addColumn<QString>("pictures");
    QTest::addColumn<QString>("sized");

    QTest::newRow("first size at once") << "0 1280x720"
                                        << "0 1280x720";
    QTest::newRow("a change after more than a second: at once") << "0 1280x720, 1500 960x720"
                                                                << "0 1280x720, 1500 960x720";
    QTest::newRow("a change within the second waits for its end") << "0 1280x720, 300 960x720"
                                                                  << "0 1280x720, 1000 960x720";
    QTest::newRow("only the newest of several changes is followed")
        << "0 1280x720, 200 960x720, 400 1024x720, 600 800x720"
        << "0 1280x720, 1000 800x720";
    QTest::newRow("back to the window's size before the second is over: nothing")
        << "0 1280x720, 200 960x720, 400 1280x720"
        << "0 1280x720";
    // At 400 and 800 the size returns to the window's own 1280x720, so nothing is left waiting by
    // 1000. The size arriving then is followed because the second is over; the last one, at 2200,
    // waits until 2000 + 1000.
    QTest::newRow("a size every 200 ms: once a second")
        << "0 1280x720, 200 960x720, 400 1280x720, 600 960x720, 800 1280x720, 1000 960x720, 1200 1280x720, "
           "1400 960x720, 1600 1280x720, 1800 960x720, 2000 1280x720, 2200 960x720"
        << "0 1280x720, 1000 960x720, 2000 1280x720, 3000 960x720";
    QTest::newRow("a turn to portrait: at once") << "0 1280x720, 100 720x1280"
                                                 << "0 1280x720, 100 720x1280";
    QTest::newRow("a turn during a wait is followed at once and ends the wait")
        << "0 1280x720, 200 960x720, 500 720x1280"
        << "0 1280x720, 500 720x1280";
    QTest::newRow("a turn then a change of the portrait size: the interval counts from the turn")
        << "0 1280x720, 500 720x1280, 900 720x960"
        << "0 1280x720, 500 720x1280, 1500 720x960";
    // A square is neither landscape nor portrait, so leaving it does not skip the wait: the
    // portrait size of 300 is applied at 1000.
    QTest::newRow("square to landscape is no turn") << "0 720x720, 100 1280x720, 200 720x720, 300 720x1280"
                                                    << "0 720x720, 1000 720x1280";
}

void TestWindowSizing::resizePacing()
{
    QFETCH(QString, pictures);
    QFETCH(QString, sized);

    ResizePacer pacer;
    QList<QPair<qint64, QSize>> applied;
    // Plays the window's timer up to the given time. A size is recorded at its due time, not at
    // the time of the next picture, so a change at 300 shows up at 1000. An invalid size means
    // there is nothing to apply.
    const auto runTimerUntil = [&](qint64 time) {
        if (pacer.dueMs() >= 0 && pacer.dueMs() <= time) {
            const qint64 due = pacer.dueMs();
            const QSize size = pacer.takeDue();
            if (size.isValid()) {
                applied.append({due, size});
                pacer.sized(size, due);
            }
        }
    };
    for (const auto &picture : timedSizes(pictures)) {
        // The timer goes first, since a size due before this picture would otherwise be replaced
        // by it. When offer() returns true the size is to be applied now, and sized() must follow
        // so that the next interval starts there: a turn at 500 moves the next due time to 1500.
        runTimerUntil(picture.first);
        if (pacer.offer(picture.second, picture.first)) {
            applied.append(picture);
            pacer.sized(picture.second, picture.first);
        }
    }
    // No more pictures come, so whatever still waits is let through; afterwards -1 must say that
    // no timer is needed.
    runTimerUntil(std::numeric_limits<qint64>::max());
    QCOMPARE(timedText(applied), timedText(timedSizes(sized)));
    QCOMPARE(pacer.dueMs(), qint64(-1));
}

// No application object is created, which is enough as the tests use neither widgets nor real
// timers: all times are plain numbers.
QTEST_APPLESS_MAIN(TestWindowSizing)
#include "tst_windowsizing.moc"
