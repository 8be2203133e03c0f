/*
 * Reads and writes the user's settings and names new capture files. Nearly all access goes through
 * three small helpers that open the "Preferences" group, touch one key and close the group again,
 * so the store is back at its root between calls. The mirroring options are driven by the table in
 * MirroringOptions: each entry brings its key, its default and its check, and reading and storing
 * loop over that table. Values are read from the settings object at each call, not kept in
 * members. Capture paths combine a chosen folder, the unit's name and the current second, and also
 * avoid recording paths that were just handed out.
 */
#include "config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

namespace {
const char *const group = "Preferences";

void warnInvalid(const QString &key, const QVariant &value)
{
    // Both texts go into one arg() call, so a "%2" inside a key or a stored value is not taken for
    // a placeholder.
    qWarning().noquote()
        << QString("Settings: the stored %1 \"%2\" is not valid; the default is used").arg(key, value.toString());
}

// Slashes would open subgroups of the store: a serial is kept as one key.
QString keyMapKey(const QString &serial)
{
    return "KeyMaps/" + QString::fromLatin1(QUrl::toPercentEncoding(serial));
}
}

Config &Config::instance()
{
    // Function-local static: created once, thread-safely, destroyed at process exit.
    static Config config;
    return config;
}

Config::Config()
    : settings(new QSettings(QSettings::NativeFormat, QSettings::UserScope, "Teskra", "Teskra View"))
{
    // Matters where the native format is an INI-style text file; without it, characters outside
    // Latin-1 would be written as escapes. It must be set before the first value is read or
    // written.
    settings->setIniCodec("UTF-8");
}

Config::~Config()
{
    delete settings.data();
}

// The default is returned only when the key is absent. A stored empty string counts as a value and
// comes back empty.
QVariant Config::preference(const QString &key, const QVariant &defaultValue)
{
    // Groups nest, so each beginGroup needs its endGroup on every path; a group left open would
    // send all later keys into a subgroup.
    settings->beginGroup(group);
    QVariant value = settings->value(key, defaultValue);
    settings->endGroup();
    return value;
}

void Config::setPreference(const QString &key, const QVariant &value)
{
    settings->beginGroup(group);
    settings->setValue(key, value);
    settings->endGroup();
}

void Config::removePreference(const QString &key)
{
    settings->beginGroup(group);
    settings->remove(key);
    settings->endGroup();
}

QString Config::folderPreference(const QString &key)
{
    // The store is used directly here because the group stays open: calling setPreference() inside
    // it would write to Preferences/Preferences.
    settings->beginGroup(group);
    QString folder = settings->value(key, QString()).toString();
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Writing the folder down fixes it, so a later move of the Documents location does not
        // change where captures go. The folder itself is not created here.
        settings->setValue(key, folder);
    }
    settings->endGroup();
    // Writes pending changes out now instead of at some later turn of the event loop.
    settings->sync();
    return folder;
}

int Config::keyboardLayout()
{
    return preference("KeyboardLayout", 0).toInt();
}
void Config::setKeyboardLayout(int layout)
{
    setPreference("KeyboardLayout", layout);
}
bool Config::mouseButtonsAsTouches()
{
    return preference("MouseButtonsAsTouches", true).toBool();
}
void Config::setMouseButtonsAsTouches(bool asTouches)
{
    // Stored before the signal, so a receiver that reads the preference gets the new value.
    setPreference("MouseButtonsAsTouches", asTouches);
    emit mouseButtonsAsTouchesChanged(asTouches);
}
QString Config::logLevel()
{
    return preference("LogLevel", "info").toString();
}
QString Config::pushFilePath()
{
    return preference("PushFilePath", "/sdcard/").toString();
}
QString Config::recordPath()
{
    return folderPreference("RecordPath");
}
void Config::setRecordPath(const QString &path)
{
    setPreference("RecordPath", path);
}
QString Config::screenshotPath()
{
    return folderPreference("ScreenshotPath");
}
void Config::setScreenshotPath(const QString &path)
{
    setPreference("ScreenshotPath", path);
}
QString Config::updateFile()
{
    return preference("UPDATE_FILE", QString()).toString();
}

void Config::setUpdateFile(const QString &path)
{
    // An empty path removes the key, and updateFile() then gives its empty default.
    if (path.isEmpty()) {
        removePreference("UPDATE_FILE");
    } else {
        setPreference("UPDATE_FILE", path);
    }
}

bool Config::updating()
{
    // The default is a string, and QVariant turns "false", "0" and the empty string into false. An
    // absent key therefore means that no update is under way.
    return preference("UPDATING", "false").toBool();
}

void Config::setUpdating(bool updating)
{
    if (updating) {
        setPreference("UPDATING", true);
    } else {
        removePreference("UPDATING");
    }
}

QString Config::updatePublisher()
{
    return preference("UpdatePublisher", "Teskra").toString();
}
void Config::setUpdatePublisher(const QString &publisher)
{
    setPreference("UpdatePublisher", publisher);
}
QString Config::updateTrustStore()
{
    return preference("UpdateTrustStore", QString()).toString();
}
void Config::setUpdateTrustStore(const QString &path)
{
    setPreference("UpdateTrustStore", path);
}

bool Config::useSystemAdb()
{
    return preference("UseSystemAdb", false).toBool();
}
void Config::setUseSystemAdb(bool use)
{
    setPreference("UseSystemAdb", use);
}

// Returns a number for switches as well, 1 for on and 0 for off, so that mirroringOptions() can
// pass every option through the same setter.
qint64 Config::checkedOption(const MirroringOptions::Option &option)
{
    // An option that defaults per link reads as "not chosen" until a valid value is stored.
    const qint64 defaultValue = option.networkDefault > 0 ? 0 : option.defaultValue;
    // An invalid QVariant as the default tells an absent key, which gives no warning, from a
    // stored value that fails its check.
    const QVariant value = preference(option.settingsKey, QVariant());
    if (!value.isValid()) {
        return defaultValue;
    }
    // Values may come back from the store as text or as their own type, and a text file can be
    // edited by hand. Both are compared as trimmed lower-case text, so " TRUE " and a stored bool
    // true read as 1.
    const QString text = value.toString().trimmed().toLower();
    bool ok = false;
    qint64 number = 0;
    if (option.isSwitch) {
        ok = text == "true" || text == "1" || text == "false" || text == "0";
        number = text == "true" || text == "1";
    } else {
        // toLongLong refuses trailing characters: "30fps" fails, gives a warning and reads as the
        // default. A number that parses must also be one of the option's choices.
        number = text.toLongLong(&ok);
        ok = ok && option.isChoice(number);
    }
    if (!ok) {
        warnInvalid(option.settingsKey, value);
        return defaultValue;
    }
    return number;
}

MirroringOptions Config::mirroringOptions()
{
    MirroringOptions options;
    for (const MirroringOptions::Option &option : MirroringOptions::options()) {
        option.set(options, checkedOption(option));
    }
    return options;
}

void Config::storeMirroringOptions(const MirroringOptions &options, const MirroringOptions &before)
{
    for (const MirroringOptions::Option &option : MirroringOptions::options()) {
        const qint64 value = option.get(options);
        // Skipping equal values keeps defaults out of the store and leaves alone a key that was
        // changed elsewhere during the editing. It also means that an invalid stored value stays
        // until its option is changed.
        if (value == option.get(before)) {
            continue;
        }
        if (option.networkDefault > 0 && value == 0) {
            // Without its key the option reads as 0 again, so the choice per link stays in force.
            removePreference(option.settingsKey);
        } else if (option.isSwitch) {
            setPreference(option.settingsKey, value != 0);
        } else {
            setPreference(option.settingsKey, value);
        }
    }
}

QString Config::keyMapFile(const QString &serial)
{
    return preference(keyMapKey(serial), QString()).toString();
}

void Config::setKeyMapFile(const QString &serial, const QString &path)
{
    if (path.isEmpty()) {
        removePreference(keyMapKey(serial));
    } else {
        setPreference(keyMapKey(serial), path);
    }
}

QString Config::fileNamePart(const QString &name)
{
    QString part;
    for (const QChar c : name) {
        // The limit to ASCII comes first because isLetterOrNumber also accepts letters such as é.
        // An underscore is not in the kept set and goes through the branch below, which is how
        // runs collapse: "Ana's  Glasses #2" becomes "Ana_s_Glasses_2".
        const bool safe = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (safe) {
            part += c;
        } else if (!part.endsWith(QLatin1Char('_'))) {
            part += QLatin1Char('_');
        }
    }
    // Cut before the ends are trimmed, because the cut itself can leave a "_" or "." at the end.
    // The result can thus be shorter than 40 characters.
    part = part.left(40);
    // No hidden files, no ".." and no separators at the ends.
    while (!part.isEmpty() && (part.startsWith(QLatin1Char('.')) || part.startsWith(QLatin1Char('_')))) {
        part.remove(0, 1);
    }
    while (!part.isEmpty() && (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char('_')))) {
        part.chop(1);
    }
    return part;
}

QString Config::captureFilePath(bool video, const QString &unitName)
{
    const QDir folder(video ? recordPath() : screenshotPath());
    const QString unit = fileNamePart(unitName);
    // Taken once, so that the name and the check of the handed-out paths below use the same
    // second.
    const QString second = QDateTime::currentDateTime().toString("_yyyyMMdd_hhmmss");
    const QString stem = QStringLiteral("TeskraView") + (unit.isEmpty() ? QString() : QLatin1Char('_') + unit) + second;
    const QString suffix = video ? QStringLiteral(".mp4") : QStringLiteral(".png");
    // Two captures within the same second must not overwrite each other, also when the
    // first one's file is not written yet (recordings of several units begun at once): the
    // recording paths handed out within this second count as taken. A screenshot is written
    // before the next one is named.
    static QString handedOutSecond;
    static QSet<QString> handedOut;
    // Paths of an earlier second can be dropped, since their names carry another time. This keeps
    // the set small.
    if (second != handedOutSecond) {
        handedOutSecond = second;
        handedOut.clear();
    }
    QString path = folder.absoluteFilePath(stem + suffix);
    // For a second recording of the same unit within one second, the plain name is taken and n = 2
    // gives the name ending in "_2.mp4".
    for (int n = 2; QFileInfo::exists(path) || handedOut.contains(path); ++n) {
        path = folder.absoluteFilePath(stem + QLatin1Char('_') + QString::number(n) + suffix);
    }
    if (video) {
        handedOut.insert(path);
    }
    return path;
}

QString Config::appTitle() const
{
    return QStringLiteral("Teskra View");
}
QString Config::devicePackagePath() const
{
    return QStringLiteral("/data/local/tmp/TeskraViewServer.apk");
}
QString Config::clientVersion() const
{
    return QStringLiteral("1.17");
}
int Config::maxFps() const
{
    return 60;
}
QString Config::codecOptions() const
{
    return QStringLiteral("-");
}
bool Config::renderEveryFrame() const
{
    return false;
}
