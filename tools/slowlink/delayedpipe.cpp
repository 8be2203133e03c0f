/*
 * Carries bytes from one socket to another and holds each chunk until a drawn due time. Reading
 * fills a queue through schedule(); deliver() writes the chunks that are due, sets one timer for
 * the next and then reads again into the room it has freed. The end of the source is queued as an
 * empty chunk behind the data. Nothing is written before targetReady() has been called.
 */
#include "delayedpipe.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>

int LinkSettings::drawDelayMs() const
{
    if (jitterMs <= 0 || !random) {
        return std::max(0, delayMs);
    }
    // bounded() excludes its limit, hence the + 1: delay 50 and jitter 20 draw 0 to 40, which
    // gives 30 to 70.
    return std::max(0, delayMs - jitterMs + static_cast<int>(random->bounded(2 * jitterMs + 1)));
}

bool LinkSettings::drawHold() const
{
    return holdChance > 0 && holdMs > 0 && random && random->generateDouble() < holdChance;
}

qint64 DelayedPipe::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DelayedPipe::DelayedPipe(QTcpSocket *source, QTcpSocket *target, const LinkSettings &linkSettings, QObject *parent)
    : QObject(parent)
    , from(source)
    , to(target)
    , settings(linkSettings)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &DelayedPipe::deliver);
    // Qt reads no more than this ahead; the rest stays in the kernel and holds the sender.
    from->setReadBufferSize(256 * 1024);
    connect(from, &QIODevice::readyRead, this, &DelayedPipe::readSource);
    connect(from, &QAbstractSocket::disconnected, this, &DelayedPipe::sourceEnded);
    connect(to, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            emit finished();
        }
    });
    // Bytes that came in before the connect above have had their readyRead; without this they
    // would wait for the next one.
    if (from->bytesAvailable() > 0) {
        readSource();
    }
}

void DelayedPipe::targetReady()
{
    isTargetReady = true;
    deliver();
}

void DelayedPipe::readSource()
{
    while (from && !hasEnded && queuedBytes < maxQueuedBytes && from->bytesAvailable() > 0) {
        schedule(from->read(std::min<qint64>(from->bytesAvailable(), 64 * 1024)));
    }
}

void DelayedPipe::sourceEnded()
{
    isSourceClosed = true;
    if (hasEnded) {
        return;
    }
    readSource(); // what came before the end goes first
    if (from && from->bytesAvailable() > 0) {
        // Over the queue's bound: the rest is read as the queue drains, the end after it.
        return;
    }
    // Set before schedule(), which may run deliver() at once; that would otherwise call
    // sourceEnded() again.
    hasEnded = true;
    schedule(QByteArray());
}

void DelayedPipe::schedule(const QByteArray &bytes)
{
    const qint64 now = nowMs();
    if (settings.drawHold()) {
        holdUntilMs = std::max(holdUntilMs, now + settings.holdMs);
    }
    Chunk chunk;
    // Due times never go backwards. At now = 1000 a delay of 50 gives 1050, but behind a chunk due
    // at 1080 it becomes 1080, and during a hold until 1200 it becomes 1200.
    chunk.dueMs = std::max({now + settings.drawDelayMs(), lastDueMs, holdUntilMs, earliest});
    chunk.bytes = bytes;
    lastDueMs = chunk.dueMs;
    queuedBytes += bytes.size();
    queue.enqueue(chunk);
    // A running timer already waits for the head of the queue, which is due no later than this
    // chunk.
    if (!timer.isActive()) {
        deliver();
    }
}

void DelayedPipe::deliver()
{
    if (!isTargetReady || !to) {
        return;
    }
    const qint64 now = nowMs();
    while (!queue.isEmpty() && queue.head().dueMs <= now) {
        const Chunk chunk = queue.dequeue();
        queuedBytes -= chunk.bytes.size();
        if (chunk.bytes.isEmpty()) {
            to->disconnectFromHost();
            emit finished();
            return;
        }
        to->write(chunk.bytes);
    }
    if (!queue.isEmpty()) {
        timer.start(static_cast<int>(queue.head().dueMs - now));
    }
    if (isSourceClosed && !hasEnded) {
        sourceEnded(); // read the rest that waited for room
    } else {
        readSource();
    }
}
