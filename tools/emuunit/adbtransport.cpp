/*
 * Speaks the device side of adb's message protocol over one TCP connection and runs the services
 * the host opens on it. Incoming bytes gather in a buffer, are cut into messages and dispatched by
 * command; an OPEN creates a stream and hands it to a service. What a service sends goes into the
 * stream's queue, and each OKAY from the host releases the next piece. Streams are found by local
 * id in one table, and closing a stream removes it there and frees it, so code that runs later
 * looks it up again by id.
 */
#include "adbtransport.h"

#include "adbwire.h"
#include "emulatedunit.h"
#include "installservice.h"
#include "localabstractservice.h"
#include "reversetunnels.h"
#include "servicesupport.h"
#include "shellservice.h"
#include "syncservice.h"
#include "tcpipservice.h"

#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// Six 32-bit little-endian fields: command, arg0, arg1, data length, byte sum, and the command
// with all bits inverted.
constexpr int headerSize = 24;
// Announced to the host in CNXN, and also the upper limit for the chunk size used towards it.
constexpr int ownMaxData = 256 * 1024;
// Host data queued on a relayed socket beyond this waits for its OKAY.
constexpr qint64 relayBacklog = 1024 * 1024;

} // namespace

AdbTransport::AdbTransport(QTcpSocket *connection, const QString &unitSerial, EmulatedUnit *owner)
    : QObject(owner)
    , socket(connection)
    , ownSerial(unitSerial)
    , ownUnit(owner)
    , reverse(std::make_unique<ReverseTunnels>(this))
{
    // The socket becomes a child, so it goes with the transport, while the transport itself
    // belongs to the unit and is also deleted when the socket disconnects.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &AdbTransport::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

AdbTransport::~AdbTransport()
{
    // Works on a copy of the list because closeStream removes entries from the table. The host
    // gets no CLSE here, and the streams' onClosed callbacks run while the reverse tunnels still
    // exist.
    const QList<Stream *> all = streams.values();
    for (Stream *stream : all) {
        closeStream(stream, false);
    }
    reverse.reset();
}

QString AdbTransport::folder() const
{
    return ownUnit->unitFolder(ownSerial);
}

void AdbTransport::closeConnection()
{
    // Data already written is still flushed before the socket closes; the disconnected signal then
    // deletes the transport.
    socket->disconnectFromHost();
}

// ---- messages -----------------------------------------------------------------------------

void AdbTransport::onReadyRead()
{
    // TCP keeps no message boundaries, so one call may bring part of a message or several. With a
    // length field of 10, nothing is handled until 34 bytes are there; the remainder waits for the
    // next readyRead.
    input += socket->readAll();
    while (input.size() >= headerSize) {
        const quint32 length = u32At(input, 12);
        // The length is limited to 16 MiB before it is used, which also keeps the casts to int
        // below from overflowing.
        if (u32At(input, 20) != (u32At(input, 0) ^ 0xFFFFFFFFu) || length > 16u * 1024 * 1024) {
            socket->abort(); // not adb's framing: drop the transport
            return;
        }
        if (input.size() < headerSize + static_cast<int>(length)) {
            return;
        }
        const QByteArray data = input.mid(headerSize, static_cast<int>(length));
        const quint32 command = u32At(input, 0);
        const quint32 arg0 = u32At(input, 4);
        const quint32 arg1 = u32At(input, 8);
        // The message leaves the buffer before it is handled, so the buffer already starts at the
        // next header whatever the handler does.
        input.remove(0, headerSize + static_cast<int>(length));
        handleMessage(command, arg0, arg1, data);
        // A handler may have ended the connection; messages still in the buffer are then not
        // processed.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
    }
}

void AdbTransport::sendMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data)
{
    QByteArray message;
    message.reserve(headerSize + data.size());
    quint32 check = 0;
    for (char c : data) {
        // A plain sum of the bytes: "ab" gives 97 + 98 = 195. Without the cast, a byte such as
        // 0xFF would count as -1 where char is signed.
        check += static_cast<uchar>(c);
    }
    appendU32(message, command);
    appendU32(message, arg0);
    appendU32(message, arg1);
    appendU32(message, static_cast<quint32>(data.size()));
    appendU32(message, check);
    appendU32(message, command ^ 0xFFFFFFFFu);
    message += data;
    socket->write(message);
}

void AdbTransport::handleMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data)
{
    switch (command) {
    case A_CNXN: {
        // The smaller of both sides' limits, but at least 4096: an offer of 1048576 gives 262144,
        // one of 1000 gives 4096. The unsigned minimum comes first so that a huge arg1 cannot turn
        // negative in the cast.
        maxData = qBound(4096, static_cast<int>(qMin<quint32>(arg1, ownMaxData)), ownMaxData);
        const UnitSettings &s = ownUnit->settings();
        const QByteArray banner = "device::ro.product.name=" + s.product.toUtf8() +
            ";ro.product.model=" + s.model.toUtf8() + ";ro.product.device=" + s.device.toUtf8() +
            ";features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir";
        connected = true;
        sendMessage(A_CNXN, A_VERSION, ownMaxData, banner);
        break;
    }
    case A_AUTH:
        break; // this unit never asks for authentication
    case A_OPEN: {
        QString service = QString::fromUtf8(data);
        // Trailing NULs are cut, since startService compares whole names such as "sync:".
        while (service.endsWith(QChar(0))) {
            service.chop(1);
        }
        openService(arg0, service);
        break;
    }
    // In messages from the host, arg0 is the host's stream id and arg1 the unit's.
    case A_OKAY: {
        Stream *stream = streams.value(arg1);
        if (!stream) {
            break;
        }
        if (stream->remoteId == 0) {
            stream->remoteId = arg0; // the host accepted a stream the unit opened
        } else {
            stream->writeInFlight = false;
        }
        // Refills the queue from the relayed socket first, so that there is something to send now
        // that the host can take more.
        if (stream->socket) {
            readRelayed(stream);
        }
        pump(stream);
        break;
    }
    case A_WRTE: {
        Stream *stream = streams.value(arg1);
        if (!stream) {
            // The stream is gone on this side, so the host is told to drop its own; 0 stands for
            // the missing local id.
            sendMessage(A_CLSE, 0, arg0);
            break;
        }
        if (stream->onData) {
            stream->onData(data);
        }
        stream = streams.value(arg1); // the handler may have closed it
        if (!stream) {
            break;
        }
        // Holding back the OKAY stops the host from sending more on this stream. relay sends it
        // once the socket has drained to the limit: 1048576 waiting bytes are acknowledged at
        // once, 1048577 are not.
        if (stream->socket && stream->socket->bytesToWrite() > relayBacklog) {
            stream->okayOwed = true;
        } else {
            sendMessage(A_OKAY, stream->localId, stream->remoteId);
        }
        break;
    }
    case A_CLSE: {
        Stream *stream = streams.value(arg1);
        if (stream) {
            // Answered only when the stream was still ours to close.
            closeStream(stream, stream->remoteId != 0);
        }
        break;
    }
    default:
        break;
    }
}

// ---- streams ------------------------------------------------------------------------------

AdbTransport::Stream *AdbTransport::newStream(quint32 remoteId)
{
    auto *stream = new Stream;
    // Ids start at 1 because 0 means "no stream" in the protocol and "not accepted yet" in
    // remoteId. The table holds the only lasting pointer, and closeStream deletes the object.
    stream->localId = nextId++;
    stream->remoteId = remoteId;
    streams.insert(stream->localId, stream);
    return stream;
}

void AdbTransport::send(Stream *stream, const QByteArray &data)
{
    stream->out += data;
    pump(stream);
}

void AdbTransport::finish(Stream *stream)
{
    // With nothing queued and no write in flight, pump closes and deletes the stream at once, so
    // the caller must not use the pointer afterwards.
    stream->closeWhenFlushed = true;
    pump(stream);
}

void AdbTransport::pump(Stream *stream)
{
    // Sends at most one chunk per OKAY. With maxData at 262144, 600000 queued bytes leave as
    // 262144, 262144 and 75712, each after the previous one was acknowledged; a requested close
    // follows the last OKAY.
    if (stream->remoteId == 0 || stream->writeInFlight) {
        return;
    }
    if (!stream->out.isEmpty()) {
        const QByteArray chunk = stream->out.left(maxData);
        stream->out.remove(0, chunk.size());
        stream->writeInFlight = true;
        sendMessage(A_WRTE, stream->localId, stream->remoteId, chunk);
        return;
    }
    if (stream->closeWhenFlushed) {
        closeStream(stream, true);
    }
}

void AdbTransport::closeStream(Stream *stream, bool tellHost)
{
    if (!streams.contains(stream->localId)) {
        return;
    }
    // Removed before the callback runs, so a nested close of the same stream returns early and
    // lookups by id find nothing.
    streams.remove(stream->localId);
    if (tellHost && socket->state() == QAbstractSocket::ConnectedState) {
        sendMessage(A_CLSE, stream->localId, stream->remoteId);
    }
    if (stream->onClosed) {
        stream->onClosed();
    }
    if (stream->socket) {
        // Disconnected first, otherwise abort would trigger relay's handler for the disconnected
        // signal.
        stream->socket->disconnect(this);
        stream->socket->abort();
        stream->socket->deleteLater();
    }
    if (stream->process) {
        QProcess *process = stream->process;
        process->disconnect(this);
        process->terminate();
        // A process that ignores SIGTERM is killed a moment later.
        QTimer::singleShot(1000, process, [process]() { process->kill(); });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process, &QObject::deleteLater);
        // The process moves to the unit because it may outlive both stream and transport, and
        // still has to get its delayed kill and its deletion.
        process->setParent(ownUnit);
    }
    delete stream;
}

// Refuses a stream the host opened and the unit has not accepted: CLSE with no id of its own.
void AdbTransport::refuse(Stream *stream)
{
    sendMessage(A_CLSE, 0, stream->remoteId);
    // The host has its CLSE already, so closeStream must not send another.
    closeStream(stream, false);
}

// Relays a socket on the unit's side over a stream: the socket is read only while the
// stream has nothing queued, so a slow host slows the sender down.
void AdbTransport::relay(Stream *stream, QTcpSocket *relayed)
{
    stream->socket = relayed;
    relayed->setParent(this);
    // The handlers keep the id, not the pointer, since the stream may be deleted before a signal
    // arrives.
    const quint32 id = stream->localId;
    stream->onData = [relayed](const QByteArray &data) { relayed->write(data); };
    connect(relayed, &QTcpSocket::readyRead, this, [this, id]() {
        if (Stream *s = streams.value(id)) {
            readRelayed(s);
        }
    });
    connect(relayed, &QTcpSocket::bytesWritten, this, [this, id]() {
        Stream *s = streams.value(id);
        if (s && s->okayOwed && s->socket->bytesToWrite() <= relayBacklog) {
            s->okayOwed = false;
            sendMessage(A_OKAY, s->localId, s->remoteId);
        }
    });
    connect(relayed, &QTcpSocket::disconnected, this, [this, id]() {
        if (Stream *s = streams.value(id)) {
            readRelayed(s);
            s->socket->disconnect(this);
            s->socket->deleteLater();
            s->socket = nullptr;
            finish(s);
        }
    });
}

void AdbTransport::readRelayed(Stream *stream)
{
    if (stream->remoteId == 0 || !stream->socket || stream->out.size() >= maxData) {
        return;
    }
    // Tops the queue up to maxData and no further: with 200000 of 262144 bytes queued, at most
    // 62144 are read. The rest stays in the socket until the next OKAY or readyRead calls this
    // again.
    const QByteArray data = stream->socket->read(maxData - stream->out.size());
    if (!data.isEmpty()) {
        send(stream, data);
    }
}

// ---- services -----------------------------------------------------------------------------

QString AdbTransport::commandName(const QString &service) const
{
    // Maps a service to the name under which the unit's delays and faults are looked up. For shell
    // commands the first match wins, so one containing both "app_process" and "logcat" counts as
    // "server". Other services, localabstract among them, get a null name.
    if (service.startsWith("sync:")) {
        return "push";
    }
    if (service.startsWith("exec:cmd package")) {
        return "install";
    }
    if (service.startsWith("reverse:")) {
        return "reverse";
    }
    if (service.startsWith("tcpip:")) {
        return "tcpip";
    }
    if (service.startsWith("shell")) {
        if (service.contains("app_process")) {
            return "server";
        }
        if (service.contains("logcat")) {
            return "logcat";
        }
        if (service.contains("getprop")) {
            return "getprop";
        }
        if (service.contains(" addr show")) {
            return "ip";
        }
        return "shell";
    }
    return QString();
}

void AdbTransport::openService(quint32 remoteId, const QString &service)
{
    Stream *stream = newStream(remoteId);
    const quint32 id = stream->localId;
    const int hangMs = ownUnit->hangMsFor(commandName(service), ownSerial);
    if (hangMs > 0) {
        // A slow unit: the stream is accepted at once and answered later.
        // What the host sends meanwhile waits for the service.
        auto early = std::make_shared<QByteArray>();
        stream->onData = [early](const QByteArray &data) { *early += data; };
        sendMessage(A_OKAY, id, remoteId);
        // With the transport as context, the timer is dropped if the transport goes first.
        QTimer::singleShot(hangMs, this, [this, id, service, early]() {
            Stream *s = streams.value(id);
            if (!s) {
                return;
            }
            // Removes the buffering handler, so that a handler found after startService is the
            // service's own and the early data is not fed back into its own buffer.
            s->onData = nullptr;
            startService(s, service);
            // startService may have refused or finished the stream, which deletes it.
            s = streams.value(id);
            if (s && s->onData && !early->isEmpty()) {
                s->onData(*early);
            }
        });
        return;
    }
    startService(stream, service);
}

void AdbTransport::startService(Stream *stream, const QString &service)
{
    // Every service but localabstract (which waits for its connection) accepts at once;
    // a slow one has been accepted already and gets no second OKAY.
    const bool accepted = ownUnit->hangMsFor(commandName(service), ownSerial) > 0;
    // Called before the service starts, because the host expects the OKAY for its OPEN before any
    // data on the stream.
    auto accept = [&]() {
        if (!accepted) {
            sendMessage(A_OKAY, stream->localId, stream->remoteId);
        }
    };
    if (service.startsWith("localabstract:")) {
        // 14 is the length of "localabstract:". This branch returns before the fault lookup below,
        // so refusals configured there do not touch it.
        localAbstractService(this, stream, service.mid(14));
        return;
    }
    // A refused reverse or tcpip closes the stream without accepting it (the host then
    // prints "error: closed"); a text refuses a reverse with that message instead.
    const QString name = commandName(service);
    const QJsonValue refusal = ownUnit->faultFor(name, ownSerial);
    if ((name == "tcpip" || (name == "reverse" && service != "reverse:list-forward")) && isOn(refusal) &&
        !refusal.isString() && !accepted) {
        refuse(stream);
        return;
    }
    if (service.startsWith("shell")) {
        const int colon = service.indexOf(':');
        if (colon < 0) {
            refuse(stream);
            return;
        }
        accept();
        // For "shell,v2:ls" the colon is at 8, so the service gets ",v2" as its options and "ls"
        // as the command; for "shell:ls" the options are empty.
        shellService(this, stream, service.mid(5, colon - 5), service.mid(colon + 1));
    } else if (service == "sync:") {
        accept();
        syncService(this, stream);
    } else if (service.startsWith("exec:")) {
        accept();
        installService(this, stream, shellWords(service.mid(5)));
    } else if (service.startsWith("reverse:")) {
        accept();
        reverse->serve(stream, service.mid(8));
    } else if (service.startsWith("tcpip:")) {
        accept();
        tcpipService(this, stream, service.mid(6));
    } else {
        refuse(stream); // a service this unit does not offer
    }
}
