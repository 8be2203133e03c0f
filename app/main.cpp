#include "app/config.h"
#include "app/logratelimiter.h"
#include "app/singleapplication.h"
#include "app/startup.h"
#include "resources/resourceinit.h"
#include "ui/commandline.h"
#include "ui/commandlinelauncher.h"
#include "ui/mainwindow.h"
#include "video/ffmpeglibrary.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Starts FFmpeg's load on its own thread once the window it watches is first exposed (mapped
// on the screen), so that the libraries' loading and symbol binding never delay the window.
class LoadFfmpegWhenExposed : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            FfmpegLibrary::shared().loadInBackground();
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    Startup::limitAllocatorArenas();
    QCoreApplication::setApplicationName("Teskra View");
    QCoreApplication::setOrganizationDomain("teskra.com");
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationVersion(Startup::normalizedVersion(TESKRA_VERSION));

    // The command line is read before any application object exists: --help, --version
    // and bad values are answered without a display and never reach a running instance.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    CommandLine::Options options;
    QString problem;
    switch (CommandLine::parse(arguments, &options, &problem)) {
    case CommandLine::ShowHelp: {
        // Qt names the executable in the usage line from the application's arguments; a
        // core application needs no display.
        QCoreApplication core(argc, argv);
        print(stdout, CommandLine::helpText());
        return 0;
    }
    case CommandLine::ShowVersion:
        print(stdout, CommandLine::versionText());
        return 0;
    case CommandLine::Error:
        print(stderr, "teskra-view: " + problem + "\nTry 'teskra-view --help' for the options.\n");
        return CommandLine::exitBadArguments;
    case CommandLine::Run:
        break;
    }

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);

    // Qt's X11 plugin would abort with a message of its own; say what is wrong instead.
    const QString displayProblem = Startup::displayProblem(argc, argv);
    if (!displayProblem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(displayProblem));
        return CommandLine::exitFailure;
    }

    Startup::installDefaultLogRules();
    Startup::installMessageHandler();
    FfmpegLibrary::shared().setLogCallback(&Startup::ffmpegLogCallback);

    // A second launch of the same user ends inside this constructor with exit code 0,
    // after handing a request to open a unit to the running instance.
    const QByteArray request = options.opensUnit() ? CommandLine::toRequest(options) : QByteArray();
    SingleApplication app(argc, argv, false, SingleApplication::Mode::User, 1000, request);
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
    if (!options.noMainWindow) {
        // The main window draws no OpenGL: made as a plain raster window, its show() loads
        // no GL driver. Device windows, made later, keep their OpenGL surfaces.
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
        window->show();
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);
    }

    // FFmpeg and its many dependencies are opened once the window is up, in the background;
    // the first unit opened waits for them.
    LoadFfmpegWhenExposed loadFfmpeg;
    if (window->isVisible() && window->windowHandle()) {
        window->windowHandle()->installEventFilter(&loadFfmpeg);
    } else {
        FfmpegLibrary::shared().loadInBackground();
    }

    // The last count of a flood of FFmpeg messages that stopped is told within an interval.
    QTimer ffmpegLogFlush;
    QObject::connect(&ffmpegLogFlush, &QTimer::timeout, &Startup::flushFfmpegLog);
    ffmpegLogFlush.start(static_cast<int>(LogRateLimiter::defaultIntervalMs / 2));

    CommandLineLauncher launcher(window);
    launcher.setWindowless(options.noMainWindow);
    if (options.noMainWindow) {
        // The launcher ends a window-less run, with the exit code of its outcome; the close
        // of its last box must not end it first with 0.
        app.setQuitOnLastWindowClosed(false);
    }
    QObject::connect(&app, &SingleApplication::instanceStarted, &launcher, &CommandLineLauncher::onInstanceStarted);
    launcher.open(options);
    // A later launch ends at once; the user then finds this instance's window in front (a
    // window the command line chose not to show stays hidden).
    QObject::connect(&app, &SingleApplication::instanceStarted, window.data(), [window]() {
        if (window && window->isVisible()) {
            window->bringToFront();
        }
    });

    const int result = app.exec();
    delete window.data();
    // Connections end through deleteLater(); with the event loop gone, finish them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
