/*
 * Answers a tcpip request on its stream, then, 200 ms later, has the unit restart in TCP mode and
 * drops the transport that carried the request.
 */
#include "tcpipservice.h"

#include "emulatedunit.h"
#include "servicesupport.h"

#include <QTimer>

void tcpipService(AdbTransport *t, AdbTransport::Stream *stream, const QString &portText)
{
    if (isOn(t->unit()->faultFor("tcpip", t->serial()))) {
        t->closeStream(stream, true);
        return;
    }
    bool ok = false;
    const quint16 port = static_cast<quint16>(portText.toUInt(&ok));
    if (!ok || port == 0) {
        t->send(stream, "invalid port\n");
        t->finish(stream);
        return;
    }
    t->send(stream, "restarting in TCP mode port: " + QByteArray::number(port) + "\n");
    t->finish(stream);
    // The daemon restarts: this transport drops, and the unit listens on its Wi-Fi address.
    QTimer::singleShot(200, t, [t, port]() {
        // The transport is the timer's context object, so nothing runs here if it is destroyed
        // first.
        t->unit()->restartInTcpMode(port, t->serial());
        t->closeConnection();
    });
}
