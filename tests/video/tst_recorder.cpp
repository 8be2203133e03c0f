#include "common/recordingprobe.h"
#include "common/testenvironment.h"
#include "h264encoder.h"
#include "simunit.h"
#include "testpicture.h"
#include "video/decoder.h"
#include "video/recorder.h"
#include "video/stream.h"
#include "video/videobuffer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

constexpr int64_t pictureStepUs = 16666; // 60 pictures a second

Packet makePacket(const QByteArray &data, int64_t pts, bool key = false)
{
    Packet packet(av_packet_alloc());
    av_new_packet(packet.get(), data.size());
    memcpy(packet->data, data.constData(), static_cast<size_t>(data.size()));
    packet->pts = pts;
    packet->dts = pts; // as the stream hands pictures over
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    return packet;
}

// The data of a packet is shared, never copied, by the recorder: its reference count tells
// whether the recorder still holds it.
int references(const Packet &packet)
{
    return av_buffer_get_ref_count(packet->buf);
}

QString withFile(const QString &message, const QString &file)
{
    return message.contains("%1") ? message.arg(file) : message;
}

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

// The offsets of the file's top-level MP4 boxes of one type.
QList<qint64> boxOffsets(const QString &file, const QByteArray &type)
{
    QFile in(file);
    QList<qint64> offsets;
    if (!in.open(QIODevice::ReadOnly)) {
        return offsets;
    }
    const QByteArray data = in.readAll();
    qint64 offset = 0;
    while (offset + 8 <= data.size()) {
        const quint32 size = qFromBigEndian<quint32>(data.constData() + offset);
        if (data.mid(offset + 4, 4) == type) {
            offsets << offset;
        }
        if (size < 8) {
            break;
        }
        offset += size;
    }
    return offsets;
}

// Start and end (exclusive) of each packet in a whole file, as ffprobe finds them.
QList<QPair<qint64, qint64>> packetSpans(const QString &file)
{
    const ToolRun run = runTool("ffprobe", {"-v", "error", "-show_entries", "packet=pos,size", "-of", "json", file});
    QList<QPair<qint64, qint64>> spans;
    for (const QJsonValue value : QJsonDocument::fromJson(run.output).object().value("packets").toArray()) {
        const qint64 pos = value.toObject().value("pos").toString().toLongLong();
        spans << qMakePair(pos, pos + value.toObject().value("size").toString().toLongLong());
    }
    return spans;
}

// What a player makes of a file that ends where it was cut: ffprobe finds the H.264 stream
// of the recorded size, ffmpeg decodes it to the end without failing, and the pictures come
// in order from the first (their numbers repeat every `period`). At least `least` of them.
// A file the recorder itself cut back after a failed write must decode without a word from
// ffmpeg (`silent`); one cut by a killed process may end in a damaged fragment.
void checkPlaysCut(const QString &file, const QSize &size, int period, int least, bool silent = false)
{
    const ToolRun probe = runTool("ffprobe", {"-v", "error", "-show_streams", "-of", "json", file});
    QVERIFY2(probe.exitCode == 0, probe.errors.constData());
    const QJsonObject stream =
        QJsonDocument::fromJson(probe.output).object().value("streams").toArray().first().toObject();
    QCOMPARE(stream.value("codec_name").toString(), QString("h264"));
    QCOMPARE(QSize(stream.value("width").toInt(), stream.value("height").toInt()), size);
    const ToolRun decode = runTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
    QVERIFY2(decode.exitCode == 0, decode.errors.constData());
    if (silent) {
        QVERIFY2(decode.errors.isEmpty(), decode.errors.constData());
    }

    QString error;
    const QList<RecordingProbe::Picture> pictures = RecordingProbe::decode(file, &error);
    QVERIFY2(pictures.size() >= least,
             qPrintable(QString("%1 pictures, %2 wanted; %3").arg(pictures.size()).arg(least).arg(error)));
    for (int i = 0; i < pictures.size(); ++i) {
        QCOMPARE(pictures[i].number, i % period);
        const QString wrong = RecordingProbe::checkAreas(pictures[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

// Files of this process cannot grow beyond a size while it lives: writes past it fail
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    sighandler_t previousHandler = SIG_DFL;
};
} // namespace

// The recorder with real H.264 pictures of the simulated glasses' encoder; files checked
// with ffprobe and by decoding them again.
class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordsPictures_data();
    void recordsPictures();
    void durationsFromSuccessors();
    void openFailures_data();
    void openFailures();
    void firstPacketNotConfig();
    void writeFailureRefusesLaterPackets_data();
    void writeFailureRefusesLaterPackets();
    void stopBeforeStart();
    void unopenedFileIsLeftAlone();
    void pushAfterStopIsDropped();
    void streamRecordsSimulatedUnit_data();
    void streamRecordsSimulatedUnit();
    void recordingStartedLate_data();
    void recordingStartedLate();
    void cutFilePlays_data();
    void cutFilePlays();
    void killedWriterLeavesPlayableFile_data();
    void killedWriterLeavesPlayableFile();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    // Config packet, then the pictures from `first` on, with PTS index * 60 fps.
    void pushClip(Recorder &recorder, int count, int first = 0);

    const QSize size{320, 240};
    const AVCodec *h264 = nullptr;
    QByteArray config;
    QList<QByteArray> pictures;
    QScopedPointer<QTemporaryDir> dir;
};

void TestRecorder::initTestCase()
{
    av_log_set_level(AV_LOG_QUIET);
    QCoreApplication::setApplicationVersion("2.1.0");
    h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    QVERIFY(h264);
    H264Encoder encoder;
    QVERIFY(encoder.open(size, 60, 1000000, "ultrafast"));
    config = encoder.configData();
    QVERIFY(!config.isEmpty());
    TestPicture picture;
    for (int i = 0; i < 30; ++i) {
        AVFrame *frame = encoder.nextFrame();
        QVERIFY(frame);
        picture.render(frame, i);
        const QByteArray coded = encoder.encode(i * pictureStepUs);
        QVERIFY(!coded.isEmpty());
        pictures << coded;
    }
}

void TestRecorder::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestRecorder::pushClip(Recorder &recorder, int count, int first)
{
    Packet configPacket = makePacket(config, AV_NOPTS_VALUE);
    QVERIFY(recorder.push(configPacket.get()));
    for (int i = first; i < first + count; ++i) {
        Packet packet = makePacket(pictures[i % pictures.size()], i * pictureStepUs, i == 0);
        QVERIFY(recorder.push(packet.get()));
        // The recorder took its own reference; ours goes now.
    }
}

void TestRecorder::recordsPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("formatName");
    QTest::newRow("mp4") << "clip.mp4"
                         << "mov,mp4,m4a,3gp,3g2,mj2";
    QTest::newRow("matroska") << "clip.mkv"
                              << "matroska,webm";
}

void TestRecorder::recordsPictures()
{
    QFETCH(QString, name);
    QFETCH(QString, formatName);
    const QString file = path(name);

    Recorder recorder(file);
    recorder.setFrameSize(size);
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    pushClip(recorder, 30);
    // At once: what is still queued is written before the thread ends.
    recorder.stopRecorder();
    QVERIFY(recorder.wait(10000));
    QTest::ignoreMessage(QtInfoMsg, qPrintable("success record " + file));
    recorder.close();
    recorder.close(); // does nothing the second time
    QVERIFY(!recorder.hasFailed());

    QString error;
    const QJsonObject probe = RecordingProbe::ffprobe(file, &error);
    QVERIFY2(!probe.isEmpty(), qPrintable(error));
    QCOMPARE(probe.value("format").toObject().value("format_name").toString(), formatName);
    QCOMPARE(RecordingProbe::formatTag(probe, "comment"), QString("Recorded by Teskra View 2.1.0"));
    const QJsonArray streams = probe.value("streams").toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams.first().toObject();
    QCOMPARE(stream.value("codec_name").toString(), QString("h264"));
    QCOMPARE(stream.value("width").toInt(), size.width());
    QCOMPARE(stream.value("height").toInt(), size.height());

    // Every picture once, the config packet not as a frame; timestamps from the device's.
    const QJsonArray packets = probe.value("packets").toArray();
    QCOMPARE(packets.size(), 30);
    double previousPts = -1;
    for (int i = 0; i < packets.size(); ++i) {
        const double pts = packets[i].toObject().value("pts_time").toString().toDouble();
        QVERIFY2(pts > previousPts, qPrintable(QString("packet %1 at %2 after %3").arg(i).arg(pts).arg(previousPts)));
        QVERIFY2(qAbs(pts - i * pictureStepUs / 1e6) < 0.001, qPrintable(QString("packet %1 at %2").arg(i).arg(pts)));
        previousPts = pts;
    }
    // The last picture lasts 100 ms.
    const double duration = probe.value("format").toObject().value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - (29 * pictureStepUs + 100000) / 1e6) < 0.002, qPrintable(QString::number(duration)));

    const QList<RecordingProbe::Picture> decoded = RecordingProbe::decode(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(decoded.size(), 30);
    for (int i = 0; i < decoded.size(); ++i) {
        QCOMPARE(decoded[i].size, size);
        QCOMPARE(decoded[i].number, i);
        const QString wrong = RecordingProbe::checkAreas(decoded[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

void TestRecorder::durationsFromSuccessors()
{
    const QString file = path("durations.mp4");
    Recorder recorder(file);
    recorder.setFrameSize(size);
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    // A later config packet (as after a size change) is not written as a frame.
    const QList<int64_t> timestamps{0, 40000, AV_NOPTS_VALUE, 90000};
    QVERIFY(recorder.push(makePacket(config, AV_NOPTS_VALUE).get()));
    int picture = 0;
    for (int64_t pts : timestamps) {
        const bool isConfig = pts == AV_NOPTS_VALUE;
        QVERIFY(recorder.push(makePacket(isConfig ? config : pictures[picture], pts, picture == 0).get()));
        picture += isConfig ? 0 : 1;
    }
    recorder.stopRecorder();
    QVERIFY(recorder.wait(10000));
    recorder.close();
    QVERIFY(!recorder.hasFailed());

    // A fragmented MP4 keeps durations only: each picture's time is the sum of those before
    // it, and the file's duration ends with the last one's.
    QString error;
    const QJsonObject probe = RecordingProbe::ffprobe(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray packets = probe.value("packets").toArray();
    QCOMPARE(packets.size(), 3);
    const QList<double> pts{0, 0.04, 0.09};
    for (int i = 0; i < 3; ++i) {
        const double got = packets[i].toObject().value("pts_time").toString().toDouble();
        QVERIFY2(qAbs(got - pts[i]) < 0.0001, qPrintable(QString("packet %1 at %2").arg(i).arg(got)));
    }
    const double duration = probe.value("format").toObject().value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - 0.19) < 0.0001, qPrintable(QString::number(duration)));
}

void TestRecorder::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("upper-case suffix") << "clip.MP4"
                                       << "Could not find muxer";
    QTest::newRow("other suffix") << "clip.avi"
                                  << "Could not find muxer";
    QTest::newRow("no suffix") << "clip"
                               << "Could not find muxer";
    QTest::newRow("shorter than four characters") << ""
                                                  << "Could not find muxer";
    QTest::newRow("missing folder") << "missing/clip.mp4"
                                    << "Failed to open output file: No such file or directory %1";
}

void TestRecorder::openFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // A bare relative name of three characters; the others live in the temporary folder.
    const QString file = name.isEmpty() ? QString("mp4") : path(name);
    Recorder recorder(file);
    recorder.setFrameSize(size);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(withFile(message, file)));
    QVERIFY(!recorder.open(h264));
    QVERIFY(!QFile::exists(file));
    recorder.close(); // nothing to close
}

void TestRecorder::firstPacketNotConfig()
{
    const QString file = path("noconfig.mp4");
    Recorder recorder(file);
    recorder.setFrameSize(size);
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    QTest::ignoreMessage(QtCriticalMsg, "The first packet is not a config packet");
    QTest::ignoreMessage(QtCriticalMsg, "Could not record packet");
    QVERIFY(recorder.push(makePacket(pictures[0], 0, true).get()));
    QVERIFY(recorder.push(makePacket(pictures[1], pictureStepUs).get()));
    QVERIFY(recorder.wait(10000)); // ends by itself
    Packet late = makePacket(pictures[2], 2 * pictureStepUs);
    QVERIFY(!recorder.push(late.get()));
    QCOMPARE(references(late), 1);
    recorder.close();
    QVERIFY(recorder.hasFailed());
}

void TestRecorder::writeFailureRefusesLaterPackets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("headerFails");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("playablePictures"); // at least, in the file that is left; 0: no file is left
    // Nothing reached the file: it is removed rather than left empty.
    QTest::newRow("header") << "full.mp4" << true
                            << QStringList{"Failed to write header recorder file", "Could not record packet"}
                            << "No space left on device" << 0;
    // The header fits, the first fragment does not: the file would hold a header only.
    QTest::newRow("first fragment") << "full.mp4" << false << QStringList{"Could not record packet"} << "File too large"
                                    << 0;
    // The fragments (clusters) that fit stay playable and the one cut by the failure is taken
    // away; no trailer is tried after the failure.
    QTest::newRow("picture, mp4") << "full.mp4" << false << QStringList{"Could not record packet"} << "File too large"
                                  << 61;
    QTest::newRow("picture, matroska") << "full.mkv" << false << QStringList{"Could not record packet"}
                                       << "File too large" << 61;
}

void TestRecorder::writeFailureRefusesLaterPackets()
{
    QFETCH(QString, name);
    QFETCH(bool, headerFails);
    QFETCH(QStringList, messages);
    QFETCH(QString, reason);
    QFETCH(int, playablePictures);
    const QString file = path(name);
    QScopedPointer<FileSizeLimit> limit;
    if (headerFails) {
        // Every write fails, the first one being the header's.
        QVERIFY(QFile::link("/dev/full", file));
    } else {
        // The header fits, the pictures soon do not (or, with a small limit, the first
        // fragment does not).
        limit.reset(new FileSizeLimit(QTest::currentDataTag() == QLatin1String("first fragment") ? 2048 : 48 * 1024));
    }
    Recorder recorder(file);
    QSignalSpy failures(&recorder, &Recorder::recordingFailed);
    recorder.setFrameSize(size);
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    for (const QString &message : messages) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(withFile(message, file)));
    }

    Packet configPacket = makePacket(config, AV_NOPTS_VALUE);
    QVERIFY(recorder.push(configPacket.get()));
    int index = 0;
    QElapsedTimer timer;
    timer.start();
    bool refused = false;
    while (!refused && timer.elapsed() < 10000) {
        Packet packet = makePacket(pictures[index % pictures.size()], index * pictureStepUs, index == 0);
        refused = !recorder.push(packet.get());
        ++index;
        if (index % 20 == 0) {
            QTest::qWait(5);
        }
    }
    QVERIFY(refused);
    QVERIFY(recorder.wait(10000));
    QVERIFY(!recorder.push(configPacket.get()));
    recorder.close();
    limit.reset();
    QVERIFY(recorder.hasFailed());
    // Told once, with FFmpeg's words for the cause.
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().first().toString(), reason);
    QCOMPARE(recorder.failureReason(), reason);
    QCOMPARE(recorder.savedNothing(), playablePictures == 0);
    QVERIFY2(QFileInfo::exists(file) == (playablePictures > 0),
             qPrintable(QString("the file %1 after the failure").arg(QFileInfo::exists(file) ? "is left" : "is gone")));
    if (playablePictures > 0) {
        checkPlaysCut(file, size, pictures.size(), playablePictures, true);
    }
}

void TestRecorder::stopBeforeStart()
{
    const QString file = path("never.mp4");
    Recorder recorder(file);
    recorder.setFrameSize(size);
    recorder.stopRecorder();
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    QVERIFY(recorder.wait(10000));
    // Taken and dropped: the stream must not stop, nothing is held.
    Packet packet = makePacket(config, AV_NOPTS_VALUE);
    QVERIFY(recorder.push(packet.get()));
    QCOMPARE(references(packet), 1);
    recorder.close();
    QVERIFY(recorder.hasFailed()); // no recording in the file
    QCOMPARE(recorder.failureReason(), QString("nothing arrived from the unit to record"));
    // And no empty file that would look like one.
    QVERIFY(recorder.savedNothing());
    QVERIFY(!QFileInfo::exists(file));
}

// A file the recorder could not open is not its own: it is left as it was, and nothing was
// saved.
void TestRecorder::unopenedFileIsLeftAlone()
{
    const QString file = path("readonly.mp4");
    {
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        QVERIFY(existing.write("the user's own bytes") > 0);
    }
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
    if (QFileInfo(file).isWritable()) {
        QSKIP("this user may write to a read-only file (root)");
    }
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("Failed to open output file: Permission denied " + file));
    Recorder recorder(file);
    recorder.setFrameSize(size);
    QVERIFY(!recorder.open(h264));
    recorder.close();
    QVERIFY(recorder.hasFailed());
    QVERIFY(recorder.savedNothing());
    QCOMPARE(QFileInfo(file).size(), qint64(20));
}

void TestRecorder::pushAfterStopIsDropped()
{
    const QString file = path("stopped.mp4");
    Recorder recorder(file);
    recorder.setFrameSize(size);
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    pushClip(recorder, 5);
    recorder.stopRecorder();
    QVERIFY(recorder.wait(10000));
    recorder.close();
    const qint64 finishedSize = QFileInfo(file).size();
    QVERIFY(finishedSize > 0);

    // A connection that goes on mirroring keeps pushing.
    for (int i = 5; i < 25; ++i) {
        Packet packet = makePacket(pictures[i], i * pictureStepUs);
        QVERIFY(recorder.push(packet.get()));
        QCOMPARE(references(packet), 1);
    }
    recorder.close();
    QVERIFY(!recorder.hasFailed());
    QCOMPARE(QFileInfo(file).size(), finishedSize);
    QString error;
    QCOMPARE(RecordingProbe::decode(file, &error).size(), 5);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestRecorder::streamRecordsSimulatedUnit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("reason"); // the recorder's failure, or empty
    QTest::newRow("records every picture") << "unit.mp4" << QStringList{} << QString();
    // A recording that fails ends; the mirroring does not.
    QTest::newRow("file cannot be opened")
        << "missing/unit.mp4"
        << QStringList{"Failed to open output file: No such file or directory %1", "Could not open recorder"}
        << "No such file or directory";
    QTest::newRow("write fails") << "full.mp4"
                                 << QStringList{"Failed to write header recorder file", "Could not record packet"}
                                 << "No space left on device";
}

void TestRecorder::streamRecordsSimulatedUnit()
{
    QFETCH(QString, name);
    QFETCH(QStringList, messages);
    QFETCH(QString, reason);
    const int pictureCount = 20;
    const QString file = path(name);
    if (name == "full.mp4") {
        QVERIFY(QFile::link("/dev/full", file));
    }

    SimUnit unit;
    QVERIFY(unit.start({"--size", "640x360", "--stopAfter", QString::number(pictureCount), "--holdOpen"}));
    VideoBuffer buffer;
    QVERIFY(buffer.init(false));
    Decoder decoder(&buffer);
    Recorder recorder(file);
    QSignalSpy failures(&recorder, &Recorder::recordingFailed);
    recorder.setFrameSize(unit.screen);
    Stream stream;
    stream.setDecoder(&decoder);
    stream.setRecorder(&recorder);
    stream.setVideoSocket(unit.video);
    QSignalSpy stopped(&stream, &Stream::onStreamStop);
    for (const QString &message : messages) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(withFile(message, file)));
    }
    // The pictures as they are decoded, to know when the unit's last one has been read.
    int lastNumber = -1;
    QScopedPointer<QObject> watcher(new QObject); // goes before the buffer, with its queued calls
    connect(
        &decoder, &Decoder::onNewFrame, watcher.data(),
        [&]() {
            VideoBuffer::Locker locker(buffer);
            lastNumber = PictureProbe::pictureNumber(buffer.consumeRenderedFrame());
        },
        Qt::QueuedConnection);
    QVERIFY(stream.startStreaming());
    // Every picture is shown, whatever became of the recording.
    QTRY_COMPARE_WITH_TIMEOUT(lastNumber, pictureCount - 1, 15000);
    QCOMPARE(stopped.count(), 0);
    unit.video->close(); // as the connection's teardown does
    // QSignalSpy::wait would miss a signal that came before it was called.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
    stream.stopStreaming();
    QVERIFY(!recorder.isRunning());
    watcher.reset();
    buffer.deInit();
    if (!reason.isEmpty()) {
        QVERIFY(recorder.hasFailed());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), reason);
        return;
    }

    QVERIFY(!recorder.hasFailed());
    QCOMPARE(failures.size(), 0);
    QString error;
    const QJsonObject probe = RecordingProbe::ffprobe(file, &error);
    QVERIFY2(!probe.isEmpty(), qPrintable(error));
    const QJsonObject stream0 = probe.value("streams").toArray().first().toObject();
    QCOMPARE(QSize(stream0.value("width").toInt(), stream0.value("height").toInt()), unit.screen);
    const QList<RecordingProbe::Picture> decoded = RecordingProbe::decode(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(decoded.size(), pictureCount);
    for (int i = 0; i < decoded.size(); ++i) {
        QCOMPARE(decoded[i].number, i);
        QVERIFY(qAbs(decoded[i].ptsSeconds - i / 60.0) < 0.001);
        const QString wrong = RecordingProbe::checkAreas(decoded[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

void TestRecorder::recordingStartedLate_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("pressAt");     // recording asked for once this picture is decoded
    QTest::addColumn<int>("stopAt");      // and stopped once this one is
    QTest::addColumn<int>("firstInFile"); // the key picture the file must begin with
    QTest::addColumn<QString>("message"); // a warning the stream must log, or empty
    // Unpaced: the pictures' times are the unit's (60 a second), whatever the pace.
    const QStringList unit{"--size", "320x180", "--paced", "false"};
    // Key pictures every 10 s (the default): pressed 3 s in, stopped 4 s later.
    QTest::newRow("between key pictures") << unit << 180 << 420 << 0 << QString();
    // The unit rotates at picture 300 (new config data, a key picture of the swapped size):
    // the file goes on through it.
    QTest::newRow("rotation while recording")
        << unit + QStringList{"--resizeAt", "300"} << 180 << 420 << 0 << QString();
    // Rotated before the press: the file begins at the rotation's key picture, in its size.
    QTest::newRow("rotation before the press")
        << unit + QStringList{"--resizeAt", "300"} << 400 << 480 << 300 << QString();
    // 40 s between key pictures: past 30 s the kept pictures are dropped, and a recording
    // pressed then begins at the next key picture.
    QTest::newRow("kept pictures past 30 s")
        << unit + QStringList{"--keyIntervalMs", "40000"} << 1900 << 2460 << 2400
        << "More than 30 s or 64 MiB of pictures since the last key picture: a recording started now begins at "
           "the next key picture";
}

// A recording started in a running stream holds every picture from the press to the stop,
// beginning at the last key picture before the press, with its times from 0; the file
// decodes without a word from FFmpeg, also through a rotation.
void TestRecorder::recordingStartedLate()
{
    QFETCH(QStringList, switches);
    QFETCH(int, pressAt);
    QFETCH(int, stopAt);
    QFETCH(int, firstInFile);
    QFETCH(QString, message);
    const QString file = path("late.mp4");
    SimUnit unit;
    QVERIFY(unit.start(switches));
    const int resizeAt =
        switches.indexOf("--resizeAt") >= 0 ? switches[switches.indexOf("--resizeAt") + 1].toInt() : -1;
    VideoBuffer buffer;
    QVERIFY(buffer.init(false));
    Decoder decoder(&buffer);
    // Declared as the Device does: the size from the information block.
    Recorder recorder(file);
    recorder.setFrameSize(unit.screen);
    Stream stream;
    stream.setDecoder(&decoder);
    stream.setVideoSocket(unit.video);
    if (!message.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    }
    int pressedAt = -1;
    int stoppedAt = -1;
    QScopedPointer<QObject> watcher(new QObject);
    connect(
        &decoder, &Decoder::onNewFrame, watcher.data(),
        [&]() {
            int number = -1;
            {
                VideoBuffer::Locker locker(buffer);
                number = PictureProbe::pictureNumber(buffer.consumeRenderedFrame());
            }
            if (pressedAt < 0 && number >= pressAt) {
                pressedAt = number;
                stream.startRecording(&recorder);
            } else if (pressedAt >= 0 && stoppedAt < 0 && number >= stopAt) {
                // As the device window's stop does, while the stream goes on.
                stoppedAt = number;
                recorder.stopRecorder();
                recorder.wait();
                recorder.close();
            }
        },
        Qt::QueuedConnection);
    QVERIFY(stream.startStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(stoppedAt >= 0, 60000);
    unit.video->close();
    stream.stopStreaming();
    watcher.reset();
    buffer.deInit();
    QVERIFY(!recorder.hasFailed());

    const ToolRun decode = runTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
    QVERIFY2(decode.exitCode == 0 && decode.errors.isEmpty(), decode.errors.constData());
    QString error;
    const QList<RecordingProbe::Picture> decoded = RecordingProbe::decode(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!decoded.isEmpty());
    // The file declares the size of the pictures it begins with.
    const QJsonObject probe = RecordingProbe::ffprobe(file, &error);
    const QJsonObject declared = probe.value("streams").toArray().first().toObject();
    QCOMPARE(QSize(declared.value("width").toInt(), declared.value("height").toInt()), decoded.first().size);
    const QString range = QString("pictures %1 to %2 in the file, %3 to %4 shown")
                              .arg(decoded.first().number)
                              .arg(decoded.last().number)
                              .arg(pressedAt)
                              .arg(stoppedAt);
    QVERIFY2(decoded.first().number == firstInFile && decoded.last().number >= stoppedAt - 1, qPrintable(range));
    for (int i = 0; i < decoded.size(); ++i) {
        const int number = firstInFile + i;
        QCOMPARE(decoded[i].number, number);
        QVERIFY2(qAbs(decoded[i].ptsSeconds - i / 60.0) < 0.001, qPrintable(QString::number(decoded[i].ptsSeconds)));
        QCOMPARE(decoded[i].size, resizeAt >= 0 && number >= resizeAt ? unit.screen.transposed() : unit.screen);
        const QString wrong = RecordingProbe::checkAreas(decoded[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

void TestRecorder::cutFilePlays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("cutAt"); // share of the file kept; 1 keeps all but the last byte
    QTest::newRow("mp4, a third") << "clip.mp4" << 0.33;
    QTest::newRow("mp4, half") << "clip.mp4" << 0.5;
    QTest::newRow("mp4, four fifths") << "clip.mp4" << 0.8;
    QTest::newRow("mp4, all but the last byte") << "clip.mp4" << 1.0;
    QTest::newRow("matroska, half") << "clip.mkv" << 0.5;
    QTest::newRow("matroska, all but the last byte") << "clip.mkv" << 1.0;
}

// A file that ends at any byte after its first second, as a full disk or a killed process
// leaves it, plays up to the second before the cut.
void TestRecorder::cutFilePlays()
{
    QFETCH(QString, name);
    QFETCH(double, cutAt);
    const QString file = path(name);
    const int count = 300; // five seconds
    Recorder recorder(file);
    recorder.setFrameSize(size);
    QVERIFY(recorder.open(h264));
    QVERIFY(recorder.startRecorder());
    pushClip(recorder, count);
    recorder.stopRecorder();
    QVERIFY(recorder.wait(10000));
    QTest::ignoreMessage(QtInfoMsg, qPrintable("success record " + file));
    recorder.close();
    QVERIFY(!recorder.hasFailed());

    QFile whole(file);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray data = whole.readAll();
    if (name.endsWith(".mp4")) {
        // The cuts fall after the first fragment.
        const QList<qint64> fragments = boxOffsets(file, "moof");
        QVERIFY2(fragments.size() >= 5, qPrintable(QString::number(fragments.size())));
        QVERIFY(data.size() * 0.33 > fragments[1]);
    }
    const qint64 cut = cutAt >= 1.0 ? data.size() - 1 : qint64(data.size() * cutAt);
    const QList<QPair<qint64, qint64>> spans = packetSpans(file);
    QCOMPARE(spans.size(), count);
    int before = 0;
    for (const auto &span : spans) {
        before += span.second <= cut ? 1 : 0;
    }
    const QString cutFile = path("cut-" + name);
    QFile out(cutFile);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(data.left(cut)), cut);
    out.close();
    // A fragment or cluster holds a second at most: 61 pictures.
    checkPlaysCut(cutFile, size, pictures.size(), qMax(1, before - 61));
}

void TestRecorder::killedWriterLeavesPlayableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("mp4") << "killed.mp4";
    QTest::newRow("matroska") << "killed.mkv";
}

// A recording process that is killed leaves a file that plays up to its last fragment.
void TestRecorder::killedWriterLeavesPlayableFile()
{
    QFETCH(QString, name);
    const QString file = path(name);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(TestEnvironment::buildDir() + "/tests/video/recorder-child", {file});
    QVERIFY(child.waitForStarted(10000));
    // Four seconds of pictures handed over: at least three seconds are in the file.
    int pushed = 0;
    QElapsedTimer timer;
    timer.start();
    while (pushed < 240 && child.state() == QProcess::Running && timer.elapsed() < 60000) {
        child.waitForReadyRead(1000);
        while (child.canReadLine()) {
            pushed = child.readLine().trimmed().mid(7).toInt();
        }
    }
    QVERIFY2(pushed >= 240, qPrintable(QString("%1 pictures pushed").arg(pushed)));
    const qint64 pid = child.processId();
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The recorder may lag behind the pushes under load; two whole seconds must be there.
    checkPlaysCut(file, size, 1 << 16, 120);
}

TESKRA_TEST_MAIN(TestRecorder)
#include "tst_recorder.moc"
