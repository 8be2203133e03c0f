// Packets from the unit into the H.264 decoder, opened and fed the way a device connection
// does it: the parser in complete-frames mode marks key frames, config packets are merged in
// front of the next picture, and every decoded picture goes through the two-frame buffer.
// Input: packets as [flags byte][16-bit big-endian length][payload]; flag bit 0 marks a
// config packet (no timestamp).
//
// One decoder stays open for the whole run, as for a connection, and is flushed before each
// input: opening an H.264 decoder (a 750 KiB context, zeroed) took twice as long as decoding
// a typical input. The price: the parameter sets an input defines stay for the inputs after
// it, so a finding may need an earlier input to come back (try the corpus folder followed by
// the finding).
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "app/startup.h"
#include "fuzzsupport.h"
#include "video/decoder.h"
#include "video/videobuffer.h"
#include "video/videoframing.h"

namespace {
const AVCodec *codec = nullptr;
AVCodecContext *parserContext = nullptr; // given to the parser only, never opened
VideoBuffer *buffer = nullptr;
Decoder *decoder = nullptr;
}

// FFmpeg's messages go through the application's own log hook, as in the application.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::init();
    av_log_set_callback(&Startup::ffmpegLogCallback);
    codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    parserContext = avcodec_alloc_context3(codec);
    buffer = new VideoBuffer;
    decoder = new Decoder(buffer);
    fuzz::check(codec && parserContext && buffer->init() && decoder->open(codec), "decoder opens");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decoder->flush();
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket *packet = av_packet_alloc();
    AVPacket *pending = av_packet_alloc();
    fuzz::check(parser && packet && pending, "parser and packets are made");
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;

    size_t at = 0;
    int64_t pts = 0;
    int pictures = 0;
    while (at + 3 <= size && pictures < 64) {
        const bool isConfig = data[at] & 1;
        const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        at += 3;
        if (av_new_packet(packet, int(length)) != 0) {
            break;
        }
        if (length > 0) {
            std::memcpy(packet->data, data + at, length);
        }
        at += length;
        if (isConfig) {
            // Kept until the next picture, which it precedes.
            const int offset = pending->size;
            if (av_grow_packet(pending, packet->size) == 0 && packet->size > 0) {
                std::memcpy(pending->data + offset, packet->data, size_t(packet->size));
            }
            av_packet_unref(packet);
            continue;
        }
        if (pending->size > 0) {
            const int offset = pending->size;
            if (av_grow_packet(pending, packet->size) == 0) {
                if (packet->size > 0) {
                    std::memcpy(pending->data + offset, packet->data, size_t(packet->size));
                }
                av_packet_unref(packet);
                av_packet_move_ref(packet, pending);
            }
        }
        packet->pts = pts++;
        VideoFraming::markKeyFrame(parser, parserContext, packet);
        // A rejected packet is skipped; the next one is decoded all the same.
        fuzz::check(decoder->push(packet), "an open decoder takes every packet");
        av_packet_unref(packet);
        ++pictures;
        // The GUI thread's side: take the newest picture as a drawing would.
        const VideoBuffer::Locker locked(*buffer);
        if (AVFrame *frame = buffer->consumeRenderedFrame()) {
            fuzz::check(frame->width >= 0 && frame->height >= 0, "picture size not negative");
        }
    }

    av_packet_free(&pending);
    av_packet_free(&packet);
    av_parser_close(parser);
    return 0;
}
