#ifndef DELAYEDPIPE_H
#define DELAYEDPIPE_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTcpSocket>
#include <QTimer>

class QRandomGenerator;

// How slow the link is, the same in both directions.
struct LinkSettings {
    int delayMs = 0;         // one way
    int jitterMs = 0;        // each chunk's delay is drawn from delayMs +- jitterMs
    double holdChance = 0.0; // per chunk: the direction stops for holdMs (a lost segment resent)
    int holdMs = 0;
    QRandomGenerator *random = nullptr;
    // Shared by the relay's connections: when the last far side was dialled (steady clock,
    // ms). A connection is dialled after the one accepted before it, as a client that
    // connects once its previous connection is up would have it.
    qint64 *lastDialMs = nullptr;

    // A one-way delay drawn for one chunk, never below 0.
    int drawDelayMs() const;
    bool drawHold() const;
};

// One direction of a relayed connection: what is read from `from` is written to `to` a drawn
// delay later. TCP keeps the order of the bytes, so a chunk never overtakes the one before
// it, and a hold delays everything behind it. The end of `from` travels like a chunk and
// closes `to` when it arrives. At most maxQueuedBytes wait: beyond that `from` is not read
// (its sender then waits for the window, as over a real link).
class DelayedPipe : public QObject
{
    Q_OBJECT
public:
    DelayedPipe(QTcpSocket *from, QTcpSocket *to, const LinkSettings &settings, QObject *parent);

    // Nothing is delivered before this moment (steady clock, ms): the handshake of a new
    // connection, which the relay's own accept on the near side skipped.
    void setEarliestMs(qint64 earliestMs) { earliest = earliestMs; }
    // `to` has connected: what is due goes out.
    void targetReady();

    static qint64 nowMs();
    static constexpr qint64 maxQueuedBytes = 4 * 1024 * 1024;

signals:
    // The end has been delivered to `to`, or `to` failed.
    void finished();

private:
    struct Chunk {
        qint64 dueMs = 0;
        QByteArray bytes; // empty: the end of the stream
    };

    void readSource();
    void sourceEnded();
    void schedule(const QByteArray &bytes);
    void deliver();

    QPointer<QTcpSocket> from;
    QPointer<QTcpSocket> to;
    LinkSettings settings;
    QQueue<Chunk> queue;
    qint64 queuedBytes = 0;
    qint64 lastDueMs = 0;
    qint64 holdUntilMs = 0;
    qint64 earliest = 0;
    bool isTargetReady = false;
    bool isSourceClosed = false; // `from` has disconnected
    bool hasEnded = false;       // its end is queued
    QTimer timer;
};

#endif // DELAYEDPIPE_H
