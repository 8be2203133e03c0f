/*
 * Paints numbered test pictures straight into the planes of a YUV420P frame. render() works in
 * layers, each covering the ones before: flat areas, optional texture, moving bar, number cells
 * and touch mark, so their order matters. The flat areas take the upper three quarters of the
 * height, the band the next eighth and the number the last eighth. All drawing but the texture
 * goes through fillRect(), which clips to the frame.
 */
#include "testpicture.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

// Before C++17, a static constexpr array that is indexed at run time needs this definition to
// link.
constexpr TestPicture::Yuv TestPicture::areaColours[4];

namespace {

void fillRect(AVFrame *frame, QRect rect, TestPicture::Yuv colour)
{
    rect &= QRect(0, 0, frame->width, frame->height);
    if (rect.isEmpty()) {
        return;
    }
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        std::memset(frame->data[0] + y * frame->linesize[0] + rect.left(), colour.y, static_cast<size_t>(rect.width()));
    }
    // Chroma covers every sample whose 2x2 luma block touches the rectangle.
    const int cx0 = rect.left() / 2;
    // right() is inclusive: luma columns 3 to 6 touch chroma columns 1 to 3, so three bytes are
    // set.
    const int cx1 = rect.right() / 2;
    for (int cy = rect.top() / 2; cy <= rect.bottom() / 2; ++cy) {
        std::memset(frame->data[1] + cy * frame->linesize[1] + cx0, colour.u, static_cast<size_t>(cx1 - cx0) + 1);
        std::memset(frame->data[2] + cy * frame->linesize[2] + cx0, colour.v, static_cast<size_t>(cx1 - cx0) + 1);
    }
}

// Gives the same value for the same block each time; unsigned arithmetic makes the overflow wrap.
uint32_t hash(uint32_t x, uint32_t y)
{
    uint32_t h = x * 73856093u ^ y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

} // namespace

// Areas run left to right, then down. The right column takes the spare pixel of an odd width: at
// 101 pixels, the left one covers 0 to 49 and the right one 50 to 100.
QRect TestPicture::areaRect(const QSize &size, int area)
{
    const int w = size.width();
    const int h = size.height();
    const int column = area % 2;
    const int row = area / 2;
    const int left = column * (w / 2);
    const int right = column == 0 ? w / 2 : w;
    const int top = row * (3 * h / 8);
    const int bottom = row == 0 ? 3 * h / 8 : 3 * h / 4;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TestPicture::setDetail(bool detail)
{
    hasDetail = detail;
}

void TestPicture::setTouchMark(const QPoint &point)
{
    hasTouchMark = point.x() >= 0 && point.y() >= 0;
    touchMark = point;
}

void TestPicture::clearTouchMark()
{
    hasTouchMark = false;
}

void TestPicture::render(AVFrame *frame, int index) const
{
    const int w = frame->width;
    const int h = frame->height;
    const QSize size(w, h);

    for (int area = 0; area < 4; ++area) {
        fillRect(frame, areaRect(size, area), areaColours[area]);
    }

    if (hasDetail) {
        // A texture that moves 2 pixels per picture, everywhere but the centre half of
        // each flat area and the counter row.
        const int shift = 2 * index;
        for (int y = 0; y < 7 * h / 8; ++y) {
            uint8_t *line = frame->data[0] + y * frame->linesize[0];
            for (int x = 0; x < w; ++x) {
                // Blocks of 4x4 pixels with luma from 16 to 215. The pattern moves left: in
                // picture 2 the shift is 4, exactly one block.
                line[x] = static_cast<uint8_t>(
                    16 + hash(static_cast<uint32_t>((x + shift) / 4), static_cast<uint32_t>(y / 4)) % 200);
            }
        }
        for (int area = 0; area < 4; ++area) {
            const QRect r = areaRect(size, area);
            fillRect(frame, QRect(r.left() + r.width() / 4, r.top() + r.height() / 4, r.width() / 2, r.height() / 2),
                     areaColours[area]);
        }
    }

    // Dark band with a white bar moving to the right, wrapping around.
    const int bandTop = 3 * h / 4;
    const int bandBottom = 7 * h / 8;
    if (!hasDetail) {
        fillRect(frame, QRect(0, bandTop, w, bandBottom - bandTop), {16, 128, 128});
    }
    // Clearing the lowest bit keeps width and step even, to match the chroma grid. At 1280 pixels
    // the bar is 40 wide, moves by 20 and is back at the left edge after 64 pictures.
    const int barWidth = std::max(2, (w / 32) & ~1);
    const int step = std::max(2, (w / 64) & ~1);
    const int barLeft = (index * step) % std::max(1, w);
    fillRect(frame, QRect(barLeft, bandTop, barWidth, bandBottom - bandTop), {235, 128, 128});

    // Picture number, most significant bit first: white cell = 1, black cell = 0.
    const int cellWidth = std::max(1, w / 16);
    for (int bit = 0; bit < 16; ++bit) {
        const bool set = (index >> (15 - bit)) & 1;
        // The last cell takes the rest of the division: at 1000 pixels the cells are 62 wide and
        // the last one 70. Only the low 16 bits are shown, so picture 65536 looks like 0.
        const int right = bit == 15 ? w : (bit + 1) * cellWidth;
        fillRect(frame, QRect(bit * cellWidth, bandBottom, right - bit * cellWidth, h - bandBottom),
                 set ? Yuv{235, 128, 128} : Yuv{16, 128, 128});
    }

    if (hasTouchMark) {
        const int side = std::max(8, std::min(w, h) / 20) & ~1;
        fillRect(frame, QRect(touchMark.x() - side / 2, touchMark.y() - side / 2, side, side), {105, 212, 234});
    }
}
