/*
 * Turns each accepted handle into a socket object, choosing its class by order of arrival.
 */
#include "tcpserver.h"

#include "video/videosocket.h"

TcpServer::TcpServer(QObject *parent)
    : QTcpServer(parent)
{ }

TcpServer::~TcpServer() = default;

void TcpServer::incomingConnection(qintptr handle)
{
    QTcpSocket *socket = nullptr;
    if (nextIsVideo) {
        socket = new VideoSocket();
        nextIsVideo = false;
    } else {
        socket = new QTcpSocket();
    }
    socket->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    // Queues the socket, without which nextPendingConnection() would never return it.
    addPendingConnection(socket);
}
