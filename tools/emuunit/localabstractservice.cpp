/*
 * Connects a stream to a loopback TCP port looked up by name in the unit's abstract folder. The
 * connection is made asynchronously, so the host gets its A_OKAY only from the connected handler,
 * and a failure before that refuses the stream. Handlers keep the stream's id and look it up
 * again, since it may have closed meanwhile.
 */
#include "localabstractservice.h"

#include "adbwire.h"
#include "servicesupport.h"

#include <QHostAddress>
#include <QTcpSocket>

void localAbstractService(AdbTransport *t, AdbTransport::Stream *stream, const QString &name)
{
    const quint16 port = static_cast<quint16>(readFile(t->folder() + "/abstract/" + name).trimmed().toUInt());
    // An absent, empty or non-numeric file reads as 0.
    if (port == 0) {
        t->refuse(stream);
        return;
    }
    auto *target = new QTcpSocket(t);
    const quint32 id = stream->localId;
    QObject::connect(target, &QTcpSocket::connected, t, [t, id, target]() {
        AdbTransport::Stream *s = t->stream(id);
        if (!s) {
            target->deleteLater();
            return;
        }
        t->relay(s, target);
        t->sendMessage(A_OKAY, s->localId, s->remoteId);
        t->readRelayed(s);
    });
    QObject::connect(target, &QTcpSocket::errorOccurred, t, [t, id, target](QAbstractSocket::SocketError) {
        AdbTransport::Stream *s = t->stream(id);
        // Once the stream has its socket, an error is no longer a refusal.
        if (s && !s->socket) {
            target->deleteLater();
            t->refuse(s);
        }
    });
    target->connectToHost(QHostAddress::LocalHost, port);
}
