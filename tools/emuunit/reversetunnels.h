#ifndef EMUUNIT_REVERSETUNNELS_H
#define EMUUNIT_REVERSETUNNELS_H

#include "adbtransport.h"

#include <QMap>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The reverse tunnels of one transport and the reverse: service that makes and removes them
// (forward, killforward, killforward-all, list-forward). Each tunnel's device side is a
// loopback listener standing in for the abstract socket, its port written to reverse/<name>
// for the glasses; a connection to it opens a stream to the host's target.
// Life: owned by the transport; the listeners and their files go with it.
class ReverseTunnels
{
public:
    explicit ReverseTunnels(AdbTransport *transport);
    ~ReverseTunnels();
    ReverseTunnels(const ReverseTunnels &) = delete;
    ReverseTunnels &operator=(const ReverseTunnels &) = delete;

    void serve(AdbTransport::Stream *stream, const QString &request);

private:
    void openStream(const QString &hostTarget, QTcpSocket *deviceSide);

    AdbTransport *transport;
    QMap<QString, QString> targets;        // device-side name -> host target ("tcp:PORT")
    QMap<QString, QTcpServer *> listeners; // device-side name -> its listener (the transport's child)
};

#endif // EMUUNIT_REVERSETUNNELS_H
