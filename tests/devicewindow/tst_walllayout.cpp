/*
 * Checks WallLayout::arrange against fixed expectations and against an independent search. Each
 * data row supplies pictures, a window size and gaps, and arrange() runs once per row. It first
 * checks the returned tiles one by one for common height, aspect, bounds and overlap. It then asks
 * anySplitFits whether the same pictures would also fit one pixel higher. Both the tile checks and
 * the search take their proportions from aspectOf, so they agree on unusable and extreme picture
 * sizes.
 */
#include "devicewindow/walllayout.h"

#include <QSet>
#include <QtTest>

#include <cmath>

// The wall's tile layout (a pure function): every tile keeps its unit's aspect ratio, the
// tiles stay inside the window without overlapping, and no larger tiles would fit.
class TestWallLayout : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with arrange() by the _data suffix, so the two must be renamed together.
    void arrange_data();
    void arrange();
};

namespace {
const QSize landscape(1280, 720);
const QSize portrait(720, 1280);
const QSize tallPortrait(1080, 1920);
const QSize wideLandscape(1920, 1080);

QList<QSize> repeated(const QSize &size, int count)
{
    QList<QSize> result;
    for (int i = 0; i < count; ++i) {
        result << size;
    }
    return result;
}

// Even positions take first, so an odd count holds one more of it: a count of 5 gives three of
// first and two of second.
QList<QSize> alternating(const QSize &first, const QSize &second, int count)
{
    QList<QSize> result;
    for (int i = 0; i < count; ++i) {
        result << (i % 2 ? second : first);
    }
    return result;
}

// A size with a side outside 1 to 16384 falls back to the default picture size, which also keeps a
// zero height out of the division. The result is then clamped at both ends, so a very flat or very
// narrow picture still gets a usable tile.
double aspectOf(const QSize &picture)
{
    const bool usable =
        picture.width() >= 1 && picture.height() >= 1 && picture.width() <= 16384 && picture.height() <= 16384;
    const QSize size = usable ? picture : QSize(WallLayout::defaultWidth, WallLayout::defaultHeight);
    return qBound(1.0 / WallLayout::maximumAspect, double(size.width()) / size.height(), WallLayout::maximumAspect);
}

// Whether tiles of this height fit with any split of the tiles (in order) into rows: worked
// out over every split, not the layout's own way, so that a larger height the layout missed
// is found.
bool anySplitFits(const QList<QSize> &pictures, int height, const QSize &area, int spacing, int caption)
{
    // Works through the tiles from the front: for each end, every possible last row start..end-1
    // is tried on top of the best result for the tiles before it. The value count + 1 stands for
    // "no split found".
    const int count = pictures.size();
    // fewest[i]: the fewest rows that hold the first i tiles.
    QVector<int> fewest(count + 1, count + 1);
    fewest[0] = 0;
    for (int end = 1; end <= count; ++end) {
        // Starting one gap below zero cancels the gap added with the first tile, so n tiles carry
        // n - 1 gaps.
        int width = -spacing;
        for (int start = end - 1; start >= 0; --start) {
            width += spacing + qMax(1, int(std::lround(aspectOf(pictures[start]) * height)));
            if (width > area.width()) {
                // Reaching further back only makes the row wider, so no earlier start can fit
                // either.
                break;
            }
            fewest[end] = qMin(fewest[end], fewest[start] + 1);
        }
    }
    const int rows = fewest[count];
    // A tile too wide for a row of its own leaves rows at count + 1, which fails the first test.
    // Captions count once per row and gaps only between rows: 2 * (516 + 20) + 8 = 1080 just fits,
    // while height 517 needs 1082.
    return rows <= count && rows * (height + caption) + (rows - 1) * spacing <= area.height();
}
} // namespace

void TestWallLayout::arrange_data()
{
    // Column names and types must match the QFETCH calls in arrange(), and the values in each row
    // follow this order.
    QTest::addColumn<QList<QSize>>("pictures");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("caption");
    QTest::addColumn<int>("height"); // of every tile; 0: nothing fits
    QTest::addColumn<int>("rows");

    const QSize fullHd(1920, 1080);
    QTest::newRow("1 landscape fills a landscape window") << repeated(landscape, 1) << fullHd << 0 << 0 << 1080 << 1;
    QTest::newRow("1 landscape in a portrait window")
        << repeated(landscape, 1) << QSize(600, 1000) << 0 << 0 << 337 << 1;
    QTest::newRow("1 portrait in a landscape window") << repeated(portrait, 1) << fullHd << 0 << 0 << 1080 << 1;
    QTest::newRow("2 landscape side by side") << repeated(landscape, 2) << fullHd << 0 << 0 << 540 << 1;
    QTest::newRow("2 landscape stacked in a tall window")
        << repeated(landscape, 2) << QSize(800, 1200) << 0 << 0 << 450 << 2;
    QTest::newRow("2 portrait side by side") << repeated(portrait, 2) << fullHd << 0 << 0 << 1080 << 1;
    QTest::newRow("4 landscape with spacing and captions") << repeated(landscape, 4) << fullHd << 8 << 20 << 516 << 2;
    QTest::newRow("4 mixed: two portrait then two landscape")
        << (repeated(portrait, 2) + repeated(landscape, 2)) << fullHd << 0 << 0 << 540 << 2;
    // Three rows would also allow 360 (3 * 360 = 1080), but two rows of at most three 640-wide
    // tiles reach the same height, so the row with fewer rows is expected.
    QTest::newRow("5 landscape") << repeated(landscape, 5) << fullHd << 0 << 0 << 360 << 2;
    QTest::newRow("5 mixed, portrait first")
        << alternating(tallPortrait, wideLandscape, 5) << fullHd << 0 << 0 << 540 << 2;
    // A height or rows of -1 skips the comparison with a fixed number; the geometry checks and the
    // search still apply.
    QTest::newRow("5 mixed in a portrait window")
        << alternating(portrait, landscape, 5) << QSize(1080, 1920) << 4 << 18 << -1 << -1;
    QTest::newRow("17 landscape 720p") << repeated(landscape, 17) << fullHd << 0 << 0 << 216 << 4;
    QTest::newRow("17 mixed with spacing and captions")
        << alternating(landscape, portrait, 17) << fullHd << 4 << 18 << -1 << -1;
    QTest::newRow("17 portrait") << repeated(portrait, 17) << fullHd << 4 << 18 << -1 << -1;
    QTest::newRow("17 in a small window")
        << alternating(portrait, landscape, 17) << QSize(160, 120) << 2 << 0 << -1 << -1;
    QTest::newRow("17 where even the caption does not fit")
        << repeated(landscape, 17) << QSize(300, 16) << 2 << 18 << 0 << 0;
    QTest::newRow("no units") << QList<QSize>() << fullHd << 0 << 0 << 0 << 0;
    QTest::newRow("empty window") << repeated(landscape, 2) << QSize(0, 0) << 0 << 0 << 0 << 0;
    QTest::newRow("unusable picture size is laid out as 16:9")
        << QList<QSize>{QSize(0, 0)} << fullHd << 0 << 0 << 1080 << 1;
    QTest::newRow("a line of a picture is laid out at the widest aspect")
        << QList<QSize>{QSize(10000, 10)} << fullHd << 0 << 0 << 240 << 1;
}

void TestWallLayout::arrange()
{
    QFETCH(QList<QSize>, pictures);
    QFETCH(QSize, area);
    QFETCH(int, spacing);
    QFETCH(int, caption);
    QFETCH(int, height);
    QFETCH(int, rows);

    const QList<QRect> tiles = WallLayout::arrange(pictures, area, spacing, caption);
    QCOMPARE(tiles.size(), pictures.size());
    // Tiles must still be returned one per picture, but empty. Returning here also keeps the empty
    // list of "no units" away from constFirst() below.
    if (height == 0) {
        for (const QRect &tile : tiles) {
            QVERIFY2(tile.isEmpty(),
                     qPrintable(QString("a tile where none fits: %1x%2").arg(tile.width()).arg(tile.height())));
        }
        return;
    }
    const int shown = tiles.constFirst().height();
    if (height > 0) {
        QCOMPARE(shown, height);
    }
    QSet<int> rowTops;
    for (int i = 0; i < tiles.size(); ++i) {
        const QRect &tile = tiles[i];
        const QString which =
            QString("tile %1 at %2,%3 %4x%5").arg(i).arg(tile.x()).arg(tile.y()).arg(tile.width()).arg(tile.height());
        QVERIFY2(tile.height() == shown, qPrintable(which + ": not the common height"));
        // The aspect ratio is kept to the nearest pixel of width.
        const double exactWidth = aspectOf(pictures[i]) * shown;
        // Rounding to a whole pixel moves the width by at most half a pixel; the exception is the
        // one-pixel minimum for very narrow tiles.
        QVERIFY2(std::abs(tile.width() - exactWidth) <= 0.5 || (tile.width() == 1 && exactWidth < 1),
                 qPrintable(which + QString(": aspect ratio not kept (width %1 wanted)").arg(exactWidth)));
        // The caption lies below the tile, so it must stay inside the window and clear of other
        // tiles too.
        const QRect cell = tile.adjusted(0, 0, 0, caption);
        QVERIFY2(QRect(QPoint(0, 0), area).contains(cell), qPrintable(which + ": outside the window"));
        for (int j = 0; j < i; ++j) {
            QVERIFY2(!tiles[j].adjusted(0, 0, 0, caption).intersects(cell),
                     qPrintable(which + QString(": overlaps tile %1").arg(j)));
        }
        // Tiles in one row share a top edge, so the number of distinct tops is the number of rows.
        rowTops.insert(tile.y());
    }
    if (rows > 0) {
        QCOMPARE(rowTops.size(), rows);
    }
    // The largest tiles that fit: one pixel higher fits no way of splitting the rows.
    QVERIFY2(!anySplitFits(pictures, shown + 1, area, spacing, caption),
             qPrintable(QString("tiles of height %1 would fit").arg(shown + 1)));
    // Guards the search itself: if it wrongly rejected every height, the check above would pass
    // for any layout.
    QVERIFY(anySplitFits(pictures, shown, area, spacing, caption));
}

QTEST_APPLESS_MAIN(TestWallLayout)
#include "tst_walllayout.moc"
