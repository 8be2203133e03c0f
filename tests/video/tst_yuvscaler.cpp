#include "common/testenvironment.h"
#include "video/planeresampler.h"
#include "video/yuvscaler.h"

#include <QImage>
#include <QTest>

#include <cstring>

#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

// The CPU drawing path's scaler on its own: halving by block means, and conversion of
// whole pictures to targets of every kind (exact halves, quarters, what is left after
// halving, odd sizes, enlarging), checked up to the last line and column.
class TestYuvScaler : public QObject
{
    Q_OBJECT

private slots:
    void halvesByBlockMeans_data();
    void halvesByBlockMeans();
    void convertsWholePicture_data();
    void convertsWholePicture();
    void convertsEveryLineOfLargeTargets_data();
    void convertsEveryLineOfLargeTargets();
    void convertsIntoOthersPixelsExactly_data();
    void convertsIntoOthersPixelsExactly();
    void drawsGridAtAnySize_data();
    void drawsGridAtAnySize();
    void resamplesBilinearly_data();
    void resamplesBilinearly();
};

namespace {
// A 4:2:0 picture in tightly packed planes, as a decoder could hand it over.
struct Picture {
    QSize size;
    std::vector<quint8> planes[3];
    quint32 lineSizes[3];

    explicit Picture(const QSize &pictureSize)
        : size(pictureSize)
    {
        for (int index = 0; index < 3; ++index) {
            const QSize planeSize = index == 0 ? size : QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
            lineSizes[index] = static_cast<quint32>(planeSize.width());
            planes[index].assign(static_cast<size_t>(planeSize.width()) * static_cast<size_t>(planeSize.height()), 0);
        }
    }
    quint8 &at(int index, int x, int y) { return planes[index][static_cast<size_t>(y) * lineSizes[index] + x]; }
    void storeInto(YuvScaler *scaler) const
    {
        const quint8 *const data[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        scaler->store(size, data, lineSizes);
    }
    // The picture as a counted frame whose lines are exactly the picture's width, so that
    // the last line ends where the picture does; the scaler then holds it.
    void holdInto(YuvScaler *scaler) const
    {
        AVFrame *frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = size.width();
        frame->height = size.height();
        QVERIFY(av_frame_get_buffer(frame, 1) == 0);
        for (int index = 0; index < 3; ++index) {
            const int rows = index == 0 ? size.height() : (size.height() + 1) / 2;
            for (int row = 0; row < rows; ++row) {
                std::memcpy(frame->data[index] + row * frame->linesize[index],
                            planes[index].data() + row * lineSizes[index], lineSizes[index]);
            }
        }
        scaler->hold(frame);
        av_frame_free(&frame); // the scaler keeps its own reference
    }
};

// Four flat quadrants of distinct colours; the split is on an even luma position, so each
// chroma sample belongs to one quadrant.
const int quadrantYuv[4][3] = {{200, 60, 180}, {80, 200, 90}, {150, 128, 128}, {40, 100, 220}};

int quadrantOf(const QSize &size, int x, int y)
{
    const int splitX = size.width() / 4 * 2;
    const int splitY = size.height() / 4 * 2;
    return (x < splitX ? 0 : 1) + (y < splitY ? 0 : 2);
}

Picture quadrants(const QSize &size)
{
    Picture picture(size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int *yuv = quadrantYuv[quadrantOf(size, x, y)];
            picture.at(0, x, y) = static_cast<quint8>(yuv[0]);
            if (x % 2 == 0 && y % 2 == 0) {
                picture.at(1, x / 2, y / 2) = static_cast<quint8>(yuv[1]);
                picture.at(2, x / 2, y / 2) = static_cast<quint8>(yuv[2]);
            }
        }
    }
    return picture;
}

// A grid of 3 x 2 flat cells of distinct colours; the edges lie on even positions, so each
// chroma sample belongs to one cell. Neighbours differ by 90 and more in luma, and no colour
// is clipped in RGB, so that the luma of a drawn pixel can be read back from its RGB.
const int gridYuv[6][3] = {{180, 100, 150}, {60, 150, 110},  {150, 110, 100},
                           {70, 160, 140},  {220, 120, 120}, {40, 120, 150}};

struct Grid {
    int columnEdges[2];
    int rowEdge;
    explicit Grid(const QSize &size)
        : columnEdges{size.width() / 6 * 2, size.width() * 2 / 3 / 2 * 2}
        , rowEdge(size.height() * 3 / 16 * 2)
    { }
    int cellOf(int x, int y) const
    {
        return (x < columnEdges[0] ? 0 : x < columnEdges[1] ? 1 : 2) + (y < rowEdge ? 0 : 3);
    }
};

Picture grid(const QSize &size)
{
    const Grid cells(size);
    Picture picture(size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int *yuv = gridYuv[cells.cellOf(x, y)];
            picture.at(0, x, y) = static_cast<quint8>(yuv[0]);
            if (x % 2 == 0 && y % 2 == 0) {
                picture.at(1, x / 2, y / 2) = static_cast<quint8>(yuv[1]);
                picture.at(2, x / 2, y / 2) = static_cast<quint8>(yuv[2]);
            }
        }
    }
    return picture;
}

// The luma that the shader's matrix turned into this colour.
double lumaOf(const QColor &colour)
{
    return 0.299 * colour.red() + 0.587 * colour.green() + 0.114 * colour.blue();
}

// The shader path's colour of a YUV value.
QColor shaderColour(const int yuv[3])
{
    const double y = yuv[0] / 255.0, u = yuv[1] / 255.0 - 0.5, v = yuv[2] / 255.0 - 0.5;
    auto channel = [](double value) { return qBound(0, qRound(value * 255.0), 255); };
    return QColor(channel(y + 1.13983 * v), channel(y - 0.39465 * u - 0.58060 * v), channel(y + 2.03211 * u));
}
} // namespace

void TestYuvScaler::halvesByBlockMeans_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("even, narrower than one vector block") << QSize(8, 4);
    QTest::newRow("even, several vector blocks") << QSize(100, 6);
    QTest::newRow("odd width and height") << QSize(37, 5);
    QTest::newRow("one column, one line") << QSize(1, 1);
}

// Every output sample is the mean of its 2x2 block (an odd last column or line is taken
// twice), within rounding, in all three planes.
void TestYuvScaler::halvesByBlockMeans()
{
    QFETCH(QSize, size);
    YuvScaler::Planes source;
    source.allocate(size);
    for (int index = 0; index < 3; ++index) {
        const QSize planeSize = index == 0 ? size : QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
        // The padding holds a value far from the picture's, so that reading it shows.
        source.data[index].fill(char(255));
        for (int y = 0; y < planeSize.height(); ++y) {
            for (int x = 0; x < planeSize.width(); ++x) {
                source.plane(index)[y * source.strides[index] + x] =
                    static_cast<quint8>((x * 7 + y * 13 + index * 5) % 97);
            }
        }
    }
    const YuvScaler::Planes original = source;
    YuvScaler::Planes half;
    YuvScaler::halve(source, &half);
    QCOMPARE(half.size, QSize((size.width() + 1) / 2, (size.height() + 1) / 2));

    QStringList failures;
    for (int index = 0; index < 3; ++index) {
        const QSize from = index == 0 ? size : QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
        const QSize to = index == 0 ? half.size : QSize((half.size.width() + 1) / 2, (half.size.height() + 1) / 2);
        auto in = [&](int x, int y) {
            return original.plane(
                index)[qMin(y, from.height() - 1) * original.strides[index] + qMin(x, from.width() - 1)];
        };
        for (int y = 0; y < to.height(); ++y) {
            for (int x = 0; x < to.width(); ++x) {
                const double mean =
                    (in(2 * x, 2 * y) + in(2 * x + 1, 2 * y) + in(2 * x, 2 * y + 1) + in(2 * x + 1, 2 * y + 1)) / 4.0;
                const int got = half.plane(index)[y * half.strides[index] + x];
                if (std::abs(got - mean) > 1.0) {
                    failures << QString("plane %1 (%2,%3): %4, mean %5").arg(index).arg(x).arg(y).arg(got).arg(mean);
                }
            }
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 10).join('\n')));
}

void TestYuvScaler::convertsWholePicture_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("held");
    const struct {
        const char *name;
        QSize picture, target;
    } cases[] = {
        {"same size", {640, 360}, {640, 360}},
        {"same size, odd", {641, 361}, {641, 361}},
        {"exact half", {1280, 720}, {640, 360}},
        {"half of odd", {1279, 719}, {640, 360}},
        {"exact quarter", {1280, 720}, {320, 180}},
        {"halved, then scaled", {1280, 720}, {427, 241}},
        {"scaled only, odd height", {1280, 720}, {1000, 563}},
        {"enlarged", {640, 360}, {1001, 563}},
        {"half in one direction only", {1280, 720}, {600, 700}},
    };
    for (const auto &row : cases) {
        QTest::addRow("%s, copied", row.name) << row.picture << row.target << false;
        QTest::addRow("%s, held frame", row.name) << row.picture << row.target << true;
    }
}

// The quadrants keep their colours (the shader's matrix) at their centres and at the four
// corners of the image: the last line and column come from the picture, not from padding.
void TestYuvScaler::convertsWholePicture()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, target);
    QFETCH(bool, held);
    YuvScaler scaler;
    if (held) {
        quadrants(picture).holdInto(&scaler);
    } else {
        quadrants(picture).storeInto(&scaler);
    }
    QCOMPARE(scaler.pictureSize(), picture);
    QImage image;
    QVERIFY(scaler.convert(target, &image));
    QCOMPARE(image.size(), target);

    const int w = target.width(), h = target.height();
    const QPoint probes[] = {{0, 0},         {w - 1, 0},         {0, h - 1},         {w - 1, h - 1},
                             {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    QStringList failures;
    for (const QPoint &p : probes) {
        const QPoint inPicture(p.x() * picture.width() / w, p.y() * picture.height() / h);
        const QColor expected = shaderColour(quadrantYuv[quadrantOf(picture, inPicture.x(), inPicture.y())]);
        const QColor got = image.pixelColor(p);
        if (std::abs(got.red() - expected.red()) > 3 || std::abs(got.green() - expected.green()) > 3 ||
            std::abs(got.blue() - expected.blue()) > 3) {
            failures << QString("(%1,%2): %3, expected %4").arg(p.x()).arg(p.y()).arg(got.name(), expected.name());
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));

    // A second picture of another size through the same scaler is converted as well.
    quadrants(QSize(picture.width() / 2 * 2 + 2, picture.height() / 2 * 2 + 2)).holdInto(&scaler);
    QVERIFY(scaler.convert(target, &image));
    QCOMPARE(image.pixelColor(w - 1, h - 1), image.pixelColor(3 * w / 4, 3 * h / 4));
}

void TestYuvScaler::convertsEveryLineOfLargeTargets_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("target");
    QTest::newRow("exact half") << QSize(1920, 1080) << QSize(960, 540);
    QTest::newRow("half of odd, odd half height") << QSize(1920, 1078) << QSize(960, 539);
    QTest::newRow("same size") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("scaled") << QSize(1280, 720) << QSize(1000, 563);
}

// Large targets are converted in bands of lines: every line of the image shows its own line
// of the picture, luma and chroma, across the bands' border. Luma and red-difference grow
// line by line, so a band that reads or writes the lines of another shows.
void TestYuvScaler::convertsEveryLineOfLargeTargets()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, target);
    QVERIFY(target.width() * target.height() >= YuvScaler::bandedPixels);
    Picture ramp(picture);
    const int chromaRows = (picture.height() + 1) / 2;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ramp.at(0, x, y) = static_cast<quint8>(16 + y * 200 / picture.height());
            if (x % 2 == 0 && y % 2 == 0) {
                ramp.at(1, x / 2, y / 2) = 128;
                ramp.at(2, x / 2, y / 2) = static_cast<quint8>(100 + y / 2 * 60 / chromaRows);
            }
        }
    }
    YuvScaler scaler;
    ramp.holdInto(&scaler);
    QImage image;
    QVERIFY(scaler.convert(target, &image));
    QStringList failures;
    for (int line = 0; line < target.height(); ++line) {
        // The picture's line at the centre of this image line.
        const double at = (line + 0.5) * picture.height() / target.height() - 0.5;
        const int y = qBound(0, qRound(at), picture.height() - 1);
        const int yuv[3] = {16 + y * 200 / picture.height(), 128, 100 + y / 2 * 60 / chromaRows};
        const QColor expected = shaderColour(yuv);
        const QColor got = image.pixelColor(target.width() / 2, line);
        if (std::abs(got.red() - expected.red()) > 4 || std::abs(got.green() - expected.green()) > 4) {
            failures << QString("line %1: %2, expected %3").arg(line).arg(got.name(), expected.name());
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 10).join('\n')));
}

void TestYuvScaler::convertsIntoOthersPixelsExactly_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("target");
    QTest::newRow("halved") << QSize(1280, 720) << QSize(640, 360);
    QTest::newRow("halved, two bands") << QSize(1920, 1080) << QSize(960, 540);
    QTest::newRow("scaled") << QSize(1280, 720) << QSize(1000, 562);
    QTest::newRow("same size, two bands") << QSize(1288, 722) << QSize(1288, 722);
    QTest::newRow("narrower than a block") << QSize(1280, 720) << QSize(50, 28);
    QTest::newRow("odd height, scaled") << QSize(1920, 1080) << QSize(1000, 563);
    QTest::newRow("odd width and height, two bands") << QSize(1920, 1080) << QSize(1657, 931);
    QTest::newRow("odd, same size") << QSize(641, 361) << QSize(641, 361);
}

// The scaler writes every pixel of the target, opaque, at any size, and not one byte around it: the pixels belong to someone else (a window's backing store).
void TestYuvScaler::convertsIntoOthersPixelsExactly()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, target);
    YuvScaler scaler;
    quadrants(picture).holdInto(&scaler);
    // The target sits inside a larger image, 24 pixels in from the left and 3 lines down,
    // with 40 pixels and 3 lines of other pixels after it.
    const int marginLeft = 24, marginTop = 3;
    const QSize whole(target.width() + marginLeft + 40, target.height() + 2 * marginTop);
    const quint32 untouched = 0x12345678;
    std::vector<quint32> pixels(static_cast<size_t>(whole.width()) * static_cast<size_t>(whole.height()), untouched);
    quint32 *first = pixels.data() + marginTop * whole.width() + marginLeft;
    QVERIFY(scaler.convertInto(target, reinterpret_cast<uchar *>(first), whole.width() * 4));
    int outside = 0, transparent = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            const quint32 pixel = pixels[static_cast<size_t>(y) * whole.width() + x];
            const bool inTarget = QRect(QPoint(marginLeft, marginTop), target).contains(x, y);
            if (!inTarget && pixel != untouched) {
                ++outside;
            } else if (inTarget && qAlpha(pixel) != 255) {
                ++transparent;
            }
        }
    }
    QCOMPARE(outside, 0);
    QCOMPARE(transparent, 0);
    // The pixels are the picture's, quadrant by quadrant.
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const int x = quadrant % 2 == 0 ? target.width() / 4 : target.width() * 3 / 4;
        const int y = quadrant < 2 ? target.height() / 4 : target.height() * 3 / 4;
        const QColor got = QColor::fromRgb(first[static_cast<size_t>(y) * whole.width() + x]);
        const QColor expected = shaderColour(quadrantYuv[quadrant]);
        QVERIFY2(std::abs(got.red() - expected.red()) <= 3 && std::abs(got.green() - expected.green()) <= 3 &&
                     std::abs(got.blue() - expected.blue()) <= 3,
                 qPrintable(QString("quadrant %1: %2, expected %3").arg(quadrant).arg(got.name(), expected.name())));
    }
}

void TestYuvScaler::drawsGridAtAnySize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("target");
    const QSize full(1920, 1080);
    const struct {
        const char *name;
        QSize picture, target;
    } cases[] = {
        {"a quarter", full, {480, 270}},
        {"just over a quarter, odd", full, {481, 271}},
        {"a third", full, {640, 360}},
        {"between a quarter and a half, odd", full, {777, 437}},
        {"a half", full, {960, 540}},
        {"just over a half, odd height", full, {1000, 563}},
        {"two thirds", full, {1280, 720}},
        {"just under 1/sqrt(2), odd", full, {1357, 763}},
        {"just over 1/sqrt(2), odd", full, {1359, 765}},
        {"full screen of a window", full, {1657, 932}},
        {"full screen, odd height", full, {1657, 931}},
        {"one pixel short, odd", full, {1919, 1079}},
        {"whole", full, {1920, 1080}},
        {"odd picture, a half", {1281, 721}, {641, 361}},
        {"odd picture, in between", {1281, 721}, {1000, 563}},
        {"odd picture, whole", {1281, 721}, {1281, 721}},
        {"another shape", full, {1500, 300}},
    };
    for (const auto &row : cases) {
        QTest::addRow("%s, %dx%d", row.name, row.target.width(), row.target.height()) << row.picture << row.target;
    }
}

// The grid, drawn from a held frame at sizes from a quarter of the picture to all of it, odd
// ones and those between the halves among them: every cell has its colour at its centre, each
// edge lies within a pixel of where the picture puts it, and the last line and column show the
// cells they cross (no padding, no stale or missing line), opaque.
void TestYuvScaler::drawsGridAtAnySize()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, target);
    YuvScaler scaler;
    grid(picture).holdInto(&scaler);
    QImage image;
    QVERIFY(scaler.convert(target, &image));
    QCOMPARE(image.size(), target);
    const Grid cells(picture);
    const double scaleX = double(target.width()) / picture.width();
    const double scaleY = double(target.height()) / picture.height();
    // The cell a target pixel shows, and how far (in target pixels) its centre is from an edge.
    auto cellAt = [&](int x, int y) { return cells.cellOf(int((x + 0.5) / scaleX), int((y + 0.5) / scaleY)); };
    auto nearEdge = [&](int x, int y) {
        double nearest = std::abs((y + 0.5) - cells.rowEdge * scaleY);
        for (int edge : cells.columnEdges) {
            nearest = qMin(nearest, std::abs((x + 0.5) - edge * scaleX));
        }
        // Chroma has half the resolution and is filtered too: its edges spread over a few pixels.
        return nearest < 4.5;
    };
    QStringList failures;
    auto check = [&](int x, int y, const char *where) {
        const QColor expected = shaderColour(gridYuv[cellAt(x, y)]);
        const QColor got = image.pixelColor(x, y);
        if (got.alpha() != 255 || std::abs(got.red() - expected.red()) > 3 ||
            std::abs(got.green() - expected.green()) > 3 || std::abs(got.blue() - expected.blue()) > 3) {
            failures << QString("%1 (%2,%3): %4, expected %5")
                            .arg(where)
                            .arg(x)
                            .arg(y)
                            .arg(got.name(QColor::HexArgb), expected.name(QColor::HexArgb));
        }
    };
    const int w = target.width(), h = target.height();
    // Cell centres.
    const double columnCentres[3] = {cells.columnEdges[0] / 2.0, (cells.columnEdges[0] + cells.columnEdges[1]) / 2.0,
                                     (cells.columnEdges[1] + picture.width()) / 2.0};
    const double rowCentres[2] = {cells.rowEdge / 2.0, (cells.rowEdge + picture.height()) / 2.0};
    for (double cx : columnCentres) {
        for (double cy : rowCentres) {
            check(int(cx * scaleX), int(cy * scaleY), "centre");
        }
    }
    // The last line and the last column, whole, and the first ones, away from the edges.
    for (int x = 0; x < w; ++x) {
        for (int y : {0, h - 1}) {
            if (!nearEdge(x, y)) {
                check(x, y, y == 0 ? "first line" : "last line");
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x : {0, w - 1}) {
            if (!nearEdge(x, y)) {
                check(x, y, x == 0 ? "first column" : "last column");
            }
        }
    }
    // Each edge: the first pixel after the centre of the cell before it whose luma is past the
    // middle of the two cells' lies within a pixel of the edge's place at the target's size.
    auto edgeAt = [&](bool vertical, int along, int from, int to, int before, int after) {
        const double middle = (gridYuv[before][0] + gridYuv[after][0]) / 2.0;
        const bool rising = gridYuv[after][0] > gridYuv[before][0];
        for (int at = from; at < to; ++at) {
            const double luma = lumaOf(vertical ? image.pixelColor(at, along) : image.pixelColor(along, at));
            if (rising ? luma > middle : luma < middle) {
                return at;
            }
        }
        return -1;
    };
    for (int row = 0; row < 2; ++row) {
        const int y = int(rowCentres[row] * scaleY);
        for (int edge = 0; edge < 2; ++edge) {
            const double expected = cells.columnEdges[edge] * scaleX;
            const int found = edgeAt(true, y, int(columnCentres[edge] * scaleX), w, row * 3 + edge, row * 3 + edge + 1);
            if (std::abs(found - expected) > 1.0) {
                failures << QString("column edge %1 on line %2 at %3, expected %4")
                                .arg(edge)
                                .arg(y)
                                .arg(found)
                                .arg(expected);
            }
        }
    }
    for (int column = 0; column < 3; ++column) {
        const int x = int(columnCentres[column] * scaleX);
        const double expected = cells.rowEdge * scaleY;
        const int found = edgeAt(false, x, int(rowCentres[0] * scaleY), h, column, column + 3);
        if (std::abs(found - expected) > 1.0) {
            failures << QString("line edge in column %1 at %2, expected %3").arg(x).arg(found).arg(expected);
        }
    }
    QVERIFY2(failures.isEmpty(),
             qPrintable(QString("%1 failures, the first:\n").arg(failures.size()) + failures.mid(0, 10).join('\n')));
}

void TestYuvScaler::resamplesBilinearly_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("same size") << QSize(77, 9) << QSize(77, 9);
    QTest::newRow("exact half") << QSize(96, 10) << QSize(48, 5);
    QTest::newRow("a little larger") << QSize(960, 6) << QSize(1000, 7);
    QTest::newRow("by sqrt(2), odd") << QSize(101, 21) << QSize(143, 30);
    QTest::newRow("a little smaller") << QSize(1920, 8) << QSize(1657, 7);
    QTest::newRow("nearly half: some groups span more than 16 bytes") << QSize(190, 19) << QSize(100, 10);
    QTest::newRow("three times larger") << QSize(13, 3) << QSize(39, 9);
    QTest::newRow("one column to many") << QSize(1, 1) << QSize(20, 2);
    QTest::newRow("narrower than a group") << QSize(9, 4) << QSize(5, 3);
}

// Every output sample is the bilinear interpolation of the source at the sample's centre
// (within the rounding of weights to 64ths), across the width of vector groups and at both ends; the
// output lines are written from the given pointer on, and the bytes after each line's width
// and its 7 spare bytes stay untouched.
void TestYuvScaler::resamplesBilinearly()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QVERIFY(PlaneResampler::resamples(from, to));
    PlaneResampler resampler;
    QVERIFY(resampler.prepare(from, to));
    // A tight source: each line ends where the next begins, the last where the buffer does.
    std::vector<quint8> source(static_cast<size_t>(from.width()) * static_cast<size_t>(from.height()));
    for (size_t index = 0; index < source.size(); ++index) {
        source[index] = static_cast<quint8>((index * 7919 + (index >> 3) * 13) % 256);
    }
    const int stride = to.width() + 7 + 5;
    const quint8 untouched = 0x5a;
    std::vector<quint8> target(static_cast<size_t>(stride) * static_cast<size_t>(to.height()), untouched);
    std::vector<quint8> line(static_cast<size_t>(resampler.lineBytes()));
    // Two calls, as two bands would make them.
    const int split = to.height() / 2;
    resampler.scaleRows(source.data(), from.width(), 0, split, target.data(), stride, line.data());
    resampler.scaleRows(source.data(), from.width(), split, to.height(), target.data() + split * stride, stride,
                        line.data());

    auto position = [](int x, int sourceSize, int targetSize) {
        return qBound(0.0, (x + 0.5) * sourceSize / targetSize - 0.5, sourceSize - 1.0);
    };
    auto sample = [&](int x, int y) { return double(source[static_cast<size_t>(y) * from.width() + x]); };
    QStringList failures;
    for (int y = 0; y < to.height(); ++y) {
        const double py = position(y, from.height(), to.height());
        const int top = int(py), bottom = qMin(top + 1, from.height() - 1);
        for (int x = 0; x < to.width(); ++x) {
            const double px = position(x, from.width(), to.width());
            const int left = int(px), right = qMin(left + 1, from.width() - 1);
            auto row = [&](int sy) { return sample(left, sy) + (sample(right, sy) - sample(left, sy)) * (px - left); };
            const double expected = row(top) + (row(bottom) - row(top)) * (py - top);
            const int got = target[static_cast<size_t>(y) * stride + x];
            // Positions in 128ths of a sample at most off, then rounded, in each of the two
            // passes: up to 2.5 each on this noise of full-range steps.
            if (std::abs(got - expected) > 5.0) {
                failures << QString("(%1,%2): %3, expected %4").arg(x).arg(y).arg(got).arg(expected);
            }
        }
        for (int x = to.width() + 7; x < stride; ++x) {
            if (target[static_cast<size_t>(y) * stride + x] != untouched) {
                failures << QString("line %1 written at %2, past its width and spare bytes").arg(y).arg(x);
            }
        }
    }
    QVERIFY2(failures.isEmpty(),
             qPrintable(QString("%1 failures, the first:\n").arg(failures.size()) + failures.mid(0, 10).join('\n')));
}

TESKRA_TEST_MAIN(TestYuvScaler)
#include "tst_yuvscaler.moc"
