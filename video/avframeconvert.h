#ifndef AVFRAMECONVERT_H
#define AVFRAMECONVERT_H

#include "video/ffmpegdeleters.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// Converts one picture between sizes and pixel formats with FFmpeg's software scaler
// (used for screenshots). No locking: GUI thread only.
class AVFrameConvert
{
public:
    AVFrameConvert() = default;
    virtual ~AVFrameConvert();

    void setSrcFrameInfo(int srcWidth, int srcHeight, AVPixelFormat srcFormat);
    void setDstFrameInfo(int dstWidth, int dstHeight, AVPixelFormat dstFormat);

    // Creates the scaler context once; a second call reuses it.
    bool init();
    void deInit();
    bool convert(const AVFrame *srcFrame, AVFrame *dstFrame);

private:
    int srcWidth = 0;
    int srcHeight = 0;
    AVPixelFormat srcFormat = AV_PIX_FMT_NONE;
    int dstWidth = 0;
    int dstHeight = 0;
    AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
    ScaleContextPtr convertContext;
};

#endif // AVFRAMECONVERT_H
