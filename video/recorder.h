#ifndef RECORDER_H
#define RECORDER_H

#include "video/ffmpegdeleters.h"

#include <QList>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWaitCondition>

struct AVCodec;
struct AVPacket;

// Writes the H.264 packets of one connection, unchanged, into an MP4 (".mp4") or Matroska
// (".mkv") file. The stream thread only queues references (push); the recorder's own thread
// writes them, each one once its successor has arrived so that its duration is known. The
// first config packet becomes the file's codec extradata and opens the container.
//
// MP4 is written fragmented (an empty moov first, then a moof and its pictures about every
// second): a file cut short by a full disk or a killed process still plays up to its last
// whole fragment. Matroska clusters are closed as often, for the same reason. Both muxers
// build a fragment (cluster) in memory and write it whole, so after every write that
// succeeded the file ends with a whole one; after a failed write close() cuts the file back
// to that end, so that the half-written fragment does not end the file in a damaged picture.
//
// Life: setFrameSize, open, startRecorder, push..., finish (stopRecorder, wait, close). After a stop
// (or once closed) the recorder takes packets and drops them, so that a connection that goes
// on mirroring neither piles them up nor stops; after a failure it refuses them, and the
// connection goes on without recording. recordingFailed() is emitted once, by the thread
// that met the failure (connect it queued).
class Recorder : public QThread
{
    Q_OBJECT
public:
    explicit Recorder(const QString &fileName, QObject *parent = nullptr);
    // Stops and waits for the thread, finishes the file and frees what is still queued.
    ~Recorder() override;

    void setFrameSize(const QSize &size);
    // Stream thread, before startRecorder: prepares the output file; the header is written
    // with the first packet.
    bool open(const AVCodec *codec);
    bool startRecorder();
    // Queues a new reference to the packet's data (no copy of the payload).
    bool push(const AVPacket *packet);
    // The thread writes what is still queued and ends.
    void stopRecorder();
    // After the thread has ended: writes the trailer and closes the file. A second call does
    // nothing; two threads may call it (the stream at its end, the Device on a stop).
    void close();
    // The end of a recording: stops the thread, waits until it has written what it holds
    // and closes the file. Any thread but the recorder's own; a second call does nothing
    // more, and a recorder that never started only closes.
    void finish();

    // False once a write failed or the file could not be finished.
    bool hasFailed();
    // Why the recording stopped, in words (FFmpeg's error text where it gave one); empty
    // while none failed.
    QString failureReason();
    // True once the recording has ended without a picture in its file: the file could not be
    // made, or it was removed, as a recording that could not start (a full disk, nothing
    // from the unit) leaves no empty file behind. Set before the failure is told.
    bool savedNothing();

signals:
    // The file could not be opened or written: the recording has ended; what was written
    // before stays playable. Emitted at most once.
    void recordingFailed(const QString &reason);

protected:
    void run() override;

private:
    // On failure *why tells the cause in words.
    bool write(AVPacket *packet, QString *why);
    void dropQueue(); // with mutex held
    // Sets failed, keeps the first reason and emits recordingFailed() once. Takes mutex.
    void fail(const QString &reason);
    // close() with the state known: after a failed write no trailer is tried and the file is
    // cut back. Also called by the recorder thread when its write fails.
    void finishFile(bool writeFailed);
    // After the output is closed: cuts the file back to wholeFileSize, with a log line why.
    void cutToLastWholeFragment();

    QString fileName;
    // Touched by open and close under contextMutex, and by the recorder thread while it runs
    // (open and close happen only while it does not; the thread closes it itself, under
    // contextMutex, when a write fails).
    OutputContextPtr formatContext;
    QSize declaredFrameSize;
    bool fileOpened = false; // this recorder created (or emptied) the file
    bool headerWritten = false;
    bool pictureWritten = false;
    // Bytes in the file after the last write that succeeded: the end of its last whole
    // fragment (cluster). Recorder thread while it runs, then close().
    qint64 wholeFileSize = 0;
    qint64 headerFileSize = 0; // the file's size once its header was written
    int format = 0;            // 0 none, 1 MP4, 2 Matroska
    QMutex mutex;
    QWaitCondition queueCondition;
    bool stopped = false;         // guarded by mutex
    bool failed = false;          // guarded by mutex
    bool nothingSaved = false;    // guarded by mutex
    QString reason;               // guarded by mutex; the first failure's, told once
    QList<AVPacket *> queue;      // guarded by mutex; oldest first, owned
    AVPacket *previous = nullptr; // recorder thread only: taken, written when its successor comes
    // Lets open and close (stream thread, GUI thread) meet safely; never held with mutex.
    QMutex contextMutex;
};

#endif // RECORDER_H
