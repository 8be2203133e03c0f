#include "video/videoframing.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

VideoFraming::MemorySource::MemorySource(QByteArray bytes)
    : data(std::move(bytes))
{ }

qint32 VideoFraming::MemorySource::read(char *buffer, qint32 size)
{
    if (size < 0) {
        return -1;
    }
    if (remaining() < size) {
        // As on a connection: what is left is taken, and the read ends with nothing.
        partialEnd = remaining() > 0;
        position = data.size();
        return 0;
    }
    partialEnd = false;
    if (size > 0) {
        std::memcpy(buffer, data.constData() + position, static_cast<size_t>(size));
    }
    position += size;
    return size;
}

VideoFraming::Header VideoFraming::parseHeader(const unsigned char *bytes)
{
    Header header;
    header.pts = qFromBigEndian<quint64>(bytes);
    header.length = qFromBigEndian<quint32>(bytes + 8);
    return header;
}

VideoFraming::Status VideoFraming::readRecord(Source &source, AVPacket *packet, Header *headerOut)
{
    unsigned char bytes[headerSize];
    const qint32 headerRead = source.read(reinterpret_cast<char *>(bytes), headerSize);
    if (headerRead < headerSize) {
        if (headerRead < 0) {
            return Status::ReadError;
        }
        // A shut-down connection ends wherever the reader was; only the unit's own close
        // inside a header is a broken stream.
        return source.endedInsideRead() && !source.wasShutDown() ? Status::EndedInsideHeader : Status::Closed;
    }
    const Header header = parseHeader(bytes);
    if (headerOut) {
        *headerOut = header;
    }
    if (header.length > maxPacketSize) {
        return Status::TooLong;
    }
    // The packet grows with the bytes that have come: the first read asks for at most
    // firstReadSize bytes, each later one for as many as the packet already holds.
    qint32 readSize = static_cast<qint32>(std::min<quint32>(header.length, firstReadSize));
    if (av_new_packet(packet, readSize) != 0) {
        return Status::NoMemory;
    }
    qint32 held = 0;
    for (;;) {
        if (readSize > 0) {
            const qint32 received = source.read(reinterpret_cast<char *>(packet->data) + held, readSize);
            if (received < readSize) {
                av_packet_unref(packet);
                if (received < 0) {
                    return Status::ReadError;
                }
                // The header promised the payload, so even an end before its first byte breaks it.
                return source.wasShutDown() ? Status::Closed : Status::EndedInsideRecord;
            }
        }
        held += readSize;
        if (static_cast<quint32>(held) == header.length) {
            break;
        }
        readSize = static_cast<qint32>(
            std::min<quint32>(header.length - static_cast<quint32>(held), static_cast<quint32>(held)));
        if (av_grow_packet(packet, readSize) != 0) {
            av_packet_unref(packet);
            return Status::NoMemory;
        }
    }
    packet->pts = header.isConfig() ? AV_NOPTS_VALUE : static_cast<int64_t>(header.pts);
    return Status::Record;
}

const char *VideoFraming::describe(Status status)
{
    switch (status) {
    case Status::Record:
    case Status::Closed:
        return nullptr;
    case Status::ReadError:
        return "Could not read the video stream";
    case Status::EndedInsideHeader:
        return "Video stream ended inside a packet header";
    case Status::EndedInsideRecord:
        return "Video stream ended inside a packet";
    case Status::TooLong:
        return "Could not allocate packet: length above 64 MiB";
    case Status::NoMemory:
        return "Could not allocate packet";
    }
    return nullptr;
}

void VideoFraming::markKeyFrame(AVCodecParserContext *parser, AVCodecContext *context, AVPacket *packet)
{
    uint8_t *outData = nullptr;
    int outSize = 0;
    // Complete-frames mode: the parser takes the input as one whole picture without buffering.
    av_parser_parse2(parser, context, &outData, &outSize, packet->data, packet->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     -1);
    if (parser->key_frame == 1) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
}
