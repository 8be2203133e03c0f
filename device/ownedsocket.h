#ifndef OWNEDSOCKET_H
#define OWNEDSOCKET_H

#include <QTcpSocket>

#include <memory>

// The one owner of a connection socket while the server's connections are being set up.
// The deleter closes the socket before it goes (a socket destroyed while open signals its
// close from its half-destroyed base class), then leaves the deletion to the event loop,
// since a socket may be in the middle of delivering one of its own signals.
struct SocketDisposer {
    void operator()(QTcpSocket *socket) const
    {
        socket->close();
        socket->deleteLater();
    }
};

template <typename T> using OwnedSocket = std::unique_ptr<T, SocketDisposer>;

// Drops the socket, after disconnecting the receiver's slots from it first, so that
// closing it calls none of them.
template <typename T> void disposeSocket(OwnedSocket<T> &socket, const QObject *receiver)
{
    if (socket) {
        QObject::disconnect(socket.get(), nullptr, receiver, nullptr);
        socket.reset();
    }
}

#endif // OWNEDSOCKET_H
