/*
 * Checks the sizes, picture rectangles and positions that WindowSizing computes, without opening a
 * window. Each rule is a slot fed by a _data table or by a few direct comparisons, and they share
 * the extents() and work areas below. The expected numbers rest on those: the frame takes 2 by 25
 * and the controls 150 of the height, so changing a shared value means working the tables out
 * again.
 */
#include "devicewindow/windowsizing.h"

#include <QtTest>

// The device window's geometry rules as pure functions.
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
};

namespace {

// A title bar of 24 and 1-pixel borders; menu, tool bar and buttons 150 high, at least
// 180 wide.
WindowSizing::Extents extents()
{
    WindowSizing::Extents e;
    e.frame = QMargins(1, 24, 1, 1);
    e.controls = QSize(0, 150);
    e.controlsMinimum = QSize(180, 150);
    return e;
}

// Starts at y 30, not 0, so a position computed without that offset comes out wrong.
const QRect desktop(0, 30, 1920, 1010);    // a 1920x1080 screen with a 30 pixel panel and a 40 pixel dock
const QRect scaledDesktop(0, 0, 960, 540); // the same screen at scale 2, without panels
const QRect tinyDesktop(0, 0, 150, 100);

} // namespace

void TestWindowSizing::pictureRect_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<double>("scale");

    // The scale is the smaller of 1920/720 and 1000/1280, so 0.78125. The width of 562.5 rounds up
    // to 563, and the left bar is (1920 - 563) / 2 = 678, fraction dropped.
    QTest::newRow("portrait in a wide area: bars left and right")
        << QSize(1920, 1000) << QSize(720, 1280) << QRect(678, 0, 563, 1000) << 0.78125;
    QTest::newRow("landscape in a square area: bars above and below")
        << QSize(800, 800) << QSize(1280, 720) << QRect(0, 175, 800, 450) << 0.625;
    QTest::newRow("same shape: no bars") << QSize(640, 360) << QSize(1280, 720) << QRect(0, 0, 640, 360) << 0.5;
    QTest::newRow("empty area") << QSize(0, 100) << QSize(1280, 720) << QRect() << 0.0;
    QTest::newRow("picture size 0") << QSize(640, 360) << QSize(0, 0) << QRect() << 0.0;
    QTest::newRow("picture size 65535") << QSize(640, 360) << QSize(65535, 65535) << QRect() << 0.0;
    // The height would be about 0.04 and is held at 1, while the scale still reports the ratio of
    // the widths.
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
    // One-pixel heights are left out because holding them at 1 changes the shape: 16384:1 is shown
    // as 640:1. Elsewhere rounding may cost up to 1 percent, as in 563/1000 against 0.5625.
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
    // 835/1280 = 0.65234375 is the largest scale that fits. It gives 469.7 by 835, rounded to 470,
    // plus 150 for the controls. The next row uses this scale with the sides swapped.
    QTest::newRow("portrait taller than the screen fits its height")
        << QSize(720, 1280) << 1.0 << desktop << QSize(470, 985);
    QTest::newRow("rotated to landscape at the same scale")
        << QSize(1280, 720) << 0.65234375 << desktop << QSize(835, 620);
    QTest::newRow("8192 square scaled down") << QSize(8192, 8192) << 1.0 << desktop << QSize(835, 985);
    QTest::newRow("narrow picture: the controls set the width") << QSize(100, 400) << 1.0 << desktop << QSize(180, 550);
    QTest::newRow("picture size 65535: the controls alone") << QSize(65535, 65535) << 1.0 << desktop << QSize(180, 150);
    QTest::newRow("picture size 0: the controls alone") << QSize(0, 0) << 1.0 << desktop << QSize(180, 150);
    QTest::newRow("no scale: the controls alone") << QSize(640, 360) << 0.0 << desktop << QSize(180, 150);
    QTest::newRow("a line of a picture") << QSize(16384, 1) << 1.0 << desktop << QSize(1918, 151);
    // This work area leaves 958 by 365 for the picture. The height limits both rows: 365/1920
    // gives a width of 205, and 365/1080 one of 649.
    QTest::newRow("scale 2 screen, portrait 1080x1920") << QSize(1080, 1920) << 1.0 << scaledDesktop << QSize(205, 515);
    QTest::newRow("scale 2 screen, landscape 1920x1080")
        << QSize(1920, 1080) << 1.0 << scaledDesktop << QSize(649, 515);
    // 150 by 100 less the frame is 148 by 75, and this limit wins over the controls' minimum of
    // 180 by 150.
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
    // initialSize() must agree with scale 1, also for the rows with unusable picture sizes. The
    // exact comparison works because the rows pass the literal 1.0.
    if (scale == 1.0) {
        QCOMPARE(WindowSizing::initialSize(picture, workArea, extents()), expected);
    }
}

void TestWindowSizing::actualSizeDividesByTheRatio()
{
    // One screen pixel per unit pixel: on a scale 2 screen half the logical size.
    QCOMPARE(WindowSizing::actualSize(QSize(640, 360), 2.0, desktop, extents()), QSize(320, 330));
    // Only the picture is divided by the ratio, not the controls: 360/2 + 150 gave 330 above, and
    // 360 + 150 gives 510 here. A ratio of 0 counts as 1.
    QCOMPARE(WindowSizing::actualSize(QSize(640, 360), 1.0, desktop, extents()), QSize(640, 510));
    QCOMPARE(WindowSizing::actualSize(QSize(640, 360), 0.0, desktop, extents()), QSize(640, 510));
    // Where it does not fit, as large as fits.
    QCOMPARE(WindowSizing::actualSize(QSize(1080, 1920), 1.0, desktop, extents()), QSize(470, 985));
}

void TestWindowSizing::minimumSize_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QSize>("expected");

    // The controls take 150 of the 246, which leaves 96 for the picture.
    QTest::newRow("controls and a small picture") << desktop << QSize(180, 246);
    QTest::newRow("never beyond the work area") << tinyDesktop << QSize(148, 75);
}

void TestWindowSizing::minimumSize()
{
    QFETCH(QRect, workArea);
    QFETCH(QSize, expected);
    QCOMPARE(WindowSizing::minimumSize(workArea, extents()), expected);
}

void TestWindowSizing::positionInside_data()
{
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("expected");

    // The frame around a 400x300 client is 402x325.
    QTest::newRow("inside: centred there") << QPoint(960, 535) << QSize(400, 300) << QPoint(759, 373);
    // The limits are 1920 - 402 = 1518 and 30 + 1010 - 325 = 715, the work area's far edges less
    // the framed size.
    QTest::newRow("past the bottom right: pushed back") << QPoint(1900, 1030) << QSize(400, 300) << QPoint(1518, 715);
    QTest::newRow("above the panel: pushed below it") << QPoint(100, 0) << QSize(400, 300) << QPoint(0, 30);
    QTest::newRow("larger than the work area: title bar on the screen")
        << QPoint(960, 535) << QSize(2000, 1200) << QPoint(0, 30);
}

void TestWindowSizing::positionInside()
{
    QFETCH(QPoint, centre);
    QFETCH(QSize, client);
    QFETCH(QPoint, expected);
    QCOMPARE(WindowSizing::positionInside(centre, client, desktop, extents()), expected);
    // (960, 535) is the middle of the work area, so both functions must agree there. For 400x300
    // that is 960 - 201 = 759 and 535 - 162 = 373, half of 325 being rounded down.
    if (centre == QPoint(960, 535)) {
        QCOMPARE(WindowSizing::centredPosition(client, desktop, extents()), expected);
    }
}

// The tests handle only value types such as QSize and QRect, so they run without an application
// object.
QTEST_APPLESS_MAIN(TestWindowSizing)
#include "tst_windowsizing.moc"
