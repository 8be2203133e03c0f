#include "relayedconnection.h"

#include <QTimer>

#include <algorithm>

RelayedConnection::RelayedConnection(QTcpSocket *near, const QHostAddress &targetHost, quint16 targetPort,
                                     const LinkSettings &settings, QObject *parent)
    : QObject(parent)
    , nearSide(near)
    , farSide(new QTcpSocket(this))
{
    nearSide->setParent(this);
    nearSide->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    outbound = new DelayedPipe(nearSide, farSide, settings, this);
    inbound = new DelayedPipe(farSide, nearSide, settings, this);
    inbound->targetReady(); // the near side is connected already

    const qint64 now = DelayedPipe::nowMs();
    qint64 dialMs = now + settings.drawDelayMs();
    if (settings.lastDialMs) {
        // A millisecond apart at least: two timers due in the same millisecond may fire in
        // either order.
        dialMs = std::max(dialMs, *settings.lastDialMs + 1);
        *settings.lastDialMs = dialMs;
    }
    outbound->setEarliestMs(dialMs + settings.drawDelayMs() + settings.drawDelayMs());
    connect(outbound, &DelayedPipe::finished, this, &RelayedConnection::pipeFinished);
    connect(inbound, &DelayedPipe::finished, this, &RelayedConnection::pipeFinished);
    connect(farSide, &QAbstractSocket::connected, this, [this]() {
        farSide->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        outbound->targetReady();
    });
    // A far side that refuses or cannot be reached ends the near side as well.
    connect(farSide, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            end();
        }
    });
    QTimer::singleShot(static_cast<int>(dialMs - now), Qt::PreciseTimer, this,
                       [this, targetHost, targetPort]() { farSide->connectToHost(targetHost, targetPort); });
}

void RelayedConnection::pipeFinished()
{
    if (++finishedPipes >= 2) {
        end();
    }
}

void RelayedConnection::end()
{
    if (isEnding) {
        return;
    }
    isEnding = true;
    nearSide->abort();
    farSide->abort();
    deleteLater();
}
