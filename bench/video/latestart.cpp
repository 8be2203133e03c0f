// A recording started in a running stream, between two key pictures: the simulated glasses
// send 640x360 at 60 pictures/s with their default key-picture interval (10 s); the record
// "press" comes once picture PRESS has been handed to the decoder, the "stop" once STOP has.
// Per run: the pictures handed over between the two presses, and the pictures in the file as
// ffprobe -count_frames counts them (with anything ffprobe complained about).
//
//   bench_latestart [RUNS] [PRESS] [STOP]     (defaults 5, 180, 420: 3 s in, stopped 4 s later)

#include "video/recorder.h"
#include "video/stream.h"
#include "videobench.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

using namespace benchsupport;

namespace {

struct RunResult {
    int sentBetween = -1;
    int inFile = -1;
    QString complaints;
};

// ffprobe's count of decodable pictures in the file.
int countFrames(const QString &file, QString *complaints)
{
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                 "-of", "json", file});
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(3000);
        *complaints = "ffprobe did not finish";
        return -1;
    }
    *complaints = QString::fromUtf8(probe.readAllStandardError()).trimmed().replace('\n', " | ");
    const QJsonArray streams =
        QJsonDocument::fromJson(probe.readAllStandardOutput()).object().value("streams").toArray();
    return streams.isEmpty() ? 0 : streams.first().toObject().value("nb_read_frames").toString().toInt();
}

RunResult runOnce(const QString &file, int pressAt, int stopAt)
{
    RunResult result;
    VideoListener listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QProcess glasses;
    glasses.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program =
        qEnvironmentVariable("TESKRA_SIM_GLASSES", QString(TESKRA_BUILD_DIR) + "/tools/simglasses/teskra-sim-glasses");
    glasses.start(program, {"--connect", QString::number(listener.serverPort()), "--size", "640x360"});
    if (!glasses.waitForStarted(5000) || !listener.waitForNewConnection(30000)) {
        result.complaints = "the simulated glasses did not connect";
        return result;
    }
    auto *video = qobject_cast<VideoSocket *>(listener.nextPendingConnection());
    if (!listener.hasPendingConnections()) {
        listener.waitForNewConnection(10000);
    }
    QTcpSocket *control = listener.nextPendingConnection();
    while (video->bytesAvailable() < 68 && video->waitForReadyRead(5000)) { }
    video->read(68);

    VideoBuffer buffer;
    buffer.init(false);
    CountingDecoder decoder(&buffer);
    Stream stream;
    stream.setDecoder(&decoder);
    stream.setVideoSocket(video);
    Recorder recorder(file);
    recorder.setFrameSize(QSize(640, 360));
    stream.startStreaming();

    int receivedAtPress = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        const int received = decoder.received.load();
        if (receivedAtPress < 0 && received >= pressAt) {
            receivedAtPress = received;
            stream.startRecording(&recorder);
        } else if (receivedAtPress >= 0 && received >= stopAt) {
            // As the device window's stop does: the file is finished while the stream goes on.
            recorder.stopRecorder();
            recorder.wait();
            recorder.close();
            result.sentBetween = decoder.received.load() - receivedAtPress;
            poll.stop();
            QCoreApplication::exit(0);
        }
    });
    poll.start(1);
    QCoreApplication::exec();

    video->close();
    stream.stopStreaming();
    control->close();
    glasses.kill();
    glasses.waitForFinished(10000);
    buffer.deInit();
    delete video;
    delete control;
    result.inFile = countFrames(file, &result.complaints);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion("2.1.0");
    av_log_set_level(AV_LOG_QUIET);
    const QStringList arguments = application.arguments();
    const int runs = arguments.size() > 1 ? arguments[1].toInt() : 5;
    const int pressAt = arguments.size() > 2 ? arguments[2].toInt() : 180;
    const int stopAt = arguments.size() > 3 ? arguments[3].toInt() : 420;
    QTemporaryDir dir;
    QTextStream out(stdout);
    out << "run sent_between_presses pictures_in_file ffprobe_said" << Qt::endl;
    for (int run = 1; run <= runs; ++run) {
        const RunResult result = runOnce(dir.filePath(QString("late%1.mp4").arg(run)), pressAt, stopAt);
        out << run << ' ' << result.sentBetween << ' ' << result.inFile << ' '
            << (result.complaints.isEmpty() ? QString("-") : result.complaints) << Qt::endl;
    }
    return 0;
}
