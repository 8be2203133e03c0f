/*
 * Tests the rectangle that MouseTap computes for the pointer and, on a running X server, that
 * X11MouseTap holds the pointer inside an area. pointerStaysInside() moves the pointer through the
 * XTest extension on an X connection of its own, so the X server handles the motion like input
 * from a device. It then compares the place where the pointer stopped with the edge it was driven
 * against.
 */
#include "common/testenvironment.h"
#include "control/mousetap.h"
#include "control/x11mousetap.h"

#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

class TestMouseTap : public QObject
{
    Q_OBJECT
private slots:
    void confinementRect_data();
    void confinementRect();
    void widgetRect();
    void nullWidgetDoesNothing();
    void pointerStaysInside_data();
    void pointerStaysInside();
};

void TestMouseTap::confinementRect_data()
{
    QTest::addColumn<int>("ratio");
    QTest::addColumn<QRect>("expected");
    // A QRect built from two points includes both corners, so 320 pixels from x = 100 end at 419.
    // At ratio 2 each corner is doubled as it stands: 419 becomes 838 and 379 becomes 758.
    QTest::newRow("ratio 1") << 1 << QRect(QPoint(100, 200), QPoint(419, 379));
    QTest::newRow("ratio 2") << 2 << QRect(QPoint(200, 400), QPoint(838, 758));
}

void TestMouseTap::confinementRect()
{
    QFETCH(int, ratio);
    QFETCH(QRect, expected);
    QCOMPARE(MouseTap::confinementRect(QPoint(100, 200), QSize(320, 180), ratio), expected);
}

void TestMouseTap::widgetRect()
{
    QWidget window;
    window.setGeometry(50, 60, 500, 400);
    auto *child = new QWidget(&window);
    child->setGeometry(10, 20, 320, 180);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint global = window.mapToGlobal(QPoint(10, 20));
    QCOMPARE(MouseTap::confinementRect(child), QRect(global, QSize(320, 180)));
}

void TestMouseTap::nullWidgetDoesNothing()
{
    X11MouseTap tap;
    tap.setConfined(nullptr, true);
    QVERIFY(!tap.isConfined());
    tap.setConfined(nullptr, false);
    QVERIFY(!tap.isConfined());
}

void TestMouseTap::pointerStaysInside_data()
{
    QTest::addColumn<QPoint>("motion");
    QTest::addColumn<QString>("edge");
    QTest::newRow("left") << QPoint(-400, 0) << "left";
    QTest::newRow("right") << QPoint(400, 0) << "right";
    QTest::newRow("up") << QPoint(0, -400) << "top";
    QTest::newRow("down") << QPoint(0, 400) << "bottom";
}

void TestMouseTap::pointerStaysInside()
{
    QFETCH(QPoint, motion);
    QFETCH(QString, edge);
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    int event = 0, error = 0, major = 0, minor = 0;
    QVERIFY(XTestQueryExtension(display, &event, &error, &major, &minor));
    auto pointer = [display]() {
        Window root, child;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return QPoint(rootX, rootY);
    };
    auto moveBy = [display](const QPoint &delta) {
        // In small steps, as a hand would.
        for (int step = 0; step < 20; ++step) {
            // The integer division needs motions that are multiples of 20: 400 gives 20 steps of
            // 20 pixels.
            XTestFakeRelativeMotionEvent(display, delta.x() / 20, delta.y() / 20, CurrentTime);
        }
        XSync(display, False);
    };
    const QRect area(300, 300, 320, 180);
    // The start is the centre, (459, 389). Moving 400 to the left would end at x = 59, so a
    // confined pointer has to stop at 300.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, area.center().x(), area.center().y());
    // Xlib buffers requests, and the tap is not given this connection; the sync puts the pointer
    // in place before confineTo() runs.
    XSync(display, False);

    X11MouseTap tap;
    tap.confineTo(area);
    QVERIFY(tap.isConfined());
    moveBy(motion);
    QTRY_VERIFY(area.contains(pointer()));
    const QPoint held = pointer();
    if (edge == "left") {
        QCOMPARE(held.x(), area.left());
    } else if (edge == "right") {
        QCOMPARE(held.x(), area.right());
    } else if (edge == "top") {
        QCOMPARE(held.y(), area.top());
    } else {
        QCOMPARE(held.y(), area.bottom());
    }

    // Released, the same motion leaves the area.
    tap.release();
    QVERIFY(!tap.isConfined());
    moveBy(motion);
    QTRY_VERIFY(!area.contains(pointer()));
    XCloseDisplay(display);
}

TESKRA_TEST_MAIN(TestMouseTap)
#include "tst_mousetap.moc"
