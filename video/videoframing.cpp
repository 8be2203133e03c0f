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

namespace {
// A payload length as the user reads it: whole MiB where it is one, else to a tenth of a MiB
// (of a GiB from 1 GiB on), and "just over" where a tenth would not tell it from the cap.
QString sizeText(quint32 bytes)
{
    constexpr quint32 mib = 1024u * 1024u;
    if (bytes % mib == 0) {
        return QString::number(bytes / mib) + QStringLiteral(" MiB");
    }
    if (bytes >= 1024u * mib) {
        return QString::number(static_cast<double>(bytes) / (1024.0 * mib), 'f', 1) + QStringLiteral(" GiB");
    }
    const QString tenths = QString::number(static_cast<double>(bytes) / mib, 'f', 1);
    if (bytes > VideoFraming::maxPacketSize && tenths == QString::number(VideoFraming::maxPacketSize / mib) + ".0") {
        return QStringLiteral("just over ") + QString::number(VideoFraming::maxPacketSize / mib) +
            QStringLiteral(" MiB");
    }
    return tenths + QStringLiteral(" MiB");
}
} // namespace

QString VideoFraming::endCause(Status status, const Header &header, const QString &readError)
{
    const QString stream = QStringLiteral("The video stream from the glasses");
    const QString what = header.isConfig() ? QStringLiteral("configuration data") : QStringLiteral("a picture");
    switch (status) {
    case Status::Record:
        return QString();
    case Status::Closed:
        return stream + QStringLiteral(" ended");
    case Status::ReadError:
        return stream + QStringLiteral(" could not be read") +
            (readError.isEmpty() ? QString() : QStringLiteral(": ") + readError);
    case Status::EndedInsideHeader:
        return stream + QStringLiteral(" ended in the middle of a packet header");
    case Status::EndedInsideRecord:
        return stream + QStringLiteral(" ended in the middle of ") +
            (header.isConfig() ? QStringLiteral("its configuration data") : QStringLiteral("a picture"));
    case Status::TooLong:
        return stream + QStringLiteral(" ended: the glasses sent ") + what + QStringLiteral(" of ") +
            sizeText(header.length) + QStringLiteral(", more than the ") + sizeText(maxPacketSize) +
            QStringLiteral(" allowed");
    case Status::NoMemory:
        return stream + QStringLiteral(" ended: there was not enough memory for ") + what + QStringLiteral(" of ") +
            sizeText(header.length);
    }
    return stream + QStringLiteral(" ended");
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
