#ifndef GLASSESUNIT_H
#define GLASSESUNIT_H

#include "glassessettings.h"
#include "h264encoder.h"
#include "testpicture.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QVector>

#include <cstdio>

class ControlThread;
class QSocketNotifier;

// The device-side server of one simulated unit: makes the two connections (reverse:
// connects out twice; forward: listens and accepts twice), sends the device-information
// block and then the framed H.264 stream of the test picture.
class GlassesUnit : public QObject
{
    Q_OBJECT
public:
    explicit GlassesUnit(const GlassesSettings &settings, QObject *parent = nullptr);
    ~GlassesUnit() override;

    // Starts connecting after the configured delay; false if the clip cannot be encoded.
    bool start();
    TestPicture &testPicture() { return picture; }

signals:
    void finished(int exitCode);

private:
    struct Record {
        quint64 pts = 0;
        QByteArray payload;
    };

    QByteArray informationBlock() const;
    void connectAll();
    bool connectReverse();
    bool sendInformation(); // the information block (its first infoBytes bytes) on the video connection
    bool acceptForward();
    void startStreaming();
    void startFlood();
    void sendNext();
    void scheduleNext();
    // The records of picture `index`: a config packet first when the size changes.
    bool produce(int index, QVector<Record> *records);
    QSize videoSizeAt(int index) const;
    bool sendAll(const char *data, qint64 size);
    bool sendRecord(const Record &record);
    void onVideoReadable();
    // Draws the touch mark where a touch message points, in the current video size.
    void onTouched(QPoint framePoint, QSize frameSize);
    void finish(int exitCode);
    // Writes the timing lines so far to the timing file (when one is asked for and there is news).
    void writeTimingFile();
    // Writes the counts to the count file (when one is asked for): at most every 500 ms, and
    // always when `now`.
    void writeCountFile(bool now);

    GlassesSettings settings;
    TestPicture picture;
    H264Encoder encoder;
    QSize encoderSize;
    QVector<Record> clip; // pre-encoded records, in sending order
    int clipPosition = 0;
    int nextPicture = 0;
    qint64 startNs = 0;
    int videoFd = -1;
    int controlFd = -1; // owned by `control` once that runs
    QSocketNotifier *videoNotifier = nullptr;
    ControlThread *control = nullptr;
    FILE *dump = nullptr;
    QByteArray timing;
    int timingWritten = -1;    // bytes of timing in the timing file
    quint64 picturesSent = 0;  // picture records sent whole (bad and empty records not counted)
    qint64 encodeNs = 0;       // time spent in the encoder, live pictures only
    qint64 countWrittenNs = 0; // when the count file was written last
    bool done = false;
};

#endif // GLASSESUNIT_H
