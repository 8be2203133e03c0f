#ifndef FFMPEGDELETERS_H
#define FFMPEGDELETERS_H

#include "app/cptr.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

// Deleters that let a std::unique_ptr own an FFmpeg object: the object is freed with
// FFmpeg's own call on every path out of its scope.
struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

// An output context: its file is closed (when one was opened), then the context is freed.
struct OutputContextClose {
    void operator()(AVFormatContext *context) const
    {
        avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextClose>;
using ScaleContextPtr = CPtr<SwsContext, sws_freeContext>;

#endif // FFMPEGDELETERS_H
