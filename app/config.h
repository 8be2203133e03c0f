#ifndef CONFIG_H
#define CONFIG_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

// The process-wide settings object: persistent user settings in the group "Preferences"
// of the native per-user store, a few fixed values, and the paths of new captures.
// GUI thread only.
class Config : public QObject
{
    Q_OBJECT
public:
    static Config &instance();

    int keyboardLayout();
    void setKeyboardLayout(int layout);
    QString logLevel();
    // Right and middle clicks on the picture: false sends Back and Home, true sends them
    // as touches carrying the button's bit.
    bool mouseButtonsAsTouches();
    void setMouseButtonsAsTouches(bool asTouches);
    QString pushFilePath();
    QString recordPath();
    void setRecordPath(const QString &path);
    QString screenshotPath();
    void setScreenshotPath(const QString &path);
    QString updateFile();
    void setUpdateFile(const QString &path);
    bool updating();
    void setUpdating(bool updating);
    // Organisation that must appear in the subject of an update installer's signer.
    QString updatePublisher();
    void setUpdatePublisher(const QString &publisher);
    // PEM bundle of the certificate authorities trusted for updates (installers and the
    // HTTPS connection); empty = the publisher's root shipped with the application for
    // installers and the system's CA store for the connection.
    QString updateTrustStore();
    void setUpdateTrustStore(const QString &path);
    bool useSystemAdb();
    void setUseSystemAdb(bool use);

    // Full path of a new recording (video true, ".mp4") or screenshot (".png"):
    // TeskraView_<unit>_YYYYMMDD_HHMMSS in the chosen folder, the unit's name cut down to
    // safe file-name characters; a name already taken gets "_2", "_3", ...
    QString captureFilePath(bool video, const QString &unitName = QString());
    // A unit's name as a file-name part: letters, digits, "-" and "." kept, every other run of
    // characters one "_"; at most 40 characters; empty when nothing is left.
    static QString fileNamePart(const QString &name);
    // Mirroring quality and behaviour. A stored value outside its choices reads as the
    // default, with a warning naming the key.
    // Largest picture dimension: 0 (the unit's own size) or one of maxSizeChoices().
    int mirroringMaxSize();
    void setMirroringMaxSize(int maxSize);
    // Bits per second, from minimumBitRate() to maximumBitRate().
    quint32 mirroringBitRate(quint32 defaultBitRate);
    // Whether the user chose a bit rate (a valid one is stored).
    bool hasMirroringBitRate();
    void setMirroringBitRate(quint32 bitRate);
    void removeMirroringBitRate();
    // One of maxFpsChoices().
    int mirroringMaxFps();
    void setMirroringMaxFps(int fps);
    bool mirroringShowTouches();
    void setMirroringShowTouches(bool on);
    bool mirroringScreenOffOnStart();
    void setMirroringScreenOffOnStart(bool on);
    bool mirroringRenderEveryFrame();
    void setMirroringRenderEveryFrame(bool on);

    // The key-map file chosen for a unit (by serial), or empty for normal input.
    QString keyMapFile(const QString &serial);
    void setKeyMapFile(const QString &serial, const QString &path);

    static QList<int> maxSizeChoices();
    static QList<int> maxFpsChoices();
    static quint32 minimumBitRate() { return 1000000; }
    static quint32 maximumBitRate() { return 32000000; }
    static quint32 defaultBitRate() { return 8000000; }
    static quint32 defaultNetworkBitRate() { return 4000000; }
    static int defaultMaxSize() { return 1080; }

    QString appTitle() const;
    QString devicePackagePath() const;
    QString clientVersion() const;
    int maxFps() const;
    QString codecOptions() const;
    bool renderEveryFrame() const;

private:
    Config();
    ~Config() override;

    QVariant preference(const QString &key, const QVariant &defaultValue);
    void setPreference(const QString &key, const QVariant &value);
    void removePreference(const QString &key);
    // Reads a folder key; an empty or unset one is fixed to the Documents folder.
    QString folderPreference(const QString &key);
    // A stored integer among the allowed ones (or in [minimum, maximum] when allowed is
    // empty); anything else is the default, with a warning when a value was stored.
    qint64 checkedInteger(const QString &key, qint64 defaultValue, const QList<int> &allowed, qint64 minimum = 0,
                          qint64 maximum = 0);
    bool checkedBool(const QString &key, bool defaultValue);

    QPointer<QSettings> settings;
};

#endif // CONFIG_H
