#include "config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

namespace {
const char *const group = "Preferences";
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
    settings->setIniCodec("UTF-8");
}

Config::~Config()
{
    delete settings.data();
}

QVariant Config::preference(const QString &key, const QVariant &defaultValue)
{
    settings->beginGroup(group);
    const QVariant value = settings->value(key, defaultValue);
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
    settings->beginGroup(group);
    QString folder = settings->value(key, QString()).toString();
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        settings->setValue(key, folder);
    }
    settings->endGroup();
    settings->sync();
    return folder;
}

int Config::keyboardLayout() { return preference("KeyboardLayout", 0).toInt(); }
void Config::setKeyboardLayout(int layout) { setPreference("KeyboardLayout", layout); }
bool Config::mouseButtonsAsTouches() { return preference("MouseButtonsAsTouches", true).toBool(); }
void Config::setMouseButtonsAsTouches(bool asTouches) { setPreference("MouseButtonsAsTouches", asTouches); }
QString Config::logLevel() { return preference("LogLevel", "info").toString(); }
QString Config::pushFilePath() { return preference("PushFilePath", "/sdcard/").toString(); }
QString Config::recordPath() { return folderPreference("RecordPath"); }
void Config::setRecordPath(const QString &path) { setPreference("RecordPath", path); }
QString Config::screenshotPath() { return folderPreference("ScreenshotPath"); }
void Config::setScreenshotPath(const QString &path) { setPreference("ScreenshotPath", path); }
QString Config::updateFile() { return preference("UPDATE_FILE", QString()).toString(); }

void Config::setUpdateFile(const QString &path)
{
    if (path.isEmpty()) {
        removePreference("UPDATE_FILE");
    } else {
        setPreference("UPDATE_FILE", path);
    }
}

bool Config::updating() { return preference("UPDATING", "false").toBool(); }

void Config::setUpdating(bool updating)
{
    if (updating) {
        setPreference("UPDATING", true);
    } else {
        removePreference("UPDATING");
    }
}

QString Config::updatePublisher() { return preference("UpdatePublisher", "Teskra").toString(); }
void Config::setUpdatePublisher(const QString &publisher) { setPreference("UpdatePublisher", publisher); }
QString Config::updateTrustStore() { return preference("UpdateTrustStore", QString()).toString(); }
void Config::setUpdateTrustStore(const QString &path) { setPreference("UpdateTrustStore", path); }

bool Config::useSystemAdb() { return preference("UseSystemAdb", false).toBool(); }
void Config::setUseSystemAdb(bool use) { setPreference("UseSystemAdb", use); }

QString Config::captureFilePath(bool video)
{
    const QString folder = video ? recordPath() : screenshotPath();
    const QString name = QCoreApplication::applicationName()
            + QDateTime::currentDateTime().toString("_yyyyMMdd_hhmmss_zzz")
            + (video ? ".mp4" : ".jpg");
    return QDir(folder).absoluteFilePath(name);
}

QString Config::appTitle() const { return QStringLiteral("Teskra View"); }
QString Config::devicePackagePath() const { return QStringLiteral("/data/local/tmp/TeskraViewServer.apk"); }
QString Config::clientVersion() const { return QStringLiteral("1.17"); }
int Config::maxFps() const { return 60; }
QString Config::codecOptions() const { return QStringLiteral("-"); }
bool Config::renderEveryFrame() const { return false; }
