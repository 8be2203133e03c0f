/*
 * Checks where the program looks for its data folder, the user's folder, the server package and an
 * installed adb. Most cases are pure path arithmetic on made-up paths; the lookup cases build a
 * real folder tree in a temporary directory, because there the answer depends on which files
 * exist. The user's folder is found through HOME and XDG_DATA_HOME, which belong to the whole
 * process, so cases overwrite them freely and rely on the values saved at the start being put back
 * after each run.
 */
#include "app/installpaths.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Each case lays out a prefix of its own: <root>/bin for the executable, <root>/share/teskra-view
// for the data folder, <root>/named for a file that TESKRA_VIEW_SERVER_PATH may name, <root>/xdg
// for XDG_DATA_HOME and <root>/local for the local administrator's folder.
class TestInstallPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void dataDirIsBesideTheBinaryFolder();
    void userDataDir_data();
    void userDataDir();
    void serverPackageLookup_data();
    void serverPackageLookup();
    void missingServerPackageTextSaysWhereAndWhat_data();
    void missingServerPackageTextSaysWhereAndWhat();
    void foldersNamedTwiceAreSearchedOnce();
    void installedAdb();

private:
    // Not a slot, so Qt Test doesn't run it as a case of its own.
    static void writeFile(const QString &path, bool executable = false);

    // Values held before the first case; cleanup() writes them back.
    QByteArray home;
    QByteArray dataHome;
};

// Qt Test calls this once, ahead of the first case, so the values saved are not yet touched by any
// qputenv() below.
void TestInstallPaths::initTestCase()
{
    home = qgetenv("HOME");
    dataHome = qgetenv("XDG_DATA_HOME");
}

// Runs after every case and every data row, also when a check failed and the case returned early.
// That is why no case restores the environment itself.
void TestInstallPaths::cleanup()
{
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", dataHome);
}

// Makes the missing parent folders first, since opening a file for writing doesn't create them.
// The content is a single byte: the lookups are tested on paths and permissions, not on what a
// file holds.
void TestInstallPaths::writeFile(const QString &path, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    if (executable) {
        // Adds the owner's run permission to those the new file already has. Without this step the
        // file is not executable, which installedAdb() relies on for its plain/adb.
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
}

void TestInstallPaths::dataDirIsBesideTheBinaryFolder()
{
    // The last folder is replaced, not extended: /opt/teskra/bin gives /opt/teskra, then
    // share/teskra-view. A slash at the end, as in the next line, must not change the result.
    QCOMPARE(InstallPaths::dataDir("/opt/teskra/bin"), QString("/opt/teskra/share/teskra-view"));
    QCOMPARE(InstallPaths::dataDir("/usr/bin/"), QString("/usr/share/teskra-view"));
    QTemporaryDir root;
    QDir().mkpath(root.path() + "/bin");
    // The same bin folder is asked about twice; only the data folder made in between turns the
    // answer to true, and it may be empty.
    QVERIFY(!InstallPaths::isInstalled(root.path() + "/bin"));
    QDir().mkpath(root.path() + "/share/teskra-view");
    QVERIFY(InstallPaths::isInstalled(root.path() + "/bin"));
}

void TestInstallPaths::userDataDir_data()
{
    QTest::addColumn<QByteArray>("dataHomeValue");
    QTest::addColumn<QString>("expected");
    // The slash at the end of the value must not show up doubled in the result.
    QTest::newRow("XDG_DATA_HOME set") << QByteArray("/srv/u/data/") << "/srv/u/data/teskra-view";
    QTest::newRow("XDG_DATA_HOME empty") << QByteArray() << "/srv/home/.local/share/teskra-view";
    QTest::newRow("XDG_DATA_HOME relative is ignored") << QByteArray("data") << "/srv/home/.local/share/teskra-view";
}

void TestInstallPaths::userDataDir()
{
    QFETCH(QByteArray, dataHomeValue);
    QFETCH(QString, expected);
    qputenv("HOME", "/srv/home");
    qputenv("XDG_DATA_HOME", dataHomeValue);
    QCOMPARE(InstallPaths::userDataDir(), expected);
}

void TestInstallPaths::serverPackageLookup_data()
{
    // env: "" unset, "file" names <root>/named, "dir" names a folder, "missing" names no file.
    // The places that hold a package, in the order searched after the variable's file.
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("inUser");
    QTest::addColumn<bool>("inLocal");
    QTest::addColumn<bool>("inData");
    QTest::addColumn<QString>("expected"); // "named", "beside", "user", "local" or "data"
    QTest::addColumn<bool>("found");

    // Rows that fill several places prove the order, as each drops the winner of the one before:
    // named, beside, user, local, data. Rows with a single place prove that each is searched at
    // all.
    QTest::newRow("variable wins over every file") << "file" << true << true << true << true << "named" << true;
    QTest::newRow("beside the executable before the folders") << "" << true << true << true << true << "beside" << true;
    QTest::newRow("user's folder before the local and data folders")
        << "" << false << true << true << true << "user" << true;
    QTest::newRow("local folder before the data folder") << "" << false << false << true << true << "local" << true;
    QTest::newRow("user's folder only") << "" << false << true << false << false << "user" << true;
    QTest::newRow("data folder only") << "" << false << false << false << true << "data" << true;
    QTest::newRow("variable naming a folder is passed over")
        << "dir" << false << false << false << true << "data" << true;
    QTest::newRow("variable naming no file is passed over")
        << "missing" << true << false << false << false << "beside" << true;
    QTest::newRow("variable naming no file, user's folder")
        << "missing" << false << true << false << false << "user" << true;
    // Even with nothing found a path is returned, so "expected" is still "beside" and only "found"
    // tells this row from a success.
    QTest::newRow("none: the path beside the executable, not found")
        << "missing" << false << false << false << false << "beside" << false;
}

void TestInstallPaths::serverPackageLookup()
{
    QFETCH(QString, env);
    QFETCH(bool, beside);
    QFETCH(bool, inUser);
    QFETCH(bool, inLocal);
    QFETCH(bool, inData);
    QFETCH(QString, expected);
    QFETCH(bool, found);

    QTemporaryDir root;
    const QString bin = root.path() + "/bin";
    const QString data = root.path() + "/share/teskra-view";
    const QString user = root.path() + "/xdg/teskra-view";
    const QString local = root.path() + "/local";
    QDir().mkpath(bin);
    QDir().mkpath(data);
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/xdg"));
    // Written in every row, so rows with another "env" also show that this file is not picked up
    // unless the variable names it.
    writeFile(root.path() + "/named/TeskraViewServer.apk");
    // A real but empty folder: the "dir" row is passed over for being no file, not for being
    // absent.
    QDir().mkpath(root.path() + "/folder");
    if (beside) {
        writeFile(bin + "/TeskraViewServer.apk");
    }
    if (inUser) {
        writeFile(user + "/TeskraViewServer.apk");
    }
    if (inLocal) {
        writeFile(local + "/TeskraViewServer.apk");
    }
    if (inData) {
        writeFile(data + "/TeskraViewServer.apk");
    }
    // The rows use short words because the temporary root differs on each run; these two maps turn
    // them into full paths.
    const QMap<QString, QString> envValues{{"", ""},
                                           {"file", root.path() + "/named/TeskraViewServer.apk"},
                                           {"dir", root.path() + "/folder"},
                                           {"missing", root.path() + "/nowhere.apk"}};
    const QMap<QString, QString> paths{{"named", root.path() + "/named/TeskraViewServer.apk"},
                                       {"beside", bin + "/TeskraViewServer.apk"},
                                       {"user", user + "/TeskraViewServer.apk"},
                                       {"local", local + "/TeskraViewServer.apk"},
                                       {"data", data + "/TeskraViewServer.apk"}};
    const QByteArray envValue = envValues.value(env).toLocal8Bit();

    // Both calls are needed: the path alone can't tell a package beside the executable from the
    // fallback when there is none.
    QCOMPARE(InstallPaths::serverPackage(bin, envValue, local), paths.value(expected));
    QCOMPARE(InstallPaths::serverPackageFound(bin, envValue, local), found);
}

void TestInstallPaths::missingServerPackageTextSaysWhereAndWhat_data()
{
    QTest::addColumn<QByteArray>("envValue");
    QTest::addColumn<QString>("variableLine");
    QTest::newRow("variable not set") << QByteArray() << "- TESKRA_VIEW_SERVER_PATH: not set";
    // The tags in the name must come out unchanged, neither escaped nor dropped.
    QTest::newRow("variable naming no file")
        << QByteArray("/tmp/<b>gone</b>.apk")
        << "- TESKRA_VIEW_SERVER_PATH names \"/tmp/<b>gone</b>.apk\", which is not a file";
}

void TestInstallPaths::missingServerPackageTextSaysWhereAndWhat()
{
    QFETCH(QByteArray, envValue);
    QFETCH(QString, variableLine);
    qputenv("XDG_DATA_HOME", "/home/u/.local/share");
    const QStringList lines = InstallPaths::missingServerPackageText("/opt/tv/bin", envValue).split('\n');
    QVERIFY(lines.first().contains("TeskraViewServer.apk was not found"));
    // Every place searched, in the order searched.
    const QStringList searched{
        variableLine, "- /opt/tv/bin/TeskraViewServer.apk", "- /home/u/.local/share/teskra-view/TeskraViewServer.apk",
        "- /usr/local/share/teskra-view/TeskraViewServer.apk", "- /opt/tv/share/teskra-view/TeskraViewServer.apk"};
    // indexOf() gives -1 for a missing line and 0 for the headline, so the check for more than 0
    // rules out both.
    const int first = lines.indexOf(variableLine);
    QVERIFY2(first > 0, qPrintable(lines.join('\n')));
    // Comparing five lines in a row also fails on a line slipped in between or a changed order.
    QCOMPARE(lines.mid(first, searched.size()), searched);
    // The advice names the folders a user and an administrator may fill, not the data folder,
    // which a package manager owns.
    QVERIFY(lines.last().startsWith("Install TeskraViewServer.apk"));
    QVERIFY(lines.last().contains("comes from Teskra with the glasses' software"));
    QVERIFY(lines.last().contains("into /home/u/.local/share/teskra-view for yourself"));
    QVERIFY(lines.last().contains("into /usr/local/share/teskra-view for every user"));
    QVERIFY(!lines.last().contains("/opt/tv/share"));
}

void TestInstallPaths::foldersNamedTwiceAreSearchedOnce()
{
    // An install into ~/.local has the user's folder as its data folder, one into /usr/local
    // the local administrator's.
    qputenv("XDG_DATA_HOME", "/home/u/.local/share");
    // Here bin's neighbour share/teskra-view equals the user's folder, so four places shrink to
    // three, and the first mention keeps its position.
    const QStringList intoHome = InstallPaths::serverPackageCandidates("/home/u/.local/bin", QByteArray());
    QCOMPARE(
        intoHome,
        (QStringList{"/home/u/.local/bin/TeskraViewServer.apk", "/home/u/.local/share/teskra-view/TeskraViewServer.apk",
                     "/usr/local/share/teskra-view/TeskraViewServer.apk"}));
    const QStringList intoLocal = InstallPaths::serverPackageCandidates("/usr/local/bin", QByteArray());
    QCOMPARE(
        intoLocal,
        (QStringList{"/usr/local/bin/TeskraViewServer.apk", "/home/u/.local/share/teskra-view/TeskraViewServer.apk",
                     "/usr/local/share/teskra-view/TeskraViewServer.apk"}));
    // Counts the full file path. The advice at the end names only the folder, so it doesn't add to
    // the count.
    QCOMPARE(InstallPaths::missingServerPackageText("/usr/local/bin", QByteArray())
                 .count("/usr/local/share/teskra-view/TeskraViewServer.apk"),
             1);
}

void TestInstallPaths::installedAdb()
{
    QTemporaryDir root;
    const QString bin = root.path() + "/bin";
    QDir().mkpath(bin);
    writeFile(root.path() + "/tools/adb", true);
    writeFile(root.path() + "/plain/adb", false);
    // The first folder, "empty", is never created: the search has to go on past it to reach
    // tools/adb.
    const QByteArray toolsPath = (root.path() + "/empty:" + root.path() + "/tools").toLocal8Bit();
    // The fallback depends on the machine running the test: the system's adb where it can be run,
    // otherwise an empty string.
    const QString debianAdb = QFileInfo("/usr/bin/adb").isExecutable() ? QString("/usr/bin/adb") : QString();

    // A build folder (no data folder beside bin/) keeps its own platform-tools rule.
    QCOMPARE(InstallPaths::installedAdb(bin, toolsPath), QString());

    // Makes the prefix count as installed. The next call has the same arguments as the one above,
    // yet now finds tools/adb.
    QDir().mkpath(root.path() + "/share/teskra-view");
    QCOMPARE(InstallPaths::installedAdb(bin, toolsPath), root.path() + "/tools/adb");
    // A file named adb that cannot be run is passed over.
    QCOMPARE(InstallPaths::installedAdb(bin, (root.path() + "/plain").toLocal8Bit()), debianAdb);
    // With no search path at all, the result is the same fallback as for an adb that can't be run.
    QCOMPARE(InstallPaths::installedAdb(bin, QByteArray()), debianAdb);
}

TESKRA_TEST_MAIN(TestInstallPaths)
#include "tst_installpaths.moc"
