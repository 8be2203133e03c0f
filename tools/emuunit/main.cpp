// teskra-emu-unit: an emulated glasses unit for Debian's real adb (README.md).

#include "emulatedunit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// The order matters: the tie to the parent process comes first, then the options, then the
// settings, which the unit takes at construction. Exit code 2 means that the state folder was not
// given, 1 that the address could not be used.
int main(int argc, char *argv[])
{
    // Ends with whoever started it; its glasses end with it in turn.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before prctl() took effect, and then no death signal would come. A
    // changed parent pid reveals that case.
    if (::getppid() != parent) {
        return 0;
    }
    // Writing to a connection the other side has closed then fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("An emulated glasses unit that Debian's adb connects to.");
    parser.addHelpOption();
    const QCommandLineOption listenOption("listen", "Address and port to listen on (port 0: any).", "HOST:PORT",
                                          "127.0.0.1:0");
    const QCommandLineOption stateOption("state", "Folder of the units (devices/<serial>/ and faults.json).", "DIR");
    const QCommandLineOption wlanOption("wlan", "Wi-Fi address: reported by the address query, used by tcpip.", "ADDR");
    const QCommandLineOption modelOption("model", "Model in the banner.", "MODEL", "Demo_Unit");
    const QCommandLineOption productOption("product", "Product in the banner.", "NAME", "demo");
    const QCommandLineOption deviceOption("device", "Device in the banner.", "NAME", "demo");
    const QCommandLineOption glassesOption("glasses", "The simulated glasses program.", "PATH");
    parser.addOptions({listenOption, stateOption, wlanOption, modelOption, productOption, deviceOption, glassesOption});
    parser.process(app);

    UnitSettings settings;
    settings.state = parser.value(stateOption);
    if (settings.state.isEmpty()) {
        QTextStream(stderr) << "teskra-emu-unit: --state is required\n";
        return 2;
    }
    // Made absolute once, so the paths built from it do not depend on the current folder.
    settings.state = QFileInfo(settings.state).absoluteFilePath();
    settings.wlan = parser.value(wlanOption);
    settings.model = parser.value(modelOption);
    settings.product = parser.value(productOption);
    settings.device = parser.value(deviceOption);
    settings.glassesProgram = parser.value(glassesOption);
    // The program is looked up in order: the option, the environment variable, then a path
    // relative to this executable.
    if (settings.glassesProgram.isEmpty()) {
        settings.glassesProgram = qEnvironmentVariable(
            "TESKRA_SIM_GLASSES", QCoreApplication::applicationDirPath() + "/../simglasses/teskra-sim-glasses");
    }

    const QString listen = parser.value(listenOption);
    const int colon = listen.lastIndexOf(':');
    const QHostAddress address(colon > 0 ? listen.left(colon) : listen);
    const quint16 port = colon > 0 ? static_cast<quint16>(listen.mid(colon + 1).toUInt()) : 0;
    EmulatedUnit unit(settings);
    QString error;
    // An address that did not parse is caught first, so listen() is not called with it.
    if (address.isNull() || !unit.listen(address, port, &error)) {
        QTextStream(stderr) << "teskra-emu-unit: cannot listen on " << listen << ": " << error << '\n';
        return 1;
    }
    // The serial adb will give this unit; read by whoever started it.
    QTextStream(stdout) << "listening on " << unit.firstSerial() << Qt::endl;
    // Qt::endl has already flushed the line above, so a starter reading a pipe has the serial
    // before the event loop begins. Connections made in between wait in the listening socket's
    // queue.
    return app.exec();
}
