/*
 * Keeps named tunnels from the unit back to the host and answers the requests that manage them.
 * Each name has a host target in one map and a loopback listener in the other, plus a file under
 * reverse/ that tells the port. A request changes these together and gets one reply, after which
 * its stream is finished or closed. A later connection to a listener looks up the target and opens
 * a new stream towards the host.
 */
#include "reversetunnels.h"

#include "adbwire.h"
#include "emulatedunit.h"
#include "servicesupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

ReverseTunnels::ReverseTunnels(AdbTransport *owner)
    : transport(owner)
{ }

ReverseTunnels::~ReverseTunnels()
{
    // The pointers are dead after this, but the loop below reads only the names. Deleting a
    // listener here also takes it out of the transport's children, so it is not deleted twice.
    qDeleteAll(listeners);
    for (const QString &name : listeners.keys()) {
        QFile::remove(transport->folder() + "/reverse/" + name);
    }
}

void ReverseTunnels::serve(AdbTransport::Stream *stream, const QString &request)
{
    auto okay = [&](const QByteArray &payload = {}) {
        transport->send(stream, "OKAY" + payload);
        transport->finish(stream);
    };
    auto fail = [&](const QByteArray &message) {
        // The length is four hex digits, padded with zeros: "cannot rebind existing socket" has 29
        // characters, so the reply starts with FAIL001d.
        transport->send(stream, "FAIL" + QByteArray::number(message.size(), 16).rightJustified(4, '0') + message);
        transport->finish(stream);
    };
    if (request == "list-forward") {
        QByteArray lines;
        for (auto it = targets.begin(); it != targets.end(); ++it) {
            lines += "(reverse) localabstract:" + it.key().toUtf8() + " " + it.value().toUtf8() + "\n";
        }
        // The list goes out with its length and no OKAY before it; with no tunnels the reply is
        // just 0000. As this comes before the fault check, listing still works while the reverse
        // fault is on.
        transport->send(stream, QByteArray::number(lines.size(), 16).rightJustified(4, '0') + lines);
        transport->finish(stream);
        return;
    }
    const QJsonValue fault = transport->unit()->faultFor("reverse", transport->serial());
    if (isOn(fault)) {
        // A string fault is sent as the error message, while another set value closes the stream
        // without a reply.
        if (fault.isString()) {
            fail(fault.toString().toUtf8());
        } else {
            transport->closeStream(stream, true);
        }
        return;
    }
    if (request == "killforward-all") {
        for (const QString &name : listeners.keys()) {
            QFile::remove(transport->folder() + "/reverse/" + name);
        }
        qDeleteAll(listeners);
        listeners.clear();
        targets.clear();
        okay();
        return;
    }
    if (request.startsWith("killforward:")) {
        const QString local = request.mid(12);
        // Drops the 14 characters of "localabstract:", so "killforward:localabstract:demo" leaves
        // "demo". The prefix itself is checked on the next line, before the name is used.
        const QString name = local.mid(14);
        if (!local.startsWith("localabstract:") || !targets.contains(name)) {
            fail("listener '" + local.toUtf8() + "' not found");
            return;
        }
        targets.remove(name);
        delete listeners.take(name);
        QFile::remove(transport->folder() + "/reverse/" + name);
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
        if (noRebind && targets.contains(name)) {
            fail("cannot rebind existing socket");
            return;
        }
        // For a known name this only swaps the target: the listener, its port and its file stay,
        // and the next connection goes to the new target because the handler looks it up each
        // time.
        targets.insert(name, remote);
        if (!listeners.contains(name)) {
            // The abstract socket on the unit's side: a loopback listener the glasses
            // find through reverse/<name>.
            auto *listener = new QTcpServer(transport);
            if (!listener->listen(QHostAddress::LocalHost, 0)) {
                delete listener;
                targets.remove(name);
                fail("cannot bind listener: " + listener->errorString().toUtf8());
                return;
            }
            QObject::connect(listener, &QTcpServer::newConnection, transport, [this, listener, name]() {
                while (QTcpSocket *deviceSide = listener->nextPendingConnection()) {
                    openStream(targets.value(name), deviceSide);
                }
            });
            listeners.insert(name, listener);
            QDir().mkpath(transport->folder() + "/reverse");
            QFile file(transport->folder() + "/reverse/" + name);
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
void ReverseTunnels::openStream(const QString &hostTarget, QTcpSocket *deviceSide)
{
    // The lookup gives an empty string for a name that has no target.
    if (hostTarget.isEmpty()) {
        deviceSide->abort();
        deviceSide->deleteLater();
        return;
    }
    AdbTransport::Stream *stream = transport->newStream(0);
    // The socket is tied to the stream before the host hears of it, so the stream is complete when
    // the answer comes. The target in A_OPEN ends with a zero byte.
    transport->relay(stream, deviceSide);
    transport->sendMessage(A_OPEN, stream->localId, 0, hostTarget.toUtf8() + '\0');
}
