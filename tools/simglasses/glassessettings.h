#ifndef GLASSESSETTINGS_H
#define GLASSESSETTINGS_H

#include <QJsonArray>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QStringList>

// Everything the simulated glasses are told: the switches (glasses.json and the same
// names as command-line options) and the options argument of the server start.
struct GlassesSettings {
    // Switches (README.md).
    QString name = QStringLiteral("Sim Glasses");
    QSize screenSize = {1920, 1080};
    int orientation = 0; // 0, 90, 180 or 270; 90 and 270 swap the screen's sides
    int resizeAt = -1;   // from this picture on, the screen has resizeSize
    QSize resizeSize;    // invalid: the current size with its sides swapped
    int resizeEvery = 0; // > 0: from resizeAt on, the two sizes take turns, this many pictures each
    int stopAfter = -1;  // pictures to send, -1 without end
    bool holdOpen = false;
    int cutPayloadAt = -1;
    int garbageHeaderAt = -1;
    int connectDelayMs = 0;
    int controlDelayMs = 0;
    bool neverConnect = false;
    int infoBytes = 68;
    int refuseFirst = 0;
    bool paced = true;
    bool preencode = false;
    bool loopClip = false; // preencode: after the last picture, start the clip again, for ever
    int badPictureAt = -1; // before this picture, badPictures records the decoder rejects
    int badPictures = 1;
    int emptyRecordAt = -1;    // before this picture, a record with length 0
    int lateConfigAt = -1;     // the pictures before this one go without config data
    int keyIntervalMs = 10000; // a key picture this often (and after every encoder start)
    int pauseAt = -1;          // before this picture, nothing is sent for pauseMs
    int pauseMs = 0;
    bool burstAfterPause = false; // after the pause, the pictures due during it as fast as they go
    bool detail = false;
    QString preset = QStringLiteral("ultrafast");
    QString dumpFile;
    QString timingFile;
    QString countFile;            // pictures sent so far, encoding time and CPU time, rewritten as they go
    QString controlTimingFile;    // per control message: arrival time and its decoded line
    QJsonArray sendClipboard;     // unasked clipboard device messages
    QJsonArray sendRaw;           // unasked raw bytes on the control socket
    bool videoOnly = false;       // make or accept the video connection only, never the control one
    bool silentAccept = false;    // forward mode: accept every connection and send nothing on it
    int closeControlAfterMs = -1; // close the control connection this long after it is made
    int stallControlAtMs = 0;     // stop reading the control connection this long after it is made,
    int stallControlMs = 0;       // for this long (0: never)
    int floodControlMiB = 0;      // an unknown device message, then this many MiB on the control socket
    QString forwardOrder = QStringLiteral("real"); // forward mode: when the dummy byte and the block go out
    QString reverseOrder = QStringLiteral("real"); // reverse mode: when the information block goes out
    int connectPort = 0;                           // standalone reverse mode: connect to this port
    bool listen = false;                           // standalone forward mode: listen, print the port

    // From the options argument.
    QString optionsText;
    bool hasOptions = false;
    int maxSize = 0;
    int maxFps = 60;
    int bitRate = 8000000;
    bool tunnelForward = false;

    // State folder of the simulated adb (empty when run standalone).
    QString deviceFolder;

    QSize videoSizeFor(QSize screen) const;
    QSize orientedScreen() const;

    // Fills the settings from the environment, glasses.json and the arguments;
    // false with a text when something cannot be understood.
    bool load(const QStringList &arguments, QString *error);
    void applySwitches(const QJsonObject &switches);
    bool parseOptions(const QString &text, QString *error);
};

#endif // GLASSESSETTINGS_H
