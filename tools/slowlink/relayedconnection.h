#ifndef RELAYEDCONNECTION_H
#define RELAYEDCONNECTION_H

#include "delayedpipe.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

// One connection through the slow link: the accepted near side, the far side it is relayed
// to, and a delayed pipe each way. The far side is dialled one drawn delay after the accept
// (the SYN's way), and nothing of the near side reaches it before two more (the SYN-ACK back,
// the first data forth), so a new connection costs the round trip a real one does. It
// deletes itself once both directions have ended or either side failed.
class RelayedConnection : public QObject
{
    Q_OBJECT
public:
    RelayedConnection(QTcpSocket *nearSide, const QHostAddress &targetHost, quint16 targetPort,
                      const LinkSettings &settings, QObject *parent);

private:
    void pipeFinished();
    void end();

    QTcpSocket *nearSide = nullptr; // child of this
    QTcpSocket *farSide = nullptr;  // child of this
    DelayedPipe *outbound = nullptr;
    DelayedPipe *inbound = nullptr;
    int finishedPipes = 0;
    bool isEnding = false;
};

#endif // RELAYEDCONNECTION_H
