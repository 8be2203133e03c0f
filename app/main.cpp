#include "app/config.h"
#include "app/singleapplication.h"
#include "app/startup.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QPointer>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
// --help and --version print their text and end the process before the single-instance
// application object exists, so they need no display and do not reach a running instance.
void printInformationAndExitIfAsked(int argc, char *argv[])
{
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            asked = asked || std::strcmp(argv[i], option) == 0;
        }
    }
    if (!asked) {
        return;
    }
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(Startup::normalizedVersion(QCoreApplication::applicationVersion()));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Shows the live screen of Teskra smart glasses connected through adb and lets you operate them "
        "with mouse and keyboard.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(core); // prints the help or the version and exits
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName("Teskra View");
    QCoreApplication::setOrganizationDomain("teskra.com");
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationVersion(TESKRA_VERSION);
    printInformationAndExitIfAsked(argc, argv);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);

    // Qt's X11 plugin would abort with a message of its own; say what is wrong instead.
    const QString displayProblem = Startup::displayProblem(argc, argv);
    if (!displayProblem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(displayProblem));
        return 1;
    }

    Startup::installDefaultLogRules();
    Startup::installMessageHandler();
    if (avformat_network_init() == 0) {
        av_log_set_callback(&Startup::ffmpegLogCallback);
    }

    // A second launch of the same user ends inside this constructor with exit code 0.
    SingleApplication app(argc, argv, false, SingleApplication::Mode::User, 1000, QByteArray());
    initTeskraResources();
    // Every window carries the application's icon; the desktop entry's name lets the task
    // bar group the windows under it.
    QGuiApplication::setWindowIcon(QIcon(":/image/icons/TeskraView-512.png"));
    QGuiApplication::setDesktopFileName("com.teskra.TeskraView");

    QCoreApplication::setApplicationVersion(Startup::normalizedVersion(QCoreApplication::applicationVersion()));
    Startup::installTranslation();
    Startup::ensureAppDataFolder();

    // The window deletes itself when closed; after "Exit" it is still there and is deleted
    // here, so that its device connections are closed before the process ends.
    QPointer<MainWindow> window = new MainWindow(nullptr);
    window->setWindowTitle(Config::instance().appTitle());
    window->show();
    // A later launch ends at once; the user then finds this instance's window in front.
    QObject::connect(&app, &SingleApplication::instanceStarted, window.data(), &MainWindow::bringToFront);

    const int result = app.exec();
    delete window.data();
    // Connections end through deleteLater(); with the event loop gone, finish them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    avformat_network_deinit();
    return result;
}
