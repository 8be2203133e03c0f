#ifndef CONFIG_H
#define CONFIG_H

#include "app/mirroringoptions.h"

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
    // The stored mirroring choices. A stored value outside its choices reads as the
    // default, with a warning naming the key; an unset bit rate reads as 0, not chosen.
    MirroringOptions mirroringOptions();
    // Writes the values that differ from `before` (the ones read when editing began); a
    // value of 0 that stands for "not chosen" removes its key.
    void storeMirroringOptions(const MirroringOptions &options, const MirroringOptions &before);

    // The key-map file chosen for a unit (by serial), or empty for normal input.
    QString keyMapFile(const QString &serial);
    void setKeyMapFile(const QString &serial, const QString &path);

    QString appTitle() const;
    QString devicePackagePath() const;
    QString clientVersion() const;
    int maxFps() const;
    QString codecOptions() const;
    bool renderEveryFrame() const;

signals:
    // Every setMouseButtonsAsTouches, with the value it stored (also an unchanged one): the
    // input conversions keep the preference instead of reading the store for every event.
    void mouseButtonsAsTouchesChanged(bool asTouches);

private:
    Config();
    ~Config() override;

    QVariant preference(const QString &key, const QVariant &defaultValue);
    void setPreference(const QString &key, const QVariant &value);
    void removePreference(const QString &key);
    // Reads a folder key; an empty or unset one is fixed to the Documents folder.
    QString folderPreference(const QString &key);
    // A stored option among its choices; anything else is its default, with a warning when
    // a value was stored.
    qint64 checkedOption(const MirroringOptions::Option &option);

    QPointer<QSettings> settings;
};

#endif // CONFIG_H
