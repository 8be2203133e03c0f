/*
 * Takes InstallerLaunch through copy, check and start with real files, signatures and shell
 * scripts, and looks at what it leaves on disk. init empties the update folder and drops the old
 * marker and signature, download then plants a file there, signed or not, and the test runs the
 * three steps in that order. The order matters: check fails without a copy, and start fails
 * without a check that passed. Whether an installer ran is read from the marker file, into which
 * the generated script writes its process id.
 */
#include "common/testenvironment.h"
#include "testpki.h"
#include "update/installerlaunch.h"
#include "update/updatefolder.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// A file that cannot be opened gives an empty array, just as an empty file does, so callers
// compare with known content or test for emptiness.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The expected messages are built from strerror at run time because its wording depends on the
// system and its locale.
QString systemText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

// Copy, check and start of a downloaded installer, without any window.
class TestInstallerLaunch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startsTheCheckedCopy();
    void refused_data();
    void refused();
    void failedCopy_data();
    void failedCopy();

private:
    QString dataFolder() const { return UpdateFolder::path(); }
    // Saves the download as the downloader does, and its signature over signedBytes (none
    // when signedBytes is null). Returns the download's path.
    QString download(const QString &name, const QByteArray &bytes, const QByteArray &signedBytes);
    QByteArray script(const QString &marker) const;
    // The run folders left in the update folder.
    QStringList runFolders() const { return QDir(dataFolder()).entryList({"install-*"}, QDir::Dirs); }

    TestPki pki;
    // Lies apart from the update folder, so emptying that folder in init leaves the signed sources
    // alone.
    QTemporaryDir work;
    QString marker;
    QString signature;
};

void TestInstallerLaunch::initTestCase()
{
    QVERIFY2(pki.create(), qPrintable(pki.error()));
    // Set here and not in init because refused_data puts the path into its script, and Qt Test
    // calls a data function before init.
    marker = work.filePath("installed");
}

void TestInstallerLaunch::init()
{
    QDir(dataFolder()).removeRecursively();
    QString error;
    // download writes straight into the folder, so it has to exist again before a test starts.
    QVERIFY2(UpdateFolder::open(&error).isValid(), qPrintable(error));
    QFile::remove(marker);
    signature = work.filePath("installer.p7s");
    QFile::remove(signature);
}

QString TestInstallerLaunch::download(const QString &name, const QByteArray &bytes, const QByteArray &signedBytes)
{
    const QString path = dataFolder() + "/" + name;
    if (!writeFile(path, bytes) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner)) {
        return QString();
    }
    // Null and empty differ here: an empty array that is not null would still be signed. The
    // signature covers signedBytes, not bytes, so passing two different arrays gives a download
    // that does not match its signature.
    if (!signedBytes.isNull()) {
        const QString source = work.filePath(name + ".signed");
        if (!writeFile(source, signedBytes) || !pki.sign(source, "teskra", signature)) {
            return QString();
        }
    }
    return path;
}

QByteArray TestInstallerLaunch::script(const QString &written) const
{
    // The shell replaces $$ with its own process id, so the marker tells both that the script ran
    // and which process to wait for. The path stands in single quotes and so must not contain one.
    return "#!/bin/sh\necho $$ > '" + QFile::encodeName(written) + "'\n";
}

void TestInstallerLaunch::startsTheCheckedCopy()
{
    const QByteArray installer = script(marker);
    const QString path = download("TeskraView-2.2.0.sh", installer, installer);
    QVERIFY(!path.isEmpty());
    QString started;
    {
        // The inner block destroys the launch before the last checks, which show that a started
        // copy outlives it.
        InstallerLaunch launch(path);
        QVERIFY2(launch.copy(), qPrintable(launch.error()));
        const QFileInfo copy(launch.program());
        // With D as the update folder, the program is D/install-x/TeskraView-2.2.0.sh: the first
        // absolutePath gives D/install-x, the second D.
        QCOMPARE(QFileInfo(copy.absolutePath()).absolutePath(), dataFolder());
        QVERIFY2(copy.absoluteDir().dirName().startsWith("install-"), qPrintable(copy.absolutePath()));
        QCOMPARE(copy.fileName(), QString("TeskraView-2.2.0.sh"));
        QVERIFY(!copy.isExecutable());
        QVERIFY2(launch.check(signature, pki.trustedAuthority(), "Teskra"), qPrintable(launch.error()));
        // A new QFileInfo is needed because copy may still hold the permissions it cached before
        // the check.
        QVERIFY(QFileInfo(launch.program()).isExecutable());

        // Another program put where the download was, once the check has passed, never runs.
        const QString swapped = work.filePath("swapped");
        // The replacement is executable, so starting the download's path by mistake would work and
        // leave the swapped file as proof.
        QVERIFY(writeFile(path, script(swapped)));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY2(launch.start(), qPrintable(launch.error()));
        started = launch.program();
        // The shell creates the marker before echo fills it, so the wait is for content and not
        // for existence.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
        QVERIFY(!QFileInfo::exists(swapped));
    }
    // The started copy stays for the installer, in a folder only this user may enter.
    QCOMPARE(readAll(started), installer);
    // Qt gives each class of user one hex digit: 0x0070 is the group and 0x0007 the others. A
    // folder of mode 755 would leave 0x0055 here.
    QCOMPARE(QFileInfo(QFileInfo(started).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    const QString pid = QString::fromLatin1(readAll(marker)).trimmed();
    QVERIFY(!pid.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + pid), 10000);
    QVERIFY(UpdateFolder::removeLeftover(started));
}

void TestInstallerLaunch::refused_data()
{
    QTest::addColumn<QByteArray>("downloaded");
    QTest::addColumn<QByteArray>("signedBytes"); // null: no signature published
    QTest::addColumn<bool>("checks");            // the check passes, the start fails
    QTest::addColumn<QString>("reason");         // the window's failure text

    const QByteArray installer = script(marker);
    QTest::newRow("tampered") << installer + "echo tampered\n"
                              << installer << false << "The installer does not match its signature.";
    QTest::newRow("unsigned") << installer << QByteArray() << false << "The installer is not signed.";
    const QByteArray unstartable = "#!/nonexistent/interpreter\n";
    // The signature over these bytes is genuine, so the check passes and the failure comes from
    // the missing interpreter at start.
    QTest::newRow("cannot be started") << unstartable << unstartable << true << "The installer could not be started.";
}

void TestInstallerLaunch::refused()
{
    QFETCH(QByteArray, downloaded);
    QFETCH(QByteArray, signedBytes);
    QFETCH(bool, checks);
    QFETCH(QString, reason);
    const QString path = download("refused.sh", downloaded, signedBytes);
    QVERIFY(!path.isEmpty());
    {
        InstallerLaunch launch(path);
        QVERIFY2(launch.copy(), qPrintable(launch.error()));
        QCOMPARE(launch.check(signature, pki.trustedAuthority(), "Teskra"), checks);
        // Only a copy that passed is ever made executable.
        QCOMPARE(QFileInfo(launch.program()).isExecutable(), checks);
        QVERIFY(!launch.start());
        // After a failed check, start must keep the check's reason, so one column serves both
        // kinds of row.
        QCOMPARE(launch.error(), reason);
    }
    // The copy has gone with the launch; the download is the window's to remove.
    QCOMPARE(runFolders(), QStringList());
    QVERIFY(QFileInfo(path).isFile());
    // Gives a wrongly started process time to write the marker; looking at once could miss it.
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(marker));
}

void TestInstallerLaunch::failedCopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // %1: the update folder
    QTest::newRow("no download") << "missing"
                                 << "The downloaded installer cannot be read: " + systemText(ENOENT);
    // ELOOP is what an open that does not follow links reports for a symbolic link. The target
    // itself is a readable, signed installer.
    QTest::newRow("a link in place of the download") << "link"
                                                     << "The downloaded installer cannot be read: " + systemText(ELOOP);
    QTest::newRow("update folder open to others")
        << "open folder"
        << "The update folder %1 can be changed by other users; make it private (mode 700).";
}

void TestInstallerLaunch::failedCopy()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QByteArray installer = script(marker);
    QString path = dataFolder() + "/absent.sh";
    if (kind != "missing") {
        path = download("installer.sh", installer, installer);
        QVERIFY(!path.isEmpty());
    }
    if (kind == "link") {
        const QString target = path;
        path = dataFolder() + "/link.sh";
        QVERIFY(QFile::link(target, path));
    } else if (kind == "open folder") {
        // Done after the download is in place, so copy is the step that meets the open folder.
        QVERIFY(::chmod(QFile::encodeName(dataFolder()).constData(), 0777) == 0);
    }
    const QString expected = reason.contains("%1") ? reason.arg(dataFolder()) : reason;
    InstallerLaunch launch(path);
    QVERIFY(!launch.copy());
    QCOMPARE(launch.error(), expected);
    QCOMPARE(launch.program(), QString());
    QCOMPARE(runFolders(), QStringList());
    // Nothing later in the line runs without its copy, and the copy's failure stays the one told.
    QVERIFY(!launch.check(signature, pki.trustedAuthority(), "Teskra"));
    QVERIFY(!launch.start());
    QCOMPARE(launch.error(), expected);
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(marker));
}

TESKRA_TEST_MAIN(TestInstallerLaunch)
#include "tst_installerlaunch.moc"
