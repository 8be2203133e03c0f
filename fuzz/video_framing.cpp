// The video connection after the device-information block, read record by record as the
// stream thread reads it. (The key-picture test, VideoFraming::markKeyFrame, runs in the
// decoder target: the H.264 parser allocates 170 KiB for every parameter set it reads, which
// this target's AddressSanitizer would map afresh each time.)
#include <QtEndian>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "fuzzsupport.h"
#include "video/videoframing.h"

// The macro supplies LLVMFuzzerInitialize, which sets up the Qt application object and silences
// logging once before the first input.
TESKRA_FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Status = VideoFraming::Status;
    // One packet serves the whole input, so each pass of the loop has to release its payload
    // before the next read.
    AVPacket *packet = av_packet_alloc();
    fuzz::check(packet, "packet is made");

    // fuzz::bytes copies the input, so reading uses up the copy while data stays the untouched
    // reference for the checks below.
    VideoFraming::MemorySource source(fuzz::bytes(data, size));
    // Moves on only after a complete record, so after the loop it marks where the unfinished or
    // refused one starts.
    size_t at = 0; // start of the record being read
    Status status;
    VideoFraming::Header header;
    while ((status = VideoFraming::readRecord(source, packet, &header)) == Status::Record) {
        // Comes before the raw reads of data below, which need a whole header at this offset.
        fuzz::check(size - at >= size_t(VideoFraming::headerSize) + header.length, "a record lies within the bytes");
        fuzz::check(header.pts == qFromBigEndian<quint64>(data + at) &&
                        header.length == qFromBigEndian<quint32>(data + at + 8),
                    "header is the two big-endian fields");
        fuzz::check(header.length <= VideoFraming::maxPacketSize, "length within the cap");
        // An empty record may leave packet->data null, so memcmp is not called for length 0.
        fuzz::check(packet->size == int(header.length) &&
                        (header.length == 0 ||
                         std::memcmp(packet->data, data + at + VideoFraming::headerSize, header.length) == 0),
                    "packet holds the payload");
        fuzz::check(header.isConfig() ? packet->pts == AV_NOPTS_VALUE : packet->pts == int64_t(header.pts),
                    "config data has no PTS, a picture its own");
        av_packet_unref(packet);
        at += VideoFraming::headerSize + header.length;
        fuzz::check(size_t(source.remaining()) == size - at, "nothing read beyond the record");
    }
    const size_t left = size - at;
    // The reason for stopping is checked against the bytes left over from the last complete
    // record.
    switch (status) {
    case Status::Closed:
        fuzz::check(left == 0, "a clean end comes between records");
        break;
    case Status::EndedInsideHeader:
        fuzz::check(left > 0 && left < size_t(VideoFraming::headerSize), "a broken header is a short one");
        break;
    case Status::TooLong:
        fuzz::check(qFromBigEndian<quint32>(data + at + 8) > VideoFraming::maxPacketSize, "too long is over the cap");
        break;
    case Status::EndedInsideRecord:
        // The first comparison keeps the unsigned subtraction from wrapping. A header announcing
        // 10 bytes with 4 present gives 4 < 10.
        fuzz::check(left >= size_t(VideoFraming::headerSize) &&
                        left - VideoFraming::headerSize < qFromBigEndian<quint32>(data + at + 8),
                    "a broken record is a short one");
        break;
    default:
        fuzz::check(false, "memory holds no read error");
    }
    fuzz::check(VideoFraming::describe(status) != nullptr || status == Status::Closed, "a broken stream is told");
    fuzz::check(VideoFraming::endCause(status, header, QString()).startsWith("The video stream from the glasses "),
                "every end is told to the user");
    // Holds after a failed read too: a record that broke off must leave no partial payload behind.
    fuzz::check(!packet->buf && packet->size == 0, "the packet is released at the end");

    av_packet_free(&packet);
    return 0;
}
