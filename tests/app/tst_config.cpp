#include "app/config.h"
#include "common/testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace {
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg) {
        warnings << message;
    }
}
} // namespace

class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void freshStoreDefaults();
    void folderReadStoresDocumentsFallback_data();
    void folderReadStoresDocumentsFallback();
    void emptyFolderFallsBackAgain();
    void updateKeysAreRemovedWhenCleared();
    void topLevelAndGroupedKeysCoexist();
    void captureFilePathNames_data();
    void captureFilePathNames();
    void wrongTypeConvertsQuietly();
    void mirroringChoicesFromTheStore_data();
    void mirroringChoicesFromTheStore();
    void mirroringChoicesRoundTrip();

private:
    QSettings store() const { return QSettings("Teskra", "Teskra View"); }
};

void TestConfig::init()
{
    QSettings settings("Teskra", "Teskra View");
    settings.clear();
    settings.sync();
    Config::instance(); // the store is shared; both objects see the cleared file
}

// No key has been written when this runs, so each getter must supply its own default. QCOMPARE
// treats a null and an empty string as equal, so updateFile() may return either.
void TestConfig::freshStoreDefaults()
{
    Config &config = Config::instance();
    QCOMPARE(config.keyboardLayout(), 0);
    QCOMPARE(config.logLevel(), QString("info"));
    QCOMPARE(config.pushFilePath(), QString("/sdcard/"));
    QCOMPARE(config.updateFile(), QString());
    QCOMPARE(config.updating(), false);
    QCOMPARE(config.useSystemAdb(), false);
    QCOMPARE(config.appTitle(), QString("Teskra View"));
    QCOMPARE(config.devicePackagePath(), QString("/data/local/tmp/TeskraViewServer.apk"));
    QCOMPARE(config.clientVersion(), QString("1.17"));
    QCOMPARE(config.maxFps(), 60);
    QCOMPARE(config.codecOptions(), QString("-"));
    QCOMPARE(config.renderEveryFrame(), false);
}

void TestConfig::folderReadStoresDocumentsFallback_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("key");
    QTest::newRow("record") << true << "Preferences/RecordPath";
    QTest::newRow("screenshot") << false << "Preferences/ScreenshotPath";
}

void TestConfig::folderReadStoresDocumentsFallback()
{
    QFETCH(bool, video);
    QFETCH(QString, key);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(documents.startsWith(QDir::homePath())); // the temporary home, never the user's

    // This check has to come before the getter is called, because reading the folder is what
    // writes the key.
    QVERIFY(!store().contains(key));
    Config &config = Config::instance();
    QCOMPARE(video ? config.recordPath() : config.screenshotPath(), documents);
    // The fallback was written and synchronised: a fresh reader of the file sees it.
    QCOMPARE(store().value(key).toString(), documents);
}

void TestConfig::emptyFolderFallsBackAgain()
{
    Config &config = Config::instance();
    config.setRecordPath("/somewhere/else");
    QCOMPARE(config.recordPath(), QString("/somewhere/else"));
    // Setting an empty path counts as having none: the getter then gives the same folder as for a
    // missing key.
    config.setRecordPath("");
    QCOMPARE(config.recordPath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void TestConfig::updateKeysAreRemovedWhenCleared()
{
    Config &config = Config::instance();
    // Both keys are given real values first, so that the later check shows a removal and not just
    // keys that were never written.
    config.setUpdating(true);
    config.setUpdateFile("/tmp/installer.run");
    QCOMPARE(config.updating(), true);
    QCOMPARE(config.updateFile(), QString("/tmp/installer.run"));

    config.setUpdating(false);
    config.setUpdateFile("");
    QCOMPARE(config.updating(), false);
    QCOMPARE(config.updateFile(), QString());
    QSettings check("Teskra", "Teskra View");
    check.beginGroup("Preferences");
    // Both keys are gone, not stored as false or empty.
    QVERIFY(!check.childKeys().contains("UPDATING"));
    QVERIFY(!check.childKeys().contains("UPDATE_FILE"));
}

void TestConfig::topLevelAndGroupedKeysCoexist()
{
    Config &config = Config::instance();
    {
        // Built without names, QSettings takes organisation and application from QCoreApplication.
        // RecordPath is written here at the top level and below in the Preferences group: the same
        // last word, but two separate keys.
        QSettings topLevel;
        topLevel.setValue("staging", "beta.json");
        topLevel.setValue("RecordPath", "/top/level");
    }
    config.setRecordPath("/grouped");
    QCOMPARE(config.recordPath(), QString("/grouped"));
    QSettings topLevel;
    QCOMPARE(topLevel.value("staging").toString(), QString("beta.json"));
    QCOMPARE(topLevel.value("RecordPath").toString(), QString("/top/level"));
}

void TestConfig::captureFilePathNames_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("prefix"); // the name up to the time stamp
    QTest::addColumn<QString>("suffix");
    QTest::newRow("recording") << true << "Demo Unit"
                               << "TeskraView_Demo_Unit"
                               << ".mp4";
    QTest::newRow("screenshot") << false << "Demo Unit"
                                << "TeskraView_Demo_Unit"
                                << ".png";
    QTest::newRow("no unit name") << false << ""
                                  << "TeskraView"
                                  << ".png";
    // The leading dots and slashes leave nothing behind, and the slash between the words becomes
    // an underscore, so the unit name cannot add a folder level to the path.
    QTest::newRow("separators and dots") << false << "../../etc/passwd"
                                         << "TeskraView_etc_passwd"
                                         << ".png";
    // Each run of replaced characters gives one underscore: the newline, tab, escape and bracket
    // before 31m become a single one, while the angle bracket at the very start gives none.
    QTest::newRow("markup, control and non-ASCII") << true << "<h1>Gl\u00e4ser\n\t\x1b[31m"
                                                   << "TeskraView_h1_Gl_ser_31m"
                                                   << ".mp4";
    // When no character of the name survives, its part is left out together with its underscore,
    // just as for an empty name.
    QTest::newRow("nothing safe left") << false << "***"
                                       << "TeskraView"
                                       << ".png";
    QTest::newRow("long name cut") << false << QString(60, 'a') << "TeskraView_" + QString(40, 'a') << ".png";
}

void TestConfig::captureFilePathNames()
{
    QFETCH(bool, video);
    QFETCH(QString, unit);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    Config &config = Config::instance();
    const QString folder = QDir::homePath() + "/captures";
    QVERIFY(QDir().mkpath(folder));
    if (video) {
        config.setRecordPath(folder);
    } else {
        config.setScreenshotPath(folder);
    }
    const QDateTime before = QDateTime::currentDateTime();
    const QString path = config.captureFilePath(video, unit);
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), folder);
    const QRegularExpression pattern("^" + QRegularExpression::escape(prefix) + "_(\\d{8})_(\\d{6})" +
                                     QRegularExpression::escape(suffix) + "$");
    const QRegularExpressionMatch match = pattern.match(info.fileName());
    QVERIFY2(match.hasMatch(), qPrintable(info.fileName()));
    QVERIFY(!info.fileName().contains(' '));
    const QDateTime stamp = QDateTime::fromString(match.captured(1) + match.captured(2), "yyyyMMddhhmmss");
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(before)) < 5);

    // A second recording named within the same second, before the first one's file is
    // written (several units begun at once), gets a name of its own.
    if (video) {
        const QString next = config.captureFilePath(video, unit);
        QVERIFY2(next != path, qPrintable(next));
    }
    // A second capture within the same second does not overwrite the first.
    QFile first(path);
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.close();
    const QString second = config.captureFilePath(video, unit);
    QVERIFY2(second != path, qPrintable(second));
    QVERIFY(second.endsWith(suffix));
    QDir(folder).removeRecursively();
}

void TestConfig::wrongTypeConvertsQuietly()
{
    {
        QSettings settings("Teskra", "Teskra View");
        // The text gives no integer, so the result is 0, the same as with no key at all. The text
        // true below does convert to a bool.
        settings.setValue("Preferences/KeyboardLayout", "not a number");
        settings.setValue("Preferences/UPDATING", "true");
    }
    Config &config = Config::instance();
    QCOMPARE(config.keyboardLayout(), 0);
    QCOMPARE(config.updating(), true);
}

void TestConfig::mirroringChoicesFromTheStore_data()
{
    QTest::addColumn<QVariantMap>("stored"); // keys of the "Preferences" group
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<uint>("bitRate");
    QTest::addColumn<int>("maxFps");
    QTest::addColumn<QString>("switches"); // those on: "touches", "screenOff", "render"
    QTest::addColumn<QStringList>("warnings");

    const auto invalid = [](const char *key, const char *value) {
        return QString("Settings: the stored %1 \"%2\" is not valid; the default is used").arg(key, value);
    };
    QTest::newRow("nothing stored") << QVariantMap() << 1080 << 0u << 60 << "" << QStringList();
    QTest::newRow("every option chosen")
        << QVariantMap{{"MaxSize", 0},        {"BitRate", "16000000"},   {"MaxFps", 30},
                       {"ShowTouches", true}, {"ScreenOffOnStart", "1"}, {"RenderEveryFrame", "true"}}
        << 0 << 16000000u << 30 << "touches screenOff render" << QStringList();
    QTest::newRow("outside the choices") << QVariantMap{{"MaxSize", 999},
                                                        {"BitRate", 64000000},
                                                        {"MaxFps", 45},
                                                        {"ScreenOffOnStart", "maybe"}}
                                         << 1080 << 0u << 60 << ""
                                         << QStringList{invalid("MaxSize", "999"), invalid("BitRate", "64000000"),
                                                        invalid("MaxFps", "45"), invalid("ScreenOffOnStart", "maybe")};
    QTest::newRow("words, units and fractions")
        << QVariantMap{{"MaxSize", "big"}, {"BitRate", "8M"}, {"MaxFps", "30.5"}, {"RenderEveryFrame", 2}} << 1080 << 0u
        << 60 << ""
        << QStringList{invalid("MaxSize", "big"), invalid("BitRate", "8M"), invalid("MaxFps", "30.5"),
                       invalid("RenderEveryFrame", "2")};
}

void TestConfig::mirroringChoicesFromTheStore()
{
    QFETCH(QVariantMap, stored);
    QFETCH(int, maxSize);
    QFETCH(uint, bitRate);
    QFETCH(int, maxFps);
    QFETCH(QString, switches);
    QFETCH(QStringList, warnings);
    QSettings settings = store();
    settings.beginGroup("Preferences");
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    settings.sync();

    ::warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const MirroringOptions options = Config::instance().mirroringOptions();
    qInstallMessageHandler(previous);
    QCOMPARE(::warnings, warnings);
    QCOMPARE(options.maxSize, maxSize);
    QCOMPARE(options.bitRate, bitRate);
    QCOMPARE(options.maxFps, maxFps);
    QCOMPARE(options.showTouches, switches.contains("touches"));
    QCOMPARE(options.screenOffOnStart, switches.contains("screenOff"));
    QCOMPARE(options.renderEveryFrame, switches.contains("render"));
}

void TestConfig::mirroringChoicesRoundTrip()
{
    Config &config = Config::instance();
    MirroringOptions chosen;
    chosen.maxSize = 480;
    chosen.bitRate = 2500000;
    chosen.maxFps = 15;
    chosen.showTouches = chosen.screenOffOnStart = chosen.renderEveryFrame = true;
    config.storeMirroringOptions(chosen, MirroringOptions());
    QCOMPARE(config.mirroringOptions(), chosen);

    // Back to "not chosen": the bit rate's key goes, and only that key is written.
    MirroringOptions plain = chosen;
    plain.bitRate = 0;
    QSettings settings = store();
    settings.setValue("Preferences/MaxSize", 720); // a change elsewhere that must stay
    settings.sync();
    config.storeMirroringOptions(plain, chosen);
    settings.sync();
    QVERIFY(!settings.contains("Preferences/BitRate"));
    QCOMPARE(settings.value("Preferences/MaxSize").toInt(), 720);
    QCOMPARE(config.mirroringOptions().bitRate, 0u);
}

TESKRA_TEST_MAIN(TestConfig)
#include "tst_config.moc"
