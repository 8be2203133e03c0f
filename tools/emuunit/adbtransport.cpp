/*
 * Plays the device end of the adb protocol on one TCP connection, standing in for an emulated
 * unit. onReadyRead cuts the byte stream into messages and handleMessage sorts them. An OPEN
 * passes through openService to a service that installs its own handlers on the stream. Output is
 * queued by send and leaves through pump, one WRTE at a time, and the host's OKAY releases the
 * next. closeStream deletes the stream, so callbacks that run later hold the stream's id and look
 * it up again instead of keeping the pointer. Files the unit holds lie under folder(), and
 * unit->faultFor and unit->hangMsFor decide where a service fails or stalls.
 */
#include "adbtransport.h"

#include "emulatedunit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The commands are the four letters of their names read as a little-endian number: 0x4e584e43 goes
// out as the bytes 43 4e 58 4e, "CNXN".
constexpr quint32 A_CNXN = 0x4e584e43;
constexpr quint32 A_AUTH = 0x48545541;
constexpr quint32 A_OPEN = 0x4e45504f;
constexpr quint32 A_OKAY = 0x59414b4f;
constexpr quint32 A_CLSE = 0x45534c43;
constexpr quint32 A_WRTE = 0x45545257;
constexpr quint32 A_VERSION = 0x01000001;
constexpr int headerSize = 24;
// The largest payload this side announces in its CNXN, 262144 bytes, and also the upper limit for
// what it sends, whatever the host offers.
constexpr int ownMaxData = 256 * 1024;
// Host data queued on a relayed socket beyond this waits for its OKAY.
constexpr qint64 relayBacklog = 1024 * 1024;

// Does no bounds check: the caller must know that four bytes are there from offset on. onReadyRead
// and the sync loop test the buffer's size first.
quint32 u32At(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(data.constData() + offset));
}

void appendU32(QByteArray &data, quint32 value)
{
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    data.append(reinterpret_cast<const char *>(bytes), 4);
}

void appendU64(QByteArray &data, quint64 value)
{
    uchar bytes[8];
    qToLittleEndian(value, bytes);
    data.append(reinterpret_cast<const char *>(bytes), 8);
}

// Decides whether a configured fault is in force. Undefined, null and false mean no fault;
// anything else does, including true, an object, a number or an empty string.
bool isOn(const QJsonValue &fault)
{
    return !(fault.isUndefined() || fault.isNull() || (fault.isBool() && !fault.toBool()));
}

// A device shell's split of one command line: words at unquoted white space, quotes
// consumed, backslash escapes; an unquoted ';' ends a command and becomes a word of its own.
QStringList shellWords(const QString &line)
{
    // For example, echo "a b" '' ;exec x gives the words echo, a b, an empty word, ;, exec and x.
    // inWord is kept apart from word because a pair of quotes with nothing between them is still a
    // word, which word.isEmpty() could not tell from no word at all.
    QStringList words;
    QString word;
    bool inWord = false;
    auto endWord = [&]() {
        if (inWord) {
            words << word;
            word.clear();
            inWord = false;
        }
    };
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            ++i;
            // An escaped line break joins two lines, so it adds no character and starts no word. A
            // backslash at the very end of the line fails the condition above and is taken
            // literally.
            if (line.at(i) != '\n') {
                word += line.at(i);
                inWord = true;
            }
        } else if (c == '\'') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '\''; ++i) {
                word += line.at(i);
            }
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '"'; ++i) {
                // Inside double quotes a backslash escapes only $, `, ", itself and a line break.
                // Before any other character it stays: "a\d" keeps all three characters. An
                // unclosed quote runs to the end of the line.
                if (line.at(i) == '\\' && i + 1 < line.size() && QString("$`\"\\\n").contains(line.at(i + 1))) {
                    ++i;
                    if (line.at(i) == '\n') {
                        continue;
                    }
                }
                word += line.at(i);
            }
        } else if (c == ';') {
            endWord();
            words << ";";
        } else if (c == ' ' || c == '\t' || c == '\n') {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    return words;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one. They
// rely on that for defaults: the built-in logcat text, or port 0 in localAbstract.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The transport takes over the connection and lives as long as it does: when the socket
// disconnects, the transport deletes itself, and its destructor closes the streams.
AdbTransport::AdbTransport(QTcpSocket *connection, const QString &unitSerial, EmulatedUnit *owner)
    : QObject(owner)
    , socket(connection)
    , serial(unitSerial)
    , unit(owner)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &AdbTransport::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

AdbTransport::~AdbTransport()
{
    // Works on a copy of the values, because closeStream removes each stream from the map. The
    // host is not told, as the connection is ending with the transport.
    const QList<Stream *> all = streams.values();
    for (Stream *stream : all) {
        closeStream(stream, false);
    }
    qDeleteAll(reverseListeners);
    // The port files go with their listeners; otherwise a program looking in reverse/ would find a
    // port on which nobody listens any more.
    for (const QString &name : reverseListeners.keys()) {
        QFile::remove(folder() + "/reverse/" + name);
    }
}

QString AdbTransport::folder() const
{
    return unit->unitFolder(serial);
}

// ---- messages -----------------------------------------------------------------------------

void AdbTransport::onReadyRead()
{
    input += socket->readAll();
    while (input.size() >= headerSize) {
        const quint32 length = u32At(input, 12);
        // The header is six little-endian words: command at 0, two arguments at 4 and 8, payload
        // length at 12, byte sum at 16 and the inverted command at 20. The limit of 16 MiB also
        // keeps the length within an int for the casts below.
        if (u32At(input, 20) != (u32At(input, 0) ^ 0xFFFFFFFFu) || length > 16u * 1024 * 1024) {
            socket->abort(); // not adb's framing: drop the transport
            return;
        }
        // The payload is not complete yet. Nothing has been taken from input, so the next
        // readyRead starts again at the same header.
        if (input.size() < headerSize + static_cast<int>(length)) {
            return;
        }
        const QByteArray data = input.mid(headerSize, static_cast<int>(length));
        const quint32 command = u32At(input, 0);
        const quint32 arg0 = u32At(input, 4);
        const quint32 arg1 = u32At(input, 8);
        input.remove(0, headerSize + static_cast<int>(length));
        handleMessage(command, arg0, arg1, data);
        // A handler may have brought the connection down. What is left in input then belongs to a
        // dead transport and is not handled.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
    }
}

void AdbTransport::sendMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data)
{
    QByteArray message;
    message.reserve(headerSize + data.size());
    // The check word is the plain sum of the payload's bytes, not a CRC: "AB" gives 65 + 66 = 131,
    // and an empty payload gives 0.
    quint32 check = 0;
    for (char c : data) {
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
        // The minimum is taken unsigned before the cast, so that a host offering 0xFFFFFFFF yields
        // 262144 and not a negative int. An offer below 4096 is raised to 4096.
        maxData = qBound(4096, static_cast<int>(qMin<quint32>(arg1, ownMaxData)), ownMaxData);
        const UnitSettings &s = unit->settings();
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
        // adb ends the service name with a zero byte; left in place it would break exact
        // comparisons such as the one with "sync:".
        while (service.endsWith(QChar(0))) {
            service.chop(1);
        }
        openService(arg0, service);
        break;
    }
    case A_OKAY: {
        Stream *stream = streams.value(arg1);
        if (!stream) {
            break;
        }
        // Id 0 marks a stream opened by openReverseStream whose answer is still due, so the first
        // OKAY brings the host's id. Later ones acknowledge the WRTE in flight and let pump send
        // the next chunk.
        if (stream->remoteId == 0) {
            stream->remoteId = arg0; // the host accepted a stream the unit opened
        } else {
            stream->writeInFlight = false;
        }
        // A relayed socket is read again here because readRelayed stops while the queue is full or
        // the stream has no remote id, and data already waiting would cause no new readyRead.
        if (stream->socket) {
            readRelayed(stream);
        }
        pump(stream);
        break;
    }
    case A_WRTE: {
        Stream *stream = streams.value(arg1);
        if (!stream) {
            // The stream has gone on this side, perhaps while the host's data was under way. CLSE
            // tells the host, under its own id, to stop writing.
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
        // Withholding the OKAY holds the host back, since it waits for one before its next WRTE.
        // The debt is paid by the bytesWritten handler in relay once the backlog is down to the
        // limit.
        if (stream->socket && stream->socket->bytesToWrite() > relayBacklog) {
            stream->okayOwed = true;
        } else {
            sendMessage(A_OKAY, stream->localId, stream->remoteId);
        }
        break;
    }
    // A CLSE for an unknown id is ignored: it is usually the host's answer to a close that began
    // here, and answering again would serve nothing.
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
    // The unit's own id is the key of the map, and the host sends it back as arg1. It identifies
    // the stream in delayed callbacks, where the pointer may already be invalid.
    stream->localId = nextId++;
    stream->remoteId = remoteId;
    streams.insert(stream->localId, stream);
    return stream;
}

// Only queues the data and gives pump a chance, so callers may send any amount at any time. The
// order of calls is the order on the wire.
void AdbTransport::send(Stream *stream, const QByteArray &data)
{
    stream->out += data;
    pump(stream);
}

// Ends a stream after its queued output has been sent and acknowledged. With nothing queued or in
// flight, pump closes and deletes it at once, so the caller must not touch the stream afterwards.
void AdbTransport::finish(Stream *stream)
{
    stream->closeWhenFlushed = true;
    pump(stream);
}

// The one place that sends WRTE. It is called after each change that could allow progress: new
// output, a wish to finish, or an OKAY. With maxData at 262144, a queue of 600000 bytes leaves as
// 262144, 262144 and 75712, each waiting for the OKAY to the one before.
void AdbTransport::pump(Stream *stream)
{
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
    // Reached only with an empty queue and no WRTE outstanding, so the close cannot overtake the
    // last output.
    if (stream->closeWhenFlushed) {
        closeStream(stream, true);
    }
}

// Ends a stream from either side and frees it. tellHost is false where the host needs no CLSE, as
// in refuse, which has sent its own, or in the destructor. The pointer is invalid on return.
void AdbTransport::closeStream(Stream *stream, bool tellHost)
{
    if (!streams.contains(stream->localId)) {
        return;
    }
    // Taken out of the map first, so that callbacks triggered by the cleanup below find no stream
    // under this id and a nested close returns early.
    streams.remove(stream->localId);
    if (tellHost && socket->state() == QAbstractSocket::ConnectedState) {
        sendMessage(A_CLSE, stream->localId, stream->remoteId);
    }
    if (stream->onClosed) {
        stream->onClosed();
    }
    if (stream->socket) {
        stream->socket->disconnect(this);
        stream->socket->abort();
        stream->socket->deleteLater();
    }
    if (stream->process) {
        QProcess *process = stream->process;
        // Cuts the output and exit handlers of serverStart, which would otherwise still run for a
        // process that has lost its stream. The process is deleted through the new finished
        // connection below instead.
        process->disconnect(this);
        process->terminate();
        // A process that ignores SIGTERM is killed a moment later.
        QTimer::singleShot(1000, process, [process]() { process->kill(); });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process, &QObject::deleteLater);
        // The process is handed to the unit because it may outlive this transport. Left as a child
        // here, it would be destroyed with the transport, without the second it gets to end by
        // itself.
        process->setParent(unit);
    }
    delete stream;
}

// Refuses a stream the host opened and the unit has not accepted: CLSE with no id of its own.
void AdbTransport::refuse(Stream *stream)
{
    // The zero in place of a local id is how adb marks an OPEN that failed. closeStream then runs
    // without telling the host, as a second CLSE would be one too many.
    sendMessage(A_CLSE, 0, stream->remoteId);
    closeStream(stream, false);
}

// Relays a socket on the unit's side over a stream: the socket is read only while the
// stream has nothing queued, so a slow host slows the sender down.
void AdbTransport::relay(Stream *stream, QTcpSocket *relayed)
{
    stream->socket = relayed;
    // A socket accepted by a reverse listener is at first the listener's child. Taking it over
    // lets a running connection survive when killforward deletes the listener.
    relayed->setParent(this);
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
            // The socket is detached and the pointer cleared before finish, which may close the
            // stream on the spot; closeStream then finds no socket to abort a second time.
            s->socket->disconnect(this);
            s->socket->deleteLater();
            s->socket = nullptr;
            finish(s);
        }
    });
}

// Moves bytes from the relayed socket to the stream, only as far as the queue has room. With
// maxData at 262144 and 100000 bytes queued, it takes at most 162144. Before the host has accepted
// the stream nothing is read, and the data stays in the socket.
void AdbTransport::readRelayed(Stream *stream)
{
    if (stream->remoteId == 0 || !stream->socket || stream->out.size() >= maxData) {
        return;
    }
    const QByteArray data = stream->socket->read(maxData - stream->out.size());
    if (!data.isEmpty()) {
        send(stream, data);
    }
}

// ---- services -----------------------------------------------------------------------------

QString AdbTransport::commandName(const QString &service) const
{
    // Gives the name under which hangs and faults are configured, judged from the service text
    // alone. Any sync session counts as "push", even one that only asks for file details. An
    // unknown service gives an empty name.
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
        // The order matters where a command line holds several of these words: a server start that
        // mentions logcat among its arguments is still "server".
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

// Registers the stream, then starts its service at once or after the configured delay. The stream
// exists from here on, so the host may write to it or close it during the delay.
void AdbTransport::openService(quint32 remoteId, const QString &service)
{
    Stream *stream = newStream(remoteId);
    const quint32 id = stream->localId;
    const int hangMs = unit->hangMsFor(commandName(service), serial);
    if (hangMs > 0) {
        // A slow unit: the stream is accepted at once and answered later.
        // What the host sends meanwhile waits for the service.
        auto early = std::make_shared<QByteArray>();
        stream->onData = [early](const QByteArray &data) { *early += data; };
        sendMessage(A_OKAY, id, remoteId);
        QTimer::singleShot(hangMs, this, [this, id, service, early]() {
            Stream *s = streams.value(id);
            if (!s) {
                return;
            }
            // The collecting handler is removed first, so that the check below sees a handler only
            // if the service has set one. Services such as getprop in plain shell mode take no
            // input, and the early bytes are then dropped.
            s->onData = nullptr;
            startService(s, service);
            // Looked up again because startService may have refused or closed the stream, which
            // deletes it.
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
    const bool accepted = unit->hangMsFor(commandName(service), serial) > 0;
    // Services call this before their first output, since the host must know the stream's local id
    // from an OKAY before it can take a WRTE.
    auto accept = [&]() {
        if (!accepted) {
            sendMessage(A_OKAY, stream->localId, stream->remoteId);
        }
    };
    if (service.startsWith("localabstract:")) {
        // 14 is the length of "localabstract:". The OKAY is left to localAbstract, which sends it
        // once its connection stands, so that a missing listener can still be refused.
        localAbstract(stream, service.mid(14));
        return;
    }
    // A refused reverse or tcpip closes the stream without accepting it (the host then
    // prints "error: closed"); a text refuses a reverse with that message instead.
    const QString name = commandName(service);
    // Looked up here as well as in the services because a refusal is possible only before the
    // OKAY. If the delay has already accepted the stream, the service itself closes it. Listing
    // the reverses is exempt from the fault.
    const QJsonValue refusal = unit->faultFor(name, serial);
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
        // Everything before the first colon is options, so the command may contain colons itself.
        // "shell,v2,raw:ls" gives ",v2,raw" and "ls"; "shell:ls" gives empty options.
        accept();
        shellService(stream, service.mid(5, colon - 5), service.mid(colon + 1));
    } else if (service == "sync:") {
        accept();
        syncService(stream);
    } else if (service.startsWith("exec:")) {
        accept();
        installService(stream, shellWords(service.mid(5)));
    } else if (service.startsWith("reverse:")) {
        accept();
        reverseService(stream, service.mid(8));
    } else if (service.startsWith("tcpip:")) {
        accept();
        tcpipService(stream, service.mid(6));
    } else {
        refuse(stream); // a service this unit does not offer
    }
}

// In v2 mode output is framed as one byte of id (1 stdout, 2 stderr), a little-endian length and
// the data: "hi" on stdout becomes 01 02 00 00 00 68 69. Without v2 both kinds are sent bare and
// the host cannot tell them apart.
void AdbTransport::shellOutput(Stream *stream, bool v2, int id, const QByteArray &data)
{
    if (data.isEmpty()) {
        return;
    }
    if (!v2) {
        send(stream, data);
        return;
    }
    QByteArray packet(1, static_cast<char>(id));
    appendU32(packet, static_cast<quint32>(data.size()));
    send(stream, packet + data);
}

// Reports the exit code as a packet with id 3 and one byte, so 256 becomes 0 and -1 becomes 255.
// Without v2 the code is not transmitted; the host sees only the stream close after the last
// output.
void AdbTransport::shellExit(Stream *stream, bool v2, int code)
{
    if (v2) {
        QByteArray packet(1, 3);
        appendU32(packet, 1);
        packet.append(static_cast<char>(code & 0xFF));
        send(stream, packet);
    }
    finish(stream);
}

void AdbTransport::shellService(Stream *stream, const QString &options, const QString &commandLine)
{
    const bool v2 = options.split(',').contains("v2");
    QStringList words = shellWords(commandLine);
    // "export NAME=VALUE; exec PROGRAM ..." (as adb sends logcat) runs PROGRAM.
    const int lastSeparator = words.lastIndexOf(";");
    // Only the command after the last separator is run; earlier ones, such as the export, have no
    // effect here. A line that ends in ';' leaves no words, which counts as success.
    if (lastSeparator >= 0) {
        words = words.mid(lastSeparator + 1);
    }
    if (words.value(0) == "exec") {
        words.removeFirst();
    }
    if (v2) {
        // Input packets (stdin, close stdin, window size) are accepted and not used.
        stream->onData = [](const QByteArray &) {};
    }
    shellCommand(stream, words, v2);
}

// Answers one command from a fixed repertoire; nothing is handed to a real shell. The fault name
// comes from the program that is run, whereas commandName searches the whole text: "echo logcat"
// is delayed as "logcat" but takes its fault from "shell".
void AdbTransport::shellCommand(Stream *stream, const QStringList &words, bool v2)
{
    int first = 0;
    // Skips leading NAME=VALUE words: in "CLASSPATH=/x app_process / Main" first becomes 1.
    // serverStart still gets all the words, because it needs the assignments.
    while (first < words.size() && words.at(first).contains('=') && !words.at(first).startsWith('=')) {
        ++first;
    }
    const QString program = words.value(first);
    const QStringList args = words.mid(first + 1);
    QString name = "shell";
    if (program == "app_process") {
        name = "server";
    } else if (program == "logcat" || program == "getprop" || program == "ip") {
        name = program;
    }
    const QJsonValue fault = unit->faultFor(name, serial);
    // An object with "stdout" or "exit" replaces the whole command by a canned answer, exit code 0
    // if none is given. Other kinds of fault are left to the branches below, each with its own
    // meaning for them.
    if (fault.isObject() && (fault.toObject().contains("stdout") || fault.toObject().contains("exit"))) {
        const QJsonObject o = fault.toObject();
        shellOutput(stream, v2, 1, o.value("stdout").toString().toUtf8());
        shellOutput(stream, v2, 2, o.value("stderr").toString().toUtf8());
        shellExit(stream, v2, o.value("exit").toInt(0));
        return;
    }

    if (program == "app_process") {
        serverStart(stream, words, v2);
    } else if (program == "getprop") {
        QMap<QString, QString> props;
        props.insert("ro.serialno", serial);
        // Underscores turn into spaces here, while the CNXN banner carries the model unchanged.
        props.insert("ro.product.model", QString(unit->settings().model).replace('_', ' '));
        props.insert("ro.product.name", unit->settings().product);
        props.insert("ro.product.device", unit->settings().device);
        props.insert("ro.product.manufacturer", "Teskra");
        props.insert("ro.build.version.release", "10");
        props.insert("ro.build.version.sdk", "29");
        QByteArray text;
        // With a name, only its value is printed; an unknown property gives an empty line and
        // still exit code 0. Without one, all are listed in key order.
        if (!args.isEmpty()) {
            text = props.value(args.first()).toUtf8() + "\n";
        } else {
            for (auto it = props.begin(); it != props.end(); ++it) {
                text += "[" + it.key().toUtf8() + "]: [" + it.value().toUtf8() + "]\n";
            }
        }
        shellOutput(stream, v2, 1, text);
        shellExit(stream, v2, 0);
    } else if (program == "ip") {
        // In "addr show wlan0" this is the word after "show". Without "show", indexOf gives -1 and
        // the first argument is taken; if there is no word at that place, wlan0 is assumed.
        const QString interface = args.value(args.indexOf("show") + 1, "wlan0");
        // A text fault names the mode, and any other active fault means a missing interface.
        // "noinet" keeps the interface but leaves out its address line, as does an empty wlan
        // setting.
        const QString mode = fault.isString() ? fault.toString() : QString(isOn(fault) ? "nointerface" : "");
        const QString wlan = unit->settings().wlan;
        if (mode == "nointerface" || interface != "wlan0") {
            shellOutput(stream, v2, 2, "Device \"" + interface.toUtf8() + "\" does not exist.\n");
            shellExit(stream, v2, 1);
            return;
        }
        QByteArray text =
            "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n";
        if (mode != "noinet" && !wlan.isEmpty()) {
            text += "    inet " + wlan.toUtf8() +
                "/8 brd 127.255.255.255 scope global wlan0\n"
                "       valid_lft forever preferred_lft forever\n";
        }
        shellOutput(stream, v2, 1, text);
        shellExit(stream, v2, 0);
    } else if (program == "logcat") {
        if (isOn(fault)) {
            shellOutput(stream, v2, 2,
                        (fault.isString() ? fault.toString() : QString("error: closed")).toUtf8() + "\n");
            shellExit(stream, v2, 1);
            return;
        }
        const QString stamp = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
        // A test can supply its own log in logcat.txt; the built-in lines appear only if that file
        // is missing or empty.
        QByteArray text = readFile(folder() + "/logcat.txt");
        if (text.isEmpty()) {
            text = "--------- beginning of main\n" +
                (stamp + "  1234  1234 I ActivityManager: Start proc for " + serial + "\n").toUtf8() +
                (stamp + "  1234  1250 D PixtunServer: ready 100%\n").toUtf8() + "--------- beginning of system\n" +
                (stamp + "   567   567 I SystemServer: Entered the Android system server!\n").toUtf8();
        } else if (!text.endsWith('\n')) {
            text += '\n';
        }
        shellOutput(stream, v2, 1, text);
        if (args.contains("-d")) {
            shellExit(stream, v2, 0);
            return;
        }
        // A live logcat: a line every 500 ms until the stream closes.
        auto *timer = new QTimer(this);
        const quint32 id = stream->localId;
        connect(timer, &QTimer::timeout, this, [this, id, v2]() {
            if (Stream *s = streams.value(id)) {
                const QString now = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
                shellOutput(s, v2, 1, (now + "  1234  1250 I PixtunServer: frame sent\n").toUtf8());
            }
        });
        // The timer belongs to the transport, not the stream, so without this it would go on
        // firing after the stream has closed.
        stream->onClosed = [timer]() { timer->deleteLater(); };
        timer->start(500);
    } else if (program == "echo") {
        shellOutput(stream, v2, 1, args.join(' ').toUtf8() + "\n");
        shellExit(stream, v2, 0);
    } else if (program == "true" || program.isEmpty()) {
        shellExit(stream, v2, 0);
    } else if (program == "false") {
        shellExit(stream, v2, 1);
    } else if (program == "exit") {
        shellExit(stream, v2, args.value(0).toInt());
    } else {
        shellOutput(stream, v2, 2, "/system/bin/sh: " + program.toUtf8() + ": inaccessible or not found\n");
        shellExit(stream, v2, 127);
    }
}

// Starts the configured local program in place of the server class and ties its output and exit
// code to the stream. The class path must name a file pushed earlier, so a host that skips the
// push gets the error a device would give.
void AdbTransport::serverStart(Stream *stream, const QStringList &words, bool v2)
{
    QMap<QString, QString> env;
    int at = 0;
    for (; at < words.size() && words.at(at) != "app_process"; ++at) {
        // Splits at the first '=' only, so "A=b=c" gives A the value "b=c".
        env.insert(words.at(at).section('=', 0, 0), words.at(at).section('=', 1));
    }
    // app_process DIR CLASS ARGS...
    const QString className = words.value(at + 2);
    // Counted from app_process: +1 is the directory, +2 the class, and what follows goes to the
    // program. With at = 1 in "CLASSPATH=/x app_process / Main 1.0", the class is word 3 and the
    // arguments start at word 4.
    const QStringList args = words.mid(at + 3);
    const QString classPath = env.value("CLASSPATH");
    const QJsonValue fault = unit->faultFor("server", serial);
    if (isOn(fault)) {
        shellOutput(stream, v2, 2, (fault.isString() ? fault.toString() : QString("Aborted")).toUtf8() + "\n");
        // 134 is 128 + 6, the shell's code for a process ended by SIGABRT.
        shellExit(stream, v2, 134);
        return;
    }
    if (classPath.isEmpty() || !QFileInfo(folder() + "/files/" + classPath).isFile()) {
        shellOutput(stream, v2, 2,
                    ("Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \"" + className +
                     "\" on path: DexPathList[[zip file \"" + classPath +
                     "\"],nativeLibraryDirectories=[/system/lib64, /system/lib]]\n")
                        .toUtf8());
        shellExit(stream, v2, 1);
        return;
    }
    auto *process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESKRA_SIMADB_STATE", unit->settings().state);
    // Tells the program which unit it plays. With the state folder above, it can find that unit's
    // files, such as the ports in reverse/.
    environment.insert("TESKRA_SIM_SERIAL", serial);
    process->setProcessEnvironment(environment);
    process->setProgram(unit->settings().glassesProgram);
    process->setArguments(args);
    stream->process = process;
    const quint32 id = stream->localId;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, id, v2, process]() {
        if (Stream *s = streams.value(id)) {
            shellOutput(s, v2, 1, process->readAllStandardOutput());
        }
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, id, v2, process]() {
        if (Stream *s = streams.value(id)) {
            shellOutput(s, v2, 2, process->readAllStandardError());
        }
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, id, v2, process](int code, QProcess::ExitStatus status) {
                Stream *s = streams.value(id);
                process->deleteLater();
                if (s) {
                    // Cleared before shellExit, which may close the stream at once; closeStream
                    // would otherwise terminate and reparent a process that has ended and is due
                    // for deletion.
                    s->process = nullptr;
                    shellExit(s, v2, status == QProcess::CrashExit ? 128 + SIGKILL : code);
                }
            });
    connect(process, &QProcess::errorOccurred, this, [this, id, v2, process](QProcess::ProcessError error) {
        Stream *s = streams.value(id);
        // A process that never started emits no finished signal, so this branch does the cleanup
        // and reports 127, the shell's code for a command not found. Other errors are passed over
        // here; a crash also emits finished.
        if (error == QProcess::FailedToStart && s) {
            s->process = nullptr;
            process->deleteLater();
            shellOutput(s, v2, 2, ("/system/bin/sh: " + process->program() + ": not found\n").toUtf8());
            shellExit(s, v2, 127);
        }
    });
    process->start();
}

// sync: one request after another, each an id and a length; a push is SEND, DATA... DONE.
void AdbTransport::syncService(Stream *stream)
{
    // State of one sync session, shared by the data and close handlers and freed with the last of
    // them. file is set from SEND until DONE, receiving says whether DATA and DONE are expected,
    // and failed holds an error until DONE can report it.
    struct Sync {
        QByteArray buffer;
        QFile *file = nullptr;
        QString path;
        bool receiving = false;
        bool failed = false;
    };
    auto sync = std::make_shared<Sync>();
    const quint32 id = stream->localId;
    // A file still open here means the stream ended between SEND and DONE; the partial file is
    // removed so that it does not pass for a finished push.
    stream->onClosed = [sync]() {
        if (sync->file) {
            sync->file->remove();
            delete sync->file;
            sync->file = nullptr;
        }
    };
    const QString files = folder() + "/files";
    stream->onData = [this, id, sync, files](const QByteArray &data) {
        // WRTE boundaries have nothing to do with sync requests: one message may hold several
        // requests or only part of one. The loop below handles what is complete and leaves the
        // rest in the buffer.
        sync->buffer += data;
        auto statReply = [&](const QByteArray &kind, const QString &path) {
            QFileInfo info(files + path);
            struct ::stat st { };
            bool exists = ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0;
            // The folders every unit has, whether or not anything was pushed there yet.
            static const QStringList standardFolders{"/",     "/sdcard",     "/sdcard/Download",
                                                     "/data", "/data/local", "/data/local/tmp"};
            QString bare = path;
            // "/sdcard/" is compared as "/sdcard"; the size check keeps "/" itself from becoming
            // empty.
            while (bare.size() > 1 && bare.endsWith('/')) {
                bare.chop(1);
            }
            if (!exists && standardFolders.contains(bare)) {
                st = {};
                st.st_mode = S_IFDIR | 0771;
                st.st_nlink = 2;
                exists = true;
            }
            QByteArray reply = kind;
            // STAT is answered with the id and three words: mode, size and time, 16 bytes in all.
            // STA2 and LST2 get 72 bytes, starting with an error word in which 2 means no such
            // file. A missing file is reported through zeros, not through FAIL.
            if (kind == "STAT") {
                appendU32(reply, exists ? st.st_mode : 0);
                appendU32(reply, exists ? static_cast<quint32>(st.st_size) : 0);
                appendU32(reply, exists ? static_cast<quint32>(st.st_mtime) : 0);
            } else {
                appendU32(reply, exists ? 0 : 2);
                appendU64(reply, exists ? st.st_dev : 0);
                appendU64(reply, exists ? st.st_ino : 0);
                appendU32(reply, exists ? st.st_mode : 0);
                appendU32(reply, exists ? static_cast<quint32>(st.st_nlink) : 0);
                appendU32(reply, 0);
                appendU32(reply, 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_size) : 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_atime) : 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_mtime) : 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_ctime) : 0);
            }
            return reply;
        };
        while (sync->buffer.size() >= 8) {
            Stream *stream = streams.value(id);
            if (!stream) {
                return;
            }
            const QByteArray kind = sync->buffer.left(4);
            const quint32 length = u32At(sync->buffer, 4);
            // DONE and QUIT carry no payload, so their second word must not be read as a length.
            // In DONE it holds the file's time, and the loop would otherwise wait for bytes that
            // never come.
            const bool hasPayload = kind != "DONE" && kind != "QUIT";
            if (hasPayload && length > 1024u * 1024) {
                // Return at once after this: closeStream deletes the stream, and with it the
                // handler that is running.
                closeStream(stream, true);
                return;
            }
            if (hasPayload && sync->buffer.size() < 8 + static_cast<int>(length)) {
                return;
            }
            const QByteArray payload = hasPayload ? sync->buffer.mid(8, static_cast<int>(length)) : QByteArray();
            sync->buffer.remove(0, 8 + payload.size());
            const QString path = QString::fromUtf8(payload);
            if (kind == "QUIT") {
                finish(stream);
                return;
            } else if (kind == "STAT" || kind == "STA2" || kind == "LST2") {
                send(stream, statReply(kind == "STAT" ? "STAT" : kind, path));
            } else if (kind == "SEND") {
                // SEND names the file as PATH,MODE. The last field is cut off, so
                // "/data/local/tmp/a,b,33188" gives "/data/local/tmp/a,b". Without a comma the
                // result is empty, and the whole text is taken as the path.
                sync->path = path.section(',', 0, -2);
                if (sync->path.isEmpty()) {
                    sync->path = path;
                }
                const QString target = files + sync->path;
                QDir().mkpath(QFileInfo(target).absolutePath());
                sync->file = new QFile(target);
                // The fault is tested first, so the file is not opened when it applies. Either
                // failure is only noted here: the DATA that follows is still consumed, and the
                // host hears of it at DONE.
                sync->failed = isOn(unit->faultFor("push", serial)) ||
                    !sync->file->open(QIODevice::WriteOnly | QIODevice::Truncate);
                sync->receiving = true;
            } else if (kind == "DATA" && sync->receiving) {
                if (!sync->failed && sync->file->write(payload) != payload.size()) {
                    sync->failed = true;
                }
            } else if (kind == "DONE" && sync->receiving) {
                sync->receiving = false;
                QByteArray reply;
                const QJsonValue fault = unit->faultFor("push", serial);
                if (sync->failed) {
                    sync->file->remove();
                    const QByteArray message =
                        (fault.isString() ? fault.toString() : QString("couldn't create file: Read-only file system"))
                            .toUtf8();
                    reply = "FAIL";
                    appendU32(reply, static_cast<quint32>(message.size()));
                    reply += message;
                } else {
                    sync->file->close();
                    reply = "OKAY";
                    appendU32(reply, 0);
                }
                delete sync->file;
                sync->file = nullptr;
                send(stream, reply);
            } else if (kind == "RECV") {
                const QByteArray content = readFile(files + path);
                QByteArray reply;
                // The file goes out in pieces of at most 64 KiB: 150000 bytes make DATA of 65536,
                // 65536 and 18928, then DONE. A file that is missing or empty gives DONE alone.
                for (int at = 0; at < content.size(); at += 64 * 1024) {
                    const QByteArray chunk = content.mid(at, 64 * 1024);
                    reply += "DATA";
                    appendU32(reply, static_cast<quint32>(chunk.size()));
                    reply += chunk;
                }
                reply += "DONE";
                appendU32(reply, 0);
                send(stream, reply);
            } else {
                QByteArray reply = "FAIL";
                const QByteArray message = "unsupported sync request";
                appendU32(reply, static_cast<quint32>(message.size()));
                send(stream, reply + message);
            }
        }
    };
}

// exec:cmd package 'install' [OPTIONS] -S SIZE, then SIZE bytes of the package.
void AdbTransport::installService(Stream *stream, const QStringList &words)
{
    // The size is needed because nothing else marks the end of the package: the host keeps the
    // stream open and waits for the verdict.
    const int sizeAt = words.indexOf("-S");
    if (words.value(0) != "cmd" || words.value(1) != "package" || words.value(2) != "install" || sizeAt < 0) {
        send(stream, "Failure [INSTALL_FAILED_INVALID_URI]\n");
        finish(stream);
        return;
    }
    // A missing or unreadable number becomes 0, which ends the installation at the bottom of this
    // method without waiting for data.
    const qint64 size = words.value(sizeAt + 1).toLongLong();
    const QString target = folder() + "/packages/install-" + QString::number(++installCount) + ".apk";
    QDir().mkpath(folder() + "/packages");
    auto file = std::make_shared<QFile>(target + ".part");
    file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    auto received = std::make_shared<qint64>(0);
    const quint32 id = stream->localId;
    // Gives the verdict after the last byte. The fault is looked up only now, so a failing install
    // still takes the whole package first, and the host reads "Failure [CODE]" in place of
    // "Success".
    auto done = [this, id, file, target]() {
        Stream *s = streams.value(id);
        if (!s) {
            return;
        }
        file->close();
        const QJsonValue fault = unit->faultFor("install", serial);
        if (isOn(fault)) {
            file->remove();
            QString code = fault.isString() ? fault.toString() : fault.toObject().value("failure").toString();
            if (code.isEmpty()) {
                code = "INSTALL_FAILED_INTERNAL_ERROR";
            }
            send(s, "Failure [" + code.toUtf8() + "]\n");
        } else {
            // QFile::rename does not replace an existing file, so an older package of the same
            // number has to go first.
            QFile::remove(target);
            file->rename(target);
            send(s, "Success\n");
        }
        finish(s);
    };
    stream->onData = [file, received, size, done](const QByteArray &data) {
        file->write(data);
        *received += data.size();
        if (*received >= size) {
            done();
        }
    };
    // A successful rename also changes the QFile's name, so the ending ".part" marks a package
    // that was not completed or not accepted. Only such a file is removed.
    stream->onClosed = [file]() {
        if (file->fileName().endsWith(".part")) {
            file->remove();
        }
    };
    if (size <= 0) {
        done();
    }
}

void AdbTransport::reverseService(Stream *stream, const QString &request)
{
    auto okay = [&](const QByteArray &payload = {}) {
        send(stream, "OKAY" + payload);
        finish(stream);
    };
    // A failure is FAIL, the message's length as four hex digits, and the message. "cannot rebind
    // existing socket" has 29 characters, giving "FAIL001d" before the text.
    auto fail = [&](const QByteArray &message) {
        send(stream, "FAIL" + QByteArray::number(message.size(), 16).rightJustified(4, '0') + message);
        finish(stream);
    };
    if (request == "list-forward") {
        QByteArray lines;
        for (auto it = reverseTargets.begin(); it != reverseTargets.end(); ++it) {
            lines += "(reverse) localabstract:" + it.key().toUtf8() + " " + it.value().toUtf8() + "\n";
        }
        // The list goes out without a leading OKAY, only with its length in hex; with no reverses
        // it is "0000".
        send(stream, QByteArray::number(lines.size(), 16).rightJustified(4, '0') + lines);
        finish(stream);
        return;
    }
    const QJsonValue fault = unit->faultFor("reverse", serial);
    if (isOn(fault)) {
        // The stream has been accepted by now, so a fault without a text can only close it, and
        // the host gets no reason.
        if (fault.isString()) {
            fail(fault.toString().toUtf8());
        } else {
            closeStream(stream, true);
        }
        return;
    }
    if (request == "killforward-all") {
        for (const QString &name : reverseListeners.keys()) {
            QFile::remove(folder() + "/reverse/" + name);
        }
        qDeleteAll(reverseListeners);
        reverseListeners.clear();
        reverseTargets.clear();
        okay();
        return;
    }
    if (request.startsWith("killforward:")) {
        const QString local = request.mid(12);
        // Cuts off "localabstract:", 14 characters, as the maps and port files use the bare name.
        // The prefix itself is checked in the condition below, before the name is used.
        const QString name = local.mid(14);
        if (!local.startsWith("localabstract:") || !reverseTargets.contains(name)) {
            fail("listener '" + local.toUtf8() + "' not found");
            return;
        }
        reverseTargets.remove(name);
        delete reverseListeners.take(name);
        QFile::remove(folder() + "/reverse/" + name);
        okay();
        return;
    }
    if (request.startsWith("forward:")) {
        QString endpoints = request.mid(8); // "[norebind:]DEVICE-SIDE;COMPUTER-SIDE"
        const bool noRebind = endpoints.startsWith("norebind:");
        if (noRebind) {
            endpoints = endpoints.mid(9);
        }
        const QString local = endpoints.section(';', 0, 0);
        const QString remote = endpoints.section(';', 1);
        if (!local.startsWith("localabstract:") || !remote.startsWith("tcp:")) {
            fail("cannot bind listener: only localabstract to tcp is supported");
            return;
        }
        const QString name = local.mid(14);
        if (noRebind && reverseTargets.contains(name)) {
            fail("cannot rebind existing socket");
            return;
        }
        // Rebinding only replaces the target. The listener and its port stay, so the port file
        // remains valid, and connections already relayed keep their old target.
        reverseTargets.insert(name, remote);
        if (!reverseListeners.contains(name)) {
            // The abstract socket on the unit's side: a loopback listener the glasses
            // find through reverse/<name>.
            auto *listener = new QTcpServer(this);
            if (!listener->listen(QHostAddress::LocalHost, 0)) {
                delete listener;
                reverseTargets.remove(name);
                fail("cannot bind listener: " + listener->errorString().toUtf8());
                return;
            }
            connect(listener, &QTcpServer::newConnection, this, [this, listener, name]() {
                while (QTcpSocket *deviceSide = listener->nextPendingConnection()) {
                    // The target is looked up for each connection and not captured, so that one
                    // arriving after a rebind goes to the new target.
                    openReverseStream(reverseTargets.value(name), deviceSide);
                }
            });
            reverseListeners.insert(name, listener);
            QDir().mkpath(folder() + "/reverse");
            QFile file(folder() + "/reverse/" + name);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write("tcp:" + QByteArray::number(listener->serverPort()));
            }
        }
        okay();
        return;
    }
    fail("unknown reverse request");
}

// A device-side connection to a reversed socket: the unit opens a stream that the host
// connects to its own port; the connection is refused when the host refuses the stream.
void AdbTransport::openReverseStream(const QString &hostTarget, QTcpSocket *deviceSide)
{
    if (hostTarget.isEmpty()) {
        deviceSide->abort();
        deviceSide->deleteLater();
        return;
    }
    // The remote id 0 stands for "not yet accepted". Until the host's OKAY, pump and readRelayed
    // do nothing, and early bytes from the device side stay in the socket. If the host answers
    // with CLSE instead, closeStream aborts the socket.
    Stream *stream = newStream(0);
    relay(stream, deviceSide);
    sendMessage(A_OPEN, stream->localId, 0, hostTarget.toUtf8() + '\0');
}

// A host-opened localabstract:NAME: the glasses listening in forward mode wrote their
// port to abstract/NAME; nothing listening there refuses the stream.
void AdbTransport::localAbstract(Stream *stream, const QString &name)
{
    // A missing file, or text that is not a number, gives 0, which the check below treats as
    // nobody listening.
    const quint16 port = static_cast<quint16>(readFile(folder() + "/abstract/" + name).trimmed().toUInt());
    if (port == 0) {
        refuse(stream);
        return;
    }
    auto *target = new QTcpSocket(this);
    const quint32 id = stream->localId;
    connect(target, &QTcpSocket::connected, this, [this, id, target]() {
        Stream *s = streams.value(id);
        if (!s) {
            target->deleteLater();
            return;
        }
        // The relay is set up before the OKAY, because the host may write as soon as it has that
        // message and its data needs a handler. readRelayed then picks up what the other side has
        // already sent.
        relay(s, target);
        sendMessage(A_OKAY, s->localId, s->remoteId);
        readRelayed(s);
    });
    connect(target, &QTcpSocket::errorOccurred, this, [this, id, target](QAbstractSocket::SocketError) {
        Stream *s = streams.value(id);
        // Refuses only while the connection is being made. Once relay has set the stream's socket,
        // the OKAY is out, and the disconnected handler there ends the stream.
        if (s && !s->socket) {
            target->deleteLater();
            refuse(s);
        }
    });
    target->connectToHost(QHostAddress::LocalHost, port);
}

// Answers a switch to TCP mode as text and then carries it out. A bad port is also reported as
// ordinary output on an accepted stream, and the transport stays up.
void AdbTransport::tcpipService(Stream *stream, const QString &portText)
{
    if (isOn(unit->faultFor("tcpip", serial))) {
        closeStream(stream, true);
        return;
    }
    bool ok = false;
    const quint16 port = static_cast<quint16>(portText.toUInt(&ok));
    if (!ok || port == 0) {
        send(stream, "invalid port\n");
        finish(stream);
        return;
    }
    send(stream, "restarting in TCP mode port: " + QByteArray::number(port) + "\n");
    finish(stream);
    // The daemon restarts: this transport drops, and the unit listens on its Wi-Fi address.
    QTimer::singleShot(200, this, [this, port]() {
        // The delay of 200 ms lets the answer and the close of the stream reach the host before
        // the connection drops. Disconnecting then deletes this transport through the connection
        // made in the constructor.
        unit->restartInTcpMode(port, serial);
        socket->disconnectFromHost();
    });
}
