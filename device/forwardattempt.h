#ifndef FORWARDATTEMPT_H
#define FORWARDATTEMPT_H

#include "device/ownedsocket.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

class VideoSocket;

// One connect attempt of forward mode: connects the video socket to the tunnel's local
// port, takes the server's dummy byte from it, connects the control socket and reads the
// device-information block. Each of these steps waits at most the wait given to start()
// (the server's connect wait, measured against the link), on one deadline started again
// at every step; the failure tells which wait ran out. Counting attempts, giving up and
// restarting are the Server's.
//
// GUI thread only, and it never blocks it: every wait is a socket's signal or the deadline.
//
// Life: a member of its Server, used again for every attempt, one at a time. An attempt
// ends in exactly one of succeeded() and failed(), or in abort() with neither; the signal
// comes after the attempt has ended (isRunning() is false), so that its slot may start the
// next one or stop the server. The sockets belong to the attempt until a success hands them
// over through takeVideoSocket() and takeControlSocket(); a failure, abort(), the next
// start() and the destruction close and drop whatever it still holds.
class ForwardAttempt : public QObject
{
    Q_OBJECT
public:
    explicit ForwardAttempt(QObject *parent = nullptr);
    ~ForwardAttempt() override;

    // Connects to localhost:port, each step waiting at most waitMs.
    void start(quint16 port, int waitMs);
    // Ends the attempt in progress without a signal and drops its sockets.
    void abort();
    bool isRunning() const { return phase != None; }
    // After succeeded(): the two connected sockets, the information block read off the
    // video one.
    OwnedSocket<VideoSocket> takeVideoSocket();
    OwnedSocket<QTcpSocket> takeControlSocket();

signals:
    void succeeded(const QString &deviceName, const QSize &deviceSize);
    // hard: no connection could be made at all, so trying again is of no use; warning: the
    // text logged for it; late: what the attempt waited for in vain ("the video connection
    // was not made within 3 s"), empty when it did not end at its deadline.
    void failed(bool hard, const QString &warning, const QString &late);

private:
    enum Phase {
        None,
        Video,   // connecting the video socket
        Dummy,   // waiting for the dummy byte, at most the wait
        Control, // connecting the control socket
        Info,    // waiting for the dummy byte if it has not come yet, and the information block
    };

    void proceed(bool deadlinePassed);
    bool readDummy();
    void fail(bool hard, const char *warning, const QString &late = QString());
    void dropSockets();

    quint16 port = 0;
    int waitMs = 0;
    Phase phase = None;
    OwnedSocket<VideoSocket> video;
    OwnedSocket<QTcpSocket> control;
    bool hasDummy = false; // the dummy byte has been read from video
    QTimer deadline;
};

#endif // FORWARDATTEMPT_H
