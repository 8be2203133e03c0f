#include "app/config.h"
#include "app/singleapplication.h"
#include "app/startup.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"

#include <QPointer>

extern "C" {
#include <libavformat/avformat.h>
}

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName("Teskra View");
    QCoreApplication::setOrganizationDomain("teskra.com");
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationVersion(TESKRA_VERSION);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);

    Startup::installMessageHandler();
    if (avformat_network_init() == 0) {
        av_log_set_callback(&Startup::ffmpegLogCallback);
    }

    // A second launch of the same user ends inside this constructor with exit code 0.
    SingleApplication app(argc, argv, false, SingleApplication::Mode::User, 1000, QByteArray());
    initTeskraResources();

    QCoreApplication::setApplicationVersion(Startup::normalizedVersion(QCoreApplication::applicationVersion()));
    Startup::installTranslation();
    Startup::ensureAppDataFolder();

    // The window deletes itself when closed; after "Exit" it is still there and is deleted
    // here, so that its device connections are closed before the process ends.
    QPointer<MainWindow> window = new MainWindow(nullptr);
    window->setWindowTitle(Config::instance().appTitle());
    window->show();

    const int result = app.exec();
    delete window.data();
    // Connections end through deleteLater(); with the event loop gone, finish them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    avformat_network_deinit();
    return result;
}
