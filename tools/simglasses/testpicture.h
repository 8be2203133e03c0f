#ifndef TESTPICTURE_H
#define TESTPICTURE_H

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

struct AVFrame;

// The moving test picture of the simulated glasses (layout in README.md): four large
// flat colour areas, a bar that moves along a dark band, and the picture number as
// 16 black-or-white cells, all in YUV 4:2:0.
class TestPicture
{
public:
    struct Yuv {
        uint8_t y, u, v;
    };

    // The flat areas, in README order: red, green, blue, orange.
    static constexpr Yuv areaColours[4] = {{100, 110, 180}, {150, 90, 80}, {80, 180, 120}, {170, 100, 160}};
    static QRect areaRect(const QSize &size, int area);

    // Adds a moving texture around the flat centres, so that pictures cost realistic bits.
    void setDetail(bool detail);
    // Draws a magenta square centred on a point of the picture (for touches); an
    // invalid point clears it.
    void setTouchMark(const QPoint &point);
    void clearTouchMark();

    // Fills a YUV420P frame of any size with picture number `index`.
    void render(AVFrame *frame, int index) const;

private:
    bool hasDetail = false;
    bool hasTouchMark = false;
    QPoint touchMark;
};

#endif // TESTPICTURE_H
