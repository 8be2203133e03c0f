#ifndef CONTROLTHREAD_H
#define CONTROLTHREAD_H

#include <QJsonArray>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QThread>

// The glasses' control side on a thread of its own: a QTcpSocket on the accepted or
// connected descriptor, decoded by a ControlChannel. Pictures are encoded on the main
// thread, so reading here means a control message is taken (and its arrival time noted)
// when it arrives, not when the current picture is done.
class ControlThread : public QThread
{
    Q_OBJECT
public:
    struct Options {
        QString stateFolder;      // control.log and clipboard go here; empty: not written
        QString timingFile;       // per message: arrival CLOCK_MONOTONIC ns and its log line
        QJsonArray sendClipboard; // unasked clipboard messages: {"text", "afterMs", "splitWrites"}
        QJsonArray sendRaw;       // unasked raw bytes: {"hex", "afterMs"}
        int closeAfterMs = -1;    // close the control connection this long after it is made; -1 never
        int stallAtMs = 0;        // stop reading the control connection this long after it is made,
        int stallMs = 0;          // for this long; 0 never
    };

    // Takes over the connected descriptor; it is closed when the thread ends.
    ControlThread(int descriptor, const Options &options, QObject *parent = nullptr);
    // Ends the thread's event loop and waits for it.
    ~ControlThread() override;

    void stop();

signals:
    // Queued to the thread that owns this object.
    void touched(QPoint framePoint, QSize frameSize);

protected:
    void run() override;

private:
    int descriptor = -1;
    Options options;
};

#endif // CONTROLTHREAD_H
