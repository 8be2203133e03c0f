#include "glassesunit.h"

#include "controlthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stands in the pts field of a record that holds config data, both in memory and on the wire.
// Picture times grow from 0 in microseconds and do not come near this value.
constexpr quint64 configPts = ~quint64(0);

// The monotonic clock does not jump when the wall clock is set, so differences between two calls
// are usable for pacing.
qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// An error in the form the glasses' server prints its own, so that the application's
// failure texts meet real-looking output.
void complain(const QString &text)
{
    QTextStream(stderr) << "[server] ERROR: " << text << Qt::endl;
}

// Returns a connected, blocking descriptor that the caller must close, or -1.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // Headers and payloads are sent by separate calls; without this option the kernel could hold a
    // small piece back until earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

} // namespace

GlassesUnit::GlassesUnit(const GlassesSettings &unitSettings, QObject *parent)
    : QObject(parent)
    , settings(unitSettings)
{
    picture.setDetail(settings.detail);
}

// Covers the case that finish() never ran. After finish() the dump is null and both descriptors
// are -1, which leaves only the control object to delete.
GlassesUnit::~GlassesUnit()
{
    if (dump) {
        fclose(dump);
    }
    if (videoFd >= 0) {
        ::close(videoFd);
    }
    if (control) {
        delete control; // its socket closes the control descriptor
    } else if (controlFd >= 0) {
        ::close(controlFd);
    }
}

bool GlassesUnit::start()
{
    if (!settings.dumpFile.isEmpty()) {
        dump = fopen(QFile::encodeName(settings.dumpFile).constData(), "wb");
        if (!dump) {
            complain(QStringLiteral("cannot write ") + settings.dumpFile);
            return false;
        }
    }
    if (settings.preencode) {
        if (settings.stopAfter < 0) {
            complain(QStringLiteral("preencode needs stopAfter"));
            return false;
        }
        for (int index = 0; index < settings.stopAfter; ++index) {
            if (!produce(index, &clip)) {
                return false;
            }
        }
    }
    static const QStringList reverseOrders{QStringLiteral("real"), QStringLiteral("early")};
    if (!reverseOrders.contains(settings.reverseOrder)) {
        complain(QStringLiteral("reverseOrder is none of ") + reverseOrders.join(QStringLiteral(", ")) +
                 QStringLiteral(": ") + settings.reverseOrder);
        return false;
    }
    static const QStringList forwardOrders{QStringLiteral("real"), QStringLiteral("early"), QStringLiteral("lateByte")};
    if (!forwardOrders.contains(settings.forwardOrder)) {
        complain(QStringLiteral("forwardOrder is none of ") + forwardOrders.join(QStringLiteral(", ")) +
                 QStringLiteral(": ") + settings.forwardOrder);
        return false;
    }
    if (settings.neverConnect) {
        return true; // stays silent until it is killed
    }
    QTimer::singleShot(settings.connectDelayMs, this, &GlassesUnit::connectAll);
    return true;
}

QSize GlassesUnit::videoSizeAt(int index) const
{
    QSize screen = settings.orientedScreen();
    // resizeEvery: the new size and the first one take turns from resizeAt on.
    const bool resized = settings.resizeAt >= 0 && index >= settings.resizeAt &&
        (settings.resizeEvery <= 0 || (index - settings.resizeAt) / settings.resizeEvery % 2 == 0);
    if (resized) {
        screen = settings.resizeSize.isValid() ? settings.resizeSize : screen.transposed();
    }
    return settings.videoSizeFor(screen);
}

bool GlassesUnit::produce(int index, QVector<Record> *records)
{
    const QSize size = videoSizeAt(index);
    // lateConfigAt: the pictures before it go without config data; there the encoder
    // starts again, so that config data and a key picture follow.
    if (size != encoderSize || index == settings.lateConfigAt) {
        if (!encoder.open(size, settings.maxFps, settings.bitRate, settings.preset, settings.keyIntervalMs)) {
            complain(QStringLiteral("encoder: ") + encoder.errorText());
            return false;
        }
        encoderSize = size;
        if (index >= settings.lateConfigAt) {
            Record config;
            config.pts = configPts;
            config.payload = encoder.configData();
            records->append(config);
        }
    }
    AVFrame *frame = encoder.nextFrame();
    if (!frame) {
        complain(QStringLiteral("encoder: no writable picture"));
        return false;
    }
    picture.render(frame, index);
    Record coded;
    coded.pts = static_cast<quint64>(index) * 1000000u / static_cast<quint64>(settings.maxFps);
    const qint64 encodeStartNs = monotonicNs();
    coded.payload = encoder.encode(static_cast<int64_t>(coded.pts));
    if (!settings.preencode) {
        encodeNs += monotonicNs() - encodeStartNs;
    }
    if (coded.payload.isEmpty()) {
        complain(QStringLiteral("encoder: ") + encoder.errorText());
        return false;
    }
    records->append(coded);
    if (dump) {
        // The elementary stream as encoded: config data and pictures, without framing.
        const int from = records->size() >= 2 && (*records)[records->size() - 2].pts == configPts ? records->size() - 2
                                                                                                  : records->size() - 1;
        for (int i = from; i < records->size(); ++i) {
            fwrite((*records)[i].payload.constData(), 1, static_cast<size_t>((*records)[i].payload.size()), dump);
        }
    }
    return true;
}

// The name fills bytes 0 to 63, padded with zeros, and the screen's width and height follow as
// big-endian 16-bit numbers: 1920x1080 becomes 07 80 04 38. The name is cut at 64 bytes, not
// characters, and one of that length leaves no zero behind it. The size is the oriented screen,
// before the maxSize limit.
QByteArray GlassesUnit::informationBlock() const
{
    unsigned char block[68] = {0};
    const QByteArray name = settings.name.toUtf8().left(64);
    std::memcpy(block, name.constData(), static_cast<size_t>(name.size()));
    const QSize screen = settings.orientedScreen();
    qToBigEndian<quint16>(static_cast<quint16>(screen.width()), block + 64);
    qToBigEndian<quint16>(static_cast<quint16>(screen.height()), block + 66);
    return QByteArray(reinterpret_cast<const char *>(block), sizeof(block));
}

void GlassesUnit::connectAll()
{
    const bool connected = settings.tunnelForward || settings.listen ? acceptForward() : connectReverse();
    if (!connected) {
        finish(1);
        return;
    }
    videoNotifier = new QSocketNotifier(videoFd, QSocketNotifier::Read, this);
    connect(videoNotifier, &QSocketNotifier::activated, this, &GlassesUnit::onVideoReadable);
    if (settings.videoOnly) {
        // A server that never gets its control connection never streams either.
        return;
    }
    ControlThread::Options controlOptions;
    controlOptions.stateFolder = settings.deviceFolder;
    controlOptions.timingFile = settings.controlTimingFile;
    controlOptions.sendClipboard = settings.sendClipboard;
    controlOptions.sendRaw = settings.sendRaw;
    controlOptions.closeAfterMs = settings.closeControlAfterMs;
    controlOptions.stallAtMs = settings.stallControlAtMs;
    controlOptions.stallMs = settings.stallControlMs;
    control = new ControlThread(controlFd, controlOptions);
    connect(control, &ControlThread::touched, this, &GlassesUnit::onTouched);
    control->start();
    if (settings.floodControlMiB > 0) {
        startFlood();
    }

    if (settings.infoBytes < 68) {
        // A unit that breaks off its information block sends nothing more.
        return;
    }
    startStreaming();
}

bool GlassesUnit::connectReverse()
{
    int port = settings.connectPort;
    if (port <= 0) {
        QFile file(settings.deviceFolder + QStringLiteral("/reverse/pixtun"));
        if (!file.open(QIODevice::ReadOnly)) {
            complain(QStringLiteral("no reverse tunnel for pixtun"));
            return false;
        }
        const QString text = QString::fromUtf8(file.readAll()).trimmed();
        if (!text.startsWith(QLatin1String("tcp:"))) {
            complain(QStringLiteral("reverse tunnel is not tcp: ") + text);
            return false;
        }
        port = text.mid(4).toInt();
    }
    videoFd = connectTo(static_cast<quint16>(port));
    if (videoFd < 0) {
        complain(QStringLiteral("cannot connect the video socket: ") + QString::fromLocal8Bit(strerror(errno)));
        return false;
    }

    // The glasses' server writes its information block only once both connections are
    // made; "early" writes it before the control connection, and a server that never makes
    // the control connection (videoOnly) writes it at once as well.
    const bool infoFirst = settings.videoOnly || settings.reverseOrder == QLatin1String("early");
    if (infoFirst && !sendInformation()) {
        return false;
    }
    if (settings.videoOnly) {
        return true;
    }
    if (settings.controlDelayMs > 0) {
        QThread::msleep(static_cast<unsigned long>(settings.controlDelayMs));
    }
    controlFd = connectTo(static_cast<quint16>(port));
    if (controlFd < 0) {
        complain(QStringLiteral("cannot connect the control socket"));
        return false;
    }
    return infoFirst || sendInformation();
}

bool GlassesUnit::sendInformation()
{
    const QByteArray info = informationBlock();
    if (!sendAll(info.constData(), settings.infoBytes)) {
        complain(QStringLiteral("the video connection closed: ") + QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool GlassesUnit::acceptForward()
{
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd, 4) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        complain(QStringLiteral("cannot listen"));
        if (listenFd >= 0) {
            ::close(listenFd);
        }
        return false;
    }
    const int port = ntohs(address.sin_port);
    if (settings.listen) {
        QTextStream(stdout) << "listening on " << port << Qt::endl;
    }
    if (!settings.deviceFolder.isEmpty()) {
        QDir().mkpath(settings.deviceFolder + QStringLiteral("/abstract"));
        QFile file(settings.deviceFolder + QStringLiteral("/abstract/pixtun"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QByteArray::number(port));
        }
    }

    auto acceptOne = [listenFd]() {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        return fd;
    };
    if (settings.silentAccept) {
        // Holds every connection open and says nothing; ends when it is killed.
        std::vector<int> held;
        for (int fd = acceptOne(); fd >= 0; fd = acceptOne()) {
            held.push_back(fd);
        }
        ::close(listenFd);
        return false;
    }
    for (int refused = 0; refused < settings.refuseFirst; ++refused) {
        const int fd = acceptOne();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The dummy byte (0) and the information block go out at the points forwardOrder names:
    // "real" as the glasses' server does it (the byte at once, the block only once the
    // control connection is accepted), "early" both before the control connection,
    // "lateByte" both after it.
    const bool early = settings.forwardOrder == QLatin1String("early");
    const bool lateByte = settings.forwardOrder == QLatin1String("lateByte");
    const QByteArray dummy(1, '\0');
    const QByteArray info = informationBlock().left(settings.infoBytes);
    auto send = [this](const QByteArray &bytes) {
        if (!sendAll(bytes.constData(), bytes.size())) {
            complain(QStringLiteral("the video connection closed: ") + QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        return true;
    };
    auto accepted = [](int fd) {
        if (fd < 0) {
            complain(QStringLiteral("cannot accept a connection: ") + QString::fromLocal8Bit(strerror(errno)));
        }
        return fd >= 0;
    };
    videoFd = acceptOne();
    bool ok = accepted(videoFd);
    if (ok && !lateByte) {
        ok = send(dummy) && (!early || send(info));
    }
    if (ok && !settings.videoOnly) {
        if (settings.controlDelayMs > 0) {
            QThread::msleep(static_cast<unsigned long>(settings.controlDelayMs));
        }
        controlFd = acceptOne();
        ok = accepted(controlFd) && (!lateByte || send(dummy)) && (early || send(info));
    }
    ::close(listenFd);
    if (!settings.deviceFolder.isEmpty()) {
        QFile::remove(settings.deviceFolder + QStringLiteral("/abstract/pixtun"));
    }
    return ok;
}

void GlassesUnit::startFlood()
{
    // Its own thread and descriptor: the writes block while the computer does not read.
    const int fd = ::dup(controlFd);
    if (fd < 0) {
        return;
    }
    // Shifting by 20 turns MiB into bytes, in 64 bits because 2048 MiB would already overflow an
    // int.
    const qint64 total = static_cast<qint64>(settings.floodControlMiB) << 20;
    const QString doneFile = settings.deviceFolder.isEmpty() ? QString() : settings.deviceFolder + "/flood.done";
    // The thread is detached and may outlive this object, so everything it uses is captured by
    // value and it never touches a member.
    std::thread([fd, total, doneFile]() {
        // The descriptor shares the control thread's non-blocking mode: wait for room.
        auto sendAll = [fd](const char *data, qint64 size) {
            while (size > 0) {
                // Without MSG_NOSIGNAL, writing to a connection closed by the other side would
                // raise SIGPIPE and end the process; with it the call fails and the loop stops.
                const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                    pollfd writable = {fd, POLLOUT, 0};
                    ::poll(&writable, 1, 1000);
                    continue;
                }
                if (n <= 0) {
                    return false;
                }
                data += n;
                size -= n;
            }
            return true;
        };
        // A kind the computer does not know, then what would be clipboard messages if it
        // went on reading them.
        QByteArray chunk;
        // Three header bytes and five letters make 8 bytes, so 8192 copies fill the chunk to
        // exactly 65536 bytes, and 1 MiB takes 16 chunks.
        const QByteArray message = QByteArray::fromHex("000005") + "flood";
        while (chunk.size() < 65536) {
            chunk += message;
        }
        bool ok = sendAll("\x7f", 1);
        for (qint64 sent = 0; ok && sent < total; sent += chunk.size()) {
            ok = sendAll(chunk.constData(), qMin<qint64>(chunk.size(), total - sent));
        }
        ::close(fd);
        // The empty file says that the socket took all the bytes, not that the computer has read
        // them. It is not created when the flood breaks off.
        if (ok && !doneFile.isEmpty()) {
            QFile file(doneFile);
            file.open(QIODevice::WriteOnly);
        }
    }).detach();
}

void GlassesUnit::startStreaming()
{
    startNs = monotonicNs();
    sendNext();
}

void GlassesUnit::scheduleNext()
{
    // pauseAt: a stall of pauseMs before that picture, after which the pictures follow at
    // their pace again (the clock moves on by the pause), without a burst of the missed ones.
    // With burstAfterPause the clock stays: the pictures due during the pause are late, and
    // go out one after the other as fast as they are encoded and the socket takes them (the
    // backlog of a unit whose link was down), then the pace resumes on the old schedule.
    int pauseMs = 0;
    if (nextPicture == settings.pauseAt && settings.pauseMs > 0) {
        pauseMs = settings.pauseMs;
        if (settings.burstAfterPause) {
            QTimer::singleShot(pauseMs, Qt::PreciseTimer, this, &GlassesUnit::sendNext);
            return;
        }
        startNs += static_cast<qint64>(pauseMs) * 1000000;
    }
    if (!settings.paced) {
        QTimer::singleShot(pauseMs, this, &GlassesUnit::sendNext);
        return;
    }
    const qint64 dueNs = startNs + static_cast<qint64>(nextPicture) * 1000000000 / settings.maxFps;
    const qint64 waitMs = qMax<qint64>(0, (dueNs - monotonicNs()) / 1000000);
    QTimer::singleShot(static_cast<int>(waitMs), Qt::PreciseTimer, this, &GlassesUnit::sendNext);
}

void GlassesUnit::sendNext()
{
    if (done) {
        return;
    }
    if (settings.stopAfter >= 0 && nextPicture >= settings.stopAfter && !(settings.preencode && settings.loopClip)) {
        if (!settings.holdOpen) {
            finish(0);
            return;
        }
        // Held open: ends when the computer closes the video socket, which may also end this
        // process; the timings of the whole clip are written now.
        writeTimingFile();
        return;
    }
    const int index = nextPicture++;
    QVector<Record> live;
    QVector<Record> *records = &clip;
    int first = 0;
    if (settings.preencode) {
        if (settings.loopClip && clipPosition >= clip.size()) {
            clipPosition = 0; // the clip begins with its config data and a key picture
        }
        first = clipPosition;
        // Config packets belong to the picture that follows them.
        int last = clipPosition;
        while (last < clip.size() && clip[last].pts == configPts) {
            ++last;
        }
        clipPosition = last + 1;
    } else {
        if (!produce(index, &live)) {
            finish(1);
            return;
        }
        records = &live;
        first = 0;
    }
    const int end = settings.preencode ? clipPosition : live.size();

    if (index == settings.garbageHeaderAt) {
        unsigned char garbage[12];
        qToBigEndian<quint64>(0x0123456789abcdefULL, garbage);
        qToBigEndian<quint32>(0xfffffff0u, garbage + 8);
        if (!sendAll(reinterpret_cast<const char *>(garbage), sizeof(garbage))) {
            finish(0);
            return;
        }
    }
    const quint64 picturePts = static_cast<quint64>(index) * 1000000u / static_cast<quint64>(settings.maxFps);
    if (index == settings.badPictureAt) {
        // Bytes without a start code: a decoder finds no picture in them and refuses them.
        Record bad;
        bad.pts = picturePts;
        bad.payload.resize(2000);
        for (int i = 0; i < bad.payload.size(); ++i) {
            bad.payload[i] = static_cast<char>(0x11 + (i * 37) % 0xd0);
        }
        for (int i = 0; i < settings.badPictures; ++i) {
            if (!sendRecord(bad)) {
                finish(0);
                return;
            }
        }
    }
    if (index == settings.emptyRecordAt) {
        Record empty;
        empty.pts = picturePts;
        if (!sendRecord(empty)) {
            finish(0);
            return;
        }
    }
    for (int i = first; i < end; ++i) {
        const Record &record = (*records)[i];
        if (index == settings.cutPayloadAt && record.pts != configPts) {
            unsigned char header[12];
            qToBigEndian<quint64>(record.pts, header);
            qToBigEndian<quint32>(static_cast<quint32>(record.payload.size()), header + 8);
            sendAll(reinterpret_cast<const char *>(header), sizeof(header));
            sendAll(record.payload.constData(), record.payload.size() / 2);
            if (settings.holdOpen) {
                // Only the video connection ends, as when it breaks on the way: the control
                // connection and this process stay until the computer closes the video one.
                ::shutdown(videoFd, SHUT_WR);
                return;
            }
            finish(0);
            return;
        }
        if (!sendRecord(record)) {
            finish(0);
            return;
        }
        if (record.pts != configPts && !settings.timingFile.isEmpty()) {
            timing += QByteArray::number(record.pts) + ' ' + QByteArray::number(monotonicNs()) + '\n';
        }
        if (record.pts != configPts) {
            ++picturesSent;
        }
    }
    writeCountFile(false);
    scheduleNext();
}

// The 12-byte header is the pts in 8 bytes and the payload length in 4, both big-endian: 300 bytes
// give 00 00 01 2c. An empty payload sends the header alone.
bool GlassesUnit::sendRecord(const Record &record)
{
    unsigned char header[12];
    qToBigEndian<quint64>(record.pts, header);
    qToBigEndian<quint32>(static_cast<quint32>(record.payload.size()), header + 8);
    return sendAll(reinterpret_cast<const char *>(header), sizeof(header)) &&
        sendAll(record.payload.constData(), record.payload.size());
}

// send() may take only a part, so the loop goes on with the rest, and a call interrupted by a
// signal is repeated. The socket is blocking: a computer that stops reading holds up this thread,
// and with it the event loop.
bool GlassesUnit::sendAll(const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(videoFd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

void GlassesUnit::onVideoReadable()
{
    char scratch[256];
    // What arrives is thrown away. MSG_DONTWAIT keeps the call from blocking when there is nothing
    // to read after all; that case and an interrupted call are no reason to end.
    const ssize_t received = ::recv(videoFd, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
        finish(0); // the computer closed the video connection
    }
}

// The touch refers to the frame size the computer had in mind, which can be out of date after a
// resize, so the point is scaled to the current one: (960, 540) in 1920x1080 becomes (640, 360) in
// 1280x720. A frame size with a zero side leaves the point unscaled, which also avoids a division
// by zero.
void GlassesUnit::onTouched(QPoint framePoint, QSize frameSize)
{
    const QSize current = encoderSize.isValid() ? encoderSize : videoSizeAt(nextPicture);
    QPoint point = framePoint;
    if (frameSize.width() > 0 && frameSize.height() > 0 && frameSize != current) {
        point = QPoint(static_cast<int>(static_cast<qint64>(point.x()) * current.width() / frameSize.width()),
                       static_cast<int>(static_cast<qint64>(point.y()) * current.height() / frameSize.height()));
    }
    // Pictures already encoded (preencode) keep what they show.
    picture.setTouchMark(point);
}

void GlassesUnit::finish(int exitCode)
{
    if (done) {
        return;
    }
    done = true;
    if (videoNotifier) {
        videoNotifier->setEnabled(false);
    }
    if (videoFd >= 0) {
        ::shutdown(videoFd, SHUT_RDWR);
        ::close(videoFd);
        videoFd = -1;
    }
    if (controlFd >= 0) {
        ::shutdown(controlFd, SHUT_RDWR);
        if (control) {
            control->stop(); // its socket closes the descriptor
        } else {
            ::close(controlFd);
        }
        controlFd = -1;
    }
    if (dump) {
        fclose(dump);
        dump = nullptr;
    }
    writeTimingFile();
    writeCountFile(true);
    emit finished(exitCode);
}

// Writes all lines anew each time. The size comparison skips the call from finish() when the
// held-open end of the stream has already written the same lines; if the file could not be opened,
// timingWritten stays and a later call tries again.
void GlassesUnit::writeTimingFile()
{
    if (settings.timingFile.isEmpty() || timingWritten == timing.size()) {
        return;
    }
    QFile file(settings.timingFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(timing);
        timingWritten = timing.size();
    }
}

void GlassesUnit::writeCountFile(bool now)
{
    const qint64 nowNs = monotonicNs();
    if (settings.countFile.isEmpty() || (!now && nowNs - countWrittenNs < 500 * 1000000LL)) {
        return;
    }
    countWrittenNs = nowNs;
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const qint64 cpuUs = (static_cast<qint64>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    const QByteArray text = "sent " + QByteArray::number(picturesSent) + "\nat_ns " + QByteArray::number(nowNs) +
        "\nencode_ms " + QByteArray::number(encodeNs / 1000000) + "\ncpu_ms " + QByteArray::number(cpuUs / 1000) + "\n";
    // Written beside and renamed, so that a reader never sees half of it.
    const QString partial = settings.countFile + QStringLiteral(".part");
    QFile file(partial);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()) {
        file.close();
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(settings.countFile).constData());
    }
}
