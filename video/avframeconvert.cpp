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

void AVFrameConvert::setSrcFrameInfo(int srcWidth, int srcHeight, AVPixelFormat srcFormat)
{
    this->srcWidth = srcWidth;
    this->srcHeight = srcHeight;
    this->srcFormat = srcFormat;
    qCDebug(lcVideo) << "Convert::src frame info " << srcWidth << "x" << srcHeight;
}

void AVFrameConvert::setDstFrameInfo(int dstWidth, int dstHeight, AVPixelFormat dstFormat)
{
    this->dstWidth = dstWidth;
    this->dstHeight = dstHeight;
    this->dstFormat = dstFormat;
}

bool AVFrameConvert::init()
{
    if (convertContext) {
        return true;
    }
    convertContext = sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
    return convertContext != nullptr;
}

void AVFrameConvert::deInit()
{
    if (convertContext) {
        sws_freeContext(convertContext);
        convertContext = nullptr;
    }
}

bool AVFrameConvert::convert(const AVFrame *srcFrame, AVFrame *dstFrame)
{
    if (!convertContext || !srcFrame || !dstFrame) {
        return false;
    }
    const int height = sws_scale(convertContext, srcFrame->data, srcFrame->linesize, 0, srcHeight,
                                 dstFrame->data, dstFrame->linesize);
    return height != 0;
}
