#ifndef FFMPEGLIBRARY_H
#define FFMPEGLIBRARY_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QString>
#include <QStringList>

#include <cstdarg>
#include <mutex>
#include <thread>
#include <vector>

// Every FFmpeg function the library calls: the library it lives in, its return type, name,
// parameters and the argument list that hands them on. The forwarding definitions
// (ffmpeglibrary.cpp) are made from this list with FFmpeg's own prototypes, so the compiler
// checks each entry against FFmpeg's headers, and call sites stay plain FFmpeg calls.
#define TESKRA_FFMPEG_FUNCTIONS(F)                                                                                     \
    F(Util, void, av_dict_free, (AVDictionary * *m), (m))                                                              \
    F(Util, int, av_dict_set, (AVDictionary * *pm, const char *key, const char *value, int flags),                     \
      (pm, key, value, flags))                                                                                         \
    F(Util, AVFrame *, av_frame_alloc, (void), ())                                                                     \
    F(Util, void, av_frame_free, (AVFrame * *frame), (frame))                                                          \
    F(Util, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))                                    \
    F(Util, int, av_frame_ref, (AVFrame * dst, const AVFrame *src), (dst, src))                                        \
    F(Util, void, av_frame_unref, (AVFrame * frame), (frame))                                                          \
    F(Util, void, av_freep, (void *ptr), (ptr))                                                                        \
    F(Util, void *, av_malloc, (size_t size), (size))                                                                  \
    F(Util, int, av_strerror, (int errnum, char *errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size))           \
    F(Util, void, av_log_set_callback, (void (*callback)(void *, int, const char *, va_list)), (callback))             \
    F(Codec, int, av_grow_packet, (AVPacket * pkt, int grow_by), (pkt, grow_by))                                       \
    F(Codec, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))                                              \
    F(Codec, AVPacket *, av_packet_alloc, (void), ())                                                                  \
    F(Codec, void, av_packet_free, (AVPacket * *pkt), (pkt))                                                           \
    F(Codec, int, av_packet_ref, (AVPacket * dst, const AVPacket *src), (dst, src))                                    \
    F(Codec, void, av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst),                       \
      (pkt, tb_src, tb_dst))                                                                                           \
    F(Codec, void, av_packet_unref, (AVPacket * pkt), (pkt))                                                           \
    F(Codec, void, av_parser_close, (AVCodecParserContext * s), (s))                                                   \
    F(Codec, AVCodecParserContext *, av_parser_init, (int codec_id), (codec_id))                                       \
    F(Codec, int, av_parser_parse2,                                                                                    \
      (AVCodecParserContext * s, AVCodecContext * avctx, uint8_t * *poutbuf, int *poutbuf_size, const uint8_t *buf,    \
       int buf_size, int64_t pts, int64_t dts, int64_t pos),                                                           \
      (s, avctx, poutbuf, poutbuf_size, buf, buf_size, pts, dts, pos))                                                 \
    F(Codec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec))                                \
    F(Codec, int, avcodec_close, (AVCodecContext * avctx), (avctx))                                                    \
    F(Codec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))                                           \
    F(Codec, const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id))                                         \
    F(Codec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))                                           \
    F(Codec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec *codec, AVDictionary **options),               \
      (avctx, codec, options))                                                                                         \
    F(Codec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame * frame), (avctx, frame))                    \
    F(Codec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket *avpkt), (avctx, avpkt))                \
    F(Format, const AVOutputFormat *, av_muxer_iterate, (void **opaque), (opaque))                                     \
    F(Format, int, av_write_frame, (AVFormatContext * s, AVPacket * pkt), (s, pkt))                                    \
    F(Format, int, av_write_trailer, (AVFormatContext * s), (s))                                                       \
    F(Format, AVFormatContext *, avformat_alloc_context, (void), ())                                                   \
    F(Format, void, avformat_free_context, (AVFormatContext * s), (s))                                                 \
    F(Format, AVStream *, avformat_new_stream, (AVFormatContext * s, const AVCodec *c), (s, c))                        \
    F(Format, int, avformat_write_header, (AVFormatContext * s, AVDictionary * *options), (s, options))                \
    F(Format, int, avformat_network_init, (void), ())                                                                  \
    F(Format, int, avformat_network_deinit, (void), ())                                                                \
    F(Format, int, avio_closep, (AVIOContext * *s), (s))                                                               \
    F(Format, int, avio_open, (AVIOContext * *s, const char *url, int flags), (s, url, flags))                         \
    F(Format, int64_t, avio_seek, (AVIOContext * s, int64_t offset, int whence), (s, offset, whence))                  \
    F(Scale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))                                    \
    F(Scale, const int *, sws_getCoefficients, (int colorspace), (colorspace))                                         \
    F(Scale, struct SwsContext *, sws_getContext,                                                                      \
      (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,  \
       SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param),                                               \
      (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))                              \
    F(Scale, int, sws_scale,                                                                                           \
      (struct SwsContext * c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH,    \
       uint8_t *const dst[], const int dstStride[]),                                                                   \
      (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))                                                  \
    F(Scale, int, sws_setColorspaceDetails,                                                                            \
      (struct SwsContext * c, const int inv_table[4], int srcRange, const int table[4], int dstRange, int brightness,  \
       int contrast, int saturation),                                                                                  \
      (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))

// FFmpeg's libraries, opened with dlopen (RTLD_LOCAL) instead of being linked: the process
// starts without their hundred dependencies, and what it loads later (Qt's plugins, the
// OpenGL driver) does not look its symbols up through them. The application loads them in
// the background once its main window shows; opening a unit waits for that load and
// reports its failure.
//
// Life: shared() is the process's one instance, made on first use and destroyed at exit,
// after main() has ended every connection; it owns the library handles, the background
// thread and FFmpeg's network set-up, and releases them in its destructor. Tests make
// their own instances with other library names.
// Threads: load() may be called from any thread; the first call loads, concurrent calls
// wait for it, later calls return its outcome at once.
class FfmpegLibrary
{
public:
    enum Library { Util, Codec, Format, Scale, LibraryCount };
    using LogCallback = void (*)(void *, int, const char *, va_list);

    struct Functions {
// The arguments are a type, a name and a parameter list, which parentheses would break.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define TESKRA_FFMPEG_POINTER(library, result, name, parameters, arguments) result(*name) parameters = nullptr;
        TESKRA_FFMPEG_FUNCTIONS(TESKRA_FFMPEG_POINTER)
#undef TESKRA_FFMPEG_POINTER
    };

    // The library names, one per Library, in that order.
    explicit FfmpegLibrary(const QStringList &sonames = defaultSonames());
    ~FfmpegLibrary();
    FfmpegLibrary(const FfmpegLibrary &) = delete;
    FfmpegLibrary &operator=(const FfmpegLibrary &) = delete;

    static FfmpegLibrary &shared();
    // The sonames of the FFmpeg the program was built against ("libavcodec.so.59"…).
    static QStringList defaultSonames();

    // Opens the libraries, resolves every function, then sets up FFmpeg's network layer
    // and installs the log callback. True when every function is there.
    bool load();
    // Starts load() on a thread of its own and returns at once; a second call does nothing.
    void loadInBackground();
    // Why load() failed, in words with the loader's own cause; empty on success. Loads first.
    QString errorText();
    // The callback FFmpeg logs through, installed by load() (at once when already loaded).
    void setLogCallback(LogCallback callback);
    // The resolved functions; loads first when that has not happened. All null after a
    // failed load.
    const Functions &functions();

private:
    void loadOnce();
    void unload();

    const QStringList names;
    std::once_flag loadFlag;
    std::thread background;     // joined by the destructor
    std::mutex backgroundMutex; // guards background (started once)
    bool loaded = false;        // written inside loadFlag, read after it
    QString error;              // written inside loadFlag, read after it
    void *handles[LibraryCount] = {};
    bool isNetworkInitialised = false;
    Functions resolved;  // written inside loadFlag, read after it
    std::mutex logMutex; // guards logCallback and its installation
    LogCallback logCallback = nullptr;
};

#endif // FFMPEGLIBRARY_H
