/*
 * Scales pictures through one cached swscale context. The setters only store sizes and formats;
 * init() builds the context from them, and convert() refuses to run without it.
 */
#include "video/avframeconvert.h"

#include "video/videolog.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

AVFrameConvert::~AVFrameConvert()
{
    deInit();
}

void AVFrameConvert::setSrcFrameInfo(int width, int height, AVPixelFormat format)
{
    srcWidth = width;
    srcHeight = height;
    srcFormat = format;
    qCDebug(lcVideo) << "Convert::src frame info " << srcWidth << "x" << srcHeight;
}

void AVFrameConvert::setDstFrameInfo(int width, int height, AVPixelFormat format)
{
    dstWidth = width;
    dstHeight = height;
    dstFormat = format;
}

bool AVFrameConvert::init()
{
    // Sizes or formats set while a context exists take effect only after deInit() and another
    // init().
    if (convertContext) {
        return true;
    }
    convertContext.reset(sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, SWS_BICUBIC,
                                        nullptr, nullptr, nullptr));
    return convertContext != nullptr;
}

void AVFrameConvert::deInit()
{
    convertContext.reset();
}

bool AVFrameConvert::convert(const AVFrame *srcFrame, AVFrame *dstFrame)
{
    if (!convertContext || !srcFrame || !dstFrame) {
        return false;
    }
    // sws_scale writes into planes the caller has already allocated for dstFrame; it allocates
    // none.
    const int height = sws_scale(convertContext.get(), srcFrame->data, srcFrame->linesize, 0, srcHeight, dstFrame->data,
                                 dstFrame->linesize);
    return height != 0;
}
