// teskra-sim-glasses: the simulated device-side server of one unit (README.md).

#include "glassessettings.h"
#include "glassesunit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

QByteArray pidPath; // kept as bytes for the signal handler

void removePidFile()
{
    if (!pidPath.isEmpty()) {
        ::unlink(pidPath.constData());
    }
}

// Uses only calls that are allowed in a signal handler. exit() would run destructors and exit
// handlers in the middle of whatever was interrupted.
extern "C" void onTerminate(int)
{
    if (!pidPath.isEmpty()) {
        ::unlink(pidPath.constData());
    }
    ::_exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    // Ends with whoever started it (the adb shell command), even if that is killed outright.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        return 0;
    }
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    std::signal(SIGHUP, onTerminate);
    std::signal(SIGPIPE, SIG_IGN);

    av_log_set_level(AV_LOG_ERROR);
    QCoreApplication app(argc, argv);
    GlassesSettings settings;
    QString error;
    if (!settings.load(app.arguments(), &error)) {
        QTextStream(stderr) << "[server] ERROR: " << error << Qt::endl;
        return 2;
    }
    // As the glasses' server announces itself when it starts.
    QTextStream(stdout) << "[server] INFO: Device: " << settings.name << " (Android 11)" << Qt::endl;

    if (!settings.deviceFolder.isEmpty()) {
        QDir().mkpath(settings.deviceFolder);
        QFile options(settings.deviceFolder + QStringLiteral("/options.txt"));
        if (options.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Byte for byte as received: the raw argument, not the decoded QString.
            for (int i = 1; i < argc; ++i) {
                if (QString::fromLocal8Bit(argv[i]) == settings.optionsText && settings.hasOptions) {
                    options.write(argv[i]);
                    break;
                }
            }
        }
        pidPath = QFile::encodeName(settings.deviceFolder + QStringLiteral("/glasses.pid"));
        QFile pidFile(QString::fromLocal8Bit(pidPath));
        if (pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            pidFile.write(QByteArray::number(QCoreApplication::applicationPid()));
        }
    }

    GlassesUnit unit(settings);
    QObject::connect(&unit, &GlassesUnit::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    if (!unit.start()) {
        removePidFile();
        return 1;
    }
    const int result = app.exec();
    removePidFile();
    return result;
}
