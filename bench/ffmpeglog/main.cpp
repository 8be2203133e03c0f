// The log that a flood of FFmpeg messages leaves: FFmpeg's log callback called as a unit
// sending damaged video makes FFmpeg call it (one message kind, RATE times a second, for
// SECONDS seconds of a simulated clock, so the run takes far less than that), with a message
// handler that counts the lines and their bytes instead of writing them.
//
//   bench_ffmpeglog [--rate N] [--seconds N]

#include "app/logratelimiter.h"
#include "app/startup.h"

#include <QCoreApplication>
#include <QStringList>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>

namespace {
qint64 lines = 0;
qint64 bytes = 0;
qint64 nowMs = 0;

void countLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    ++lines;
    bytes += text.toUtf8().size() + 1;
}

void callFfmpegLog(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Startup::ffmpegLogCallback(nullptr, level, format, args);
    va_end(args);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 rate = args.contains("--rate") ? args.value(args.indexOf("--rate") + 1).toLongLong() : 100000;
    const qint64 seconds = args.contains("--seconds") ? args.value(args.indexOf("--seconds") + 1).toLongLong() : 20;

    Startup::ffmpegLogLimiter().reset([] { return nowMs; });
    qInstallMessageHandler(countLine);
    const qint64 calls = rate * seconds;
    for (qint64 i = 0; i < calls; ++i) {
        nowMs = i * 1000 / rate;
        callFfmpegLog(AV_LOG_ERROR, "Invalid NAL unit size (%d > %d).\n");
    }
    qInstallMessageHandler(nullptr);
    std::printf("%lld calls in %lld s (simulated): %lld lines, %lld bytes logged\n", calls, seconds, lines, bytes);
    return 0;
}
