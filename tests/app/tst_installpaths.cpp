/*
 * Checks how files are located from the folder of the executable: the data folder, the server
 * package and adb. That folder and the environment values are passed in as arguments, so the tests
 * can point the lookups at temporary trees without changing the real environment. The lookups
 * depend on what exists on disk, so their tests create the files and folders first and then call
 * the function.
 */
#include "app/installpaths.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Each case lays out a prefix of its own: <root>/bin for the executable, <root>/share/teskra-view
// for the data folder, and <root>/named for a file that TESKRA_VIEW_SERVER_PATH may name.
class TestInstallPaths : public QObject
{
    Q_OBJECT

private slots:
    void dataDirIsBesideTheBinaryFolder();
    void serverPackageLookup_data();
    void serverPackageLookup();
    void missingServerPackageTextSaysWhereAndWhat_data();
    void missingServerPackageTextSaysWhereAndWhat();
    void installedAdb();

private:
    static void writeFile(const QString &path, bool executable = false);
};

void TestInstallPaths::writeFile(const QString &path, bool executable)
{
    // Missing parent folders are made here, so callers can name a file in a folder that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    if (executable) {
        // The execute bit is added to the bits the file already has; without it the file counts as
        // one that cannot be run.
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
}

void TestInstallPaths::dataDirIsBesideTheBinaryFolder()
{
    QCOMPARE(InstallPaths::dataDir("/opt/teskra/bin"), QString("/opt/teskra/share/teskra-view"));
    // A trailing slash is not a path level of its own: /usr/bin/ still leads up to /usr and not to
    // /usr/bin.
    QCOMPARE(InstallPaths::dataDir("/usr/bin/"), QString("/usr/share/teskra-view"));
    QTemporaryDir root;
    QDir().mkpath(root.path() + "/bin");
    QVERIFY(!InstallPaths::isInstalled(root.path() + "/bin"));
    QDir().mkpath(root.path() + "/share/teskra-view");
    QVERIFY(InstallPaths::isInstalled(root.path() + "/bin"));
}

void TestInstallPaths::serverPackageLookup_data()
{
    // env: "" unset, "file" names <root>/named, "dir" names a folder, "missing" names no file.
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("inData");
    // The columns hold short words instead of paths, because the temporary root is known only once
    // the test runs.
    QTest::addColumn<QString>("expected"); // "named", "beside" or "data"
    QTest::addColumn<bool>("found");

    QTest::newRow("variable wins over both files") << "file" << true << true << "named" << true;
    QTest::newRow("beside the executable before the data folder") << "" << true << true << "beside" << true;
    QTest::newRow("data folder only") << "" << false << true << "data" << true;
    QTest::newRow("variable naming a folder is passed over") << "dir" << false << true << "data" << true;
    QTest::newRow("variable naming no file is passed over") << "missing" << true << false << "beside" << true;
    QTest::newRow("none: the path beside the executable, not found")
        << "missing" << false << false << "beside" << false;
}

void TestInstallPaths::serverPackageLookup()
{
    QFETCH(QString, env);
    QFETCH(bool, beside);
    QFETCH(bool, inData);
    QFETCH(QString, expected);
    QFETCH(bool, found);

    QTemporaryDir root;
    const QString bin = root.path() + "/bin";
    const QString data = root.path() + "/share/teskra-view";
    QDir().mkpath(bin);
    QDir().mkpath(data);
    // The named file and the folder exist in each row, so a row where the variable is empty shows
    // that they are not picked up by themselves.
    writeFile(root.path() + "/named/TeskraViewServer.apk");
    QDir().mkpath(root.path() + "/folder");
    if (beside) {
        writeFile(bin + "/TeskraViewServer.apk");
    }
    if (inData) {
        writeFile(data + "/TeskraViewServer.apk");
    }
    const QMap<QString, QString> envValues{{"", ""},
                                           {"file", root.path() + "/named/TeskraViewServer.apk"},
                                           {"dir", root.path() + "/folder"},
                                           {"missing", root.path() + "/nowhere.apk"}};
    const QMap<QString, QString> paths{{"named", root.path() + "/named/TeskraViewServer.apk"},
                                       {"beside", bin + "/TeskraViewServer.apk"},
                                       {"data", data + "/TeskraViewServer.apk"}};
    const QByteArray envValue = envValues.value(env).toLocal8Bit();

    QCOMPARE(InstallPaths::serverPackage(bin, envValue), paths.value(expected));
    // The path alone does not tell success: in the last row serverPackage() still names a file
    // beside the executable, so serverPackageFound() has to be asked with the same arguments.
    QCOMPARE(InstallPaths::serverPackageFound(bin, envValue), found);
}

void TestInstallPaths::missingServerPackageTextSaysWhereAndWhat_data()
{
    QTest::addColumn<QByteArray>("envValue");
    QTest::addColumn<QString>("variableLine");
    QTest::newRow("variable not set") << QByteArray() << "- TESKRA_VIEW_SERVER_PATH: not set";
    // The tags in the file name must come out unchanged, since the message is compared as plain
    // text.
    QTest::newRow("variable naming no file")
        << QByteArray("/tmp/<b>gone</b>.apk")
        << "- TESKRA_VIEW_SERVER_PATH names \"/tmp/<b>gone</b>.apk\", which is not a file";
}

void TestInstallPaths::missingServerPackageTextSaysWhereAndWhat()
{
    QFETCH(QByteArray, envValue);
    QFETCH(QString, variableLine);
    // Split into a list, the text is searched by whole lines: contains() on the list needs an
    // exact match, while on a single line it looks for a part.
    const QStringList lines = InstallPaths::missingServerPackageText("/opt/tv/bin", envValue).split('\n');
    QVERIFY(lines.first().contains("TeskraViewServer.apk was not found"));
    QVERIFY(lines.contains(variableLine));
    QVERIFY(lines.contains("- /opt/tv/bin/TeskraViewServer.apk"));
    QVERIFY(lines.contains("- /opt/tv/share/teskra-view/TeskraViewServer.apk"));
    QVERIFY(lines.last().startsWith("Install TeskraViewServer.apk"));
    QVERIFY(lines.last().contains("into /opt/tv/share/teskra-view"));
}

void TestInstallPaths::installedAdb()
{
    QTemporaryDir root;
    const QString bin = root.path() + "/bin";
    QDir().mkpath(bin);
    writeFile(root.path() + "/tools/adb", true);
    writeFile(root.path() + "/plain/adb", false);
    // The first entry does not exist, so the search must go on to the second one to find adb.
    const QByteArray toolsPath = (root.path() + "/empty:" + root.path() + "/tools").toLocal8Bit();
    // The expected fallback depends on the machine: /usr/bin/adb where that can be run, otherwise
    // an empty string.
    const QString debianAdb = QFileInfo("/usr/bin/adb").isExecutable() ? QString("/usr/bin/adb") : QString();

    // A build folder (no data folder beside bin/) keeps its own platform-tools rule.
    QCOMPARE(InstallPaths::installedAdb(bin, toolsPath), QString());

    QDir().mkpath(root.path() + "/share/teskra-view");
    QCOMPARE(InstallPaths::installedAdb(bin, toolsPath), root.path() + "/tools/adb");
    // A file named adb that cannot be run is passed over.
    QCOMPARE(InstallPaths::installedAdb(bin, (root.path() + "/plain").toLocal8Bit()), debianAdb);
    QCOMPARE(InstallPaths::installedAdb(bin, QByteArray()), debianAdb);
}

TESKRA_TEST_MAIN(TestInstallPaths)
#include "tst_installpaths.moc"
