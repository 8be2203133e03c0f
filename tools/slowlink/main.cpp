// teskra-slow-link: a TCP relay that plays a slow network link (README.md).

#include "delayedpipe.h"
#include "relayedconnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTextStream>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Splits at the last colon, so an IPv6 host keeps its own: "::1:8080" gives host ::1 and port
// 8080. The host must be a literal IP address, since setAddress() looks up no names. Port 0 passes
// here, and *port is written only on success.
bool parseAddress(const QString &text, QHostAddress *host, quint16 *port)
{
    const int colon = text.lastIndexOf(':');
    bool ok = false;
    const uint number = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || number > 65535 || !host->setAddress(text.left(colon))) {
        return false;
    }
    *port = static_cast<quint16>(number);
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    // Ends with whoever started it.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that ends after the prctl call. If it ended before
    // that, this process already has another parent and would never be told, so it stops here.
    if (::getppid() != parent) {
        return 0;
    }
    // Writing to a closed pipe then returns an error instead of killing the relay.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("A TCP relay that delays each chunk, as a slow network link does.");
    parser.addHelpOption();
    const QCommandLineOption listenOption("listen", "Address and port to listen on (port 0: any).", "HOST:PORT",
                                          "127.0.0.1:0");
    const QCommandLineOption targetOption("target", "Address and port to relay to.", "HOST:PORT");
    const QCommandLineOption delayOption("delay", "One-way delay of each chunk.", "MS", "0");
    const QCommandLineOption jitterOption("jitter", "Each delay is drawn from delay +- jitter.", "MS", "0");
    const QCommandLineOption holdChanceOption(
        "hold-chance", "Chance per chunk that its direction stops for --hold ms (0 to 1).", "P", "0");
    const QCommandLineOption holdOption("hold", "Length of a hold.", "MS", "0");
    const QCommandLineOption seedOption("seed", "Seed of the delays drawn (default: random).", "N");
    parser.addOptions(
        {listenOption, targetOption, delayOption, jitterOption, holdChanceOption, holdOption, seedOption});
    parser.process(app);

    QHostAddress listenHost;
    quint16 listenPort = 0;
    QHostAddress targetHost;
    quint16 targetPort = 0;
    QTextStream err(stderr);
    if (!parseAddress(parser.value(listenOption), &listenHost, &listenPort)) {
        err << "teskra-slow-link: --listen needs HOST:PORT\n";
        return 2;
    }
    // Without --target the value is empty and fails to parse. Port 0 means "any" only for
    // listening, so it is refused here.
    if (!parseAddress(parser.value(targetOption), &targetHost, &targetPort) || targetPort == 0) {
        err << "teskra-slow-link: --target needs HOST:PORT\n";
        return 2;
    }
    LinkSettings settings;
    bool ok = true;
    // Each conversion overwrites `each`, while `ok` gathers the results, so one bad number such as
    // "5ms" is still known after the last option.
    bool each = false;
    settings.delayMs = parser.value(delayOption).toInt(&each);
    ok = ok && each && settings.delayMs >= 0;
    settings.jitterMs = parser.value(jitterOption).toInt(&each);
    ok = ok && each && settings.jitterMs >= 0;
    settings.holdChance = parser.value(holdChanceOption).toDouble(&each);
    ok = ok && each && settings.holdChance >= 0 && settings.holdChance <= 1;
    settings.holdMs = parser.value(holdOption).toInt(&each);
    ok = ok && each && settings.holdMs >= 0;
    if (!ok) {
        err << "teskra-slow-link: --delay, --jitter and --hold take milliseconds, --hold-chance 0 to 1\n";
        return 2;
    }
    // One generator serves both directions of all connections, so a given seed fixes the sequence
    // of draws, though which chunk gets which draw depends on the order of arrival.
    QRandomGenerator random = parser.isSet(seedOption) ? QRandomGenerator(parser.value(seedOption).toUInt())
                                                       : QRandomGenerator(QRandomGenerator::global()->generate());
    settings.random = &random;
    qint64 lastDialMs = 0;
    settings.lastDialMs = &lastDialMs;

    // Declared after `random` and `lastDialMs` so that it is destroyed before them: the
    // connections are its children, and their settings point to both.
    QTcpServer server;
    if (!server.listen(listenHost, listenPort)) {
        err << "teskra-slow-link: cannot listen on " << parser.value(listenOption) << ": " << server.errorString()
            << '\n';
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&]() {
        // One signal may stand for several waiting connections, so all of them are taken. Each
        // RelayedConnection becomes the socket's parent and deletes itself when it is done.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            new RelayedConnection(socket, targetHost, targetPort, settings, &server);
        }
    });
    // Prints the port really in use, which a caller that asked for port 0 can learn only here;
    // endl flushes, so a reader on a pipe gets the line at once.
    QTextStream(stdout) << "listening on " << server.serverAddress().toString() << ':' << server.serverPort()
                        << Qt::endl;
    return app.exec();
}
