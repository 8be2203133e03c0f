/*
 * Checks on a real file system which folders UpdateFolder accepts, which modes it gives to what it
 * creates, and which paths it agrees to delete. init removes the organisation's folder, the parent
 * of the update folder, so a row can plant a link, a file or an unsuitable folder before calling
 * open. Link targets and files that must survive live in a separate temporary folder, which shows
 * whether an operation followed a link. The umask and XDG_DATA_HOME belong to the whole process,
 * so a test that changes one puts it back.
 */
#include "common/testenvironment.h"
#include "update/updatefolder.h"

#include <QScopeGuard>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reports on a link itself and not on its target. The mask keeps the sticky, setuid and
// setgid bits along with the permissions, and the failure value lies outside 0 to 07777, so it
// cannot equal an expected mode.
mode_t modeOf(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestUpdateFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void newFolderIsPrivate_data();
    void newFolderIsPrivate();
    void existingFolder_data();
    void existingFolder();
    void createFileIsExclusive();
    void removeLeftover_data();
    void removeLeftover();

private:
    QString folder() const { return UpdateFolder::path(); }
    QTemporaryDir outside;
};

void TestUpdateFolder::init()
{
    // A link planted by a test goes itself; what it points to is left alone.
    const QString organisation = QFileInfo(folder()).absolutePath();
    if (QFileInfo(organisation).isSymLink()) {
        QFile::remove(organisation);
    }
    // The parent goes too, because some rows plant their obstacle in its place.
    QDir(organisation).removeRecursively();
}

void TestUpdateFolder::newFolderIsPrivate_data()
{
    QTest::addColumn<int>("mask");
    // With no bits masked, a plain mkdir with 0777 would stay 0777, so 0700 has to be asked for
    // explicitly. Under 022 the same call would give 0755.
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 002") << 02;
    QTest::newRow("umask 022") << 022;
}

// Every folder made on the way is this user's alone, the data folder of the XDG rules
// itself included when it was missing.
void TestUpdateFolder::newFolderIsPrivate()
{
    QFETCH(int, mask);
    QTemporaryDir scratch;
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    // A guard is used because a failing QVERIFY returns from the function, and later tests take
    // their folder from this variable.
    const auto restore = qScopeGuard([&]() { qputenv("XDG_DATA_HOME", savedHome); });
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + "/missing/data"));
    // Makes sure the path follows the changed variable; otherwise the rest would look at the usual
    // folder.
    QVERIFY(folder().startsWith(scratch.path() + "/missing/data/"));
    const mode_t saved = umask(mode_t(mask));
    QString error;
    // The result is kept as a bool so that the umask is back before a failing check can return.
    const bool opened = UpdateFolder::open(&error).isValid();
    umask(saved);
    QVERIFY2(opened, qPrintable(error));
    for (const QString &made : {scratch.path() + "/missing", scratch.path() + "/missing/data",
                                QFileInfo(folder()).absolutePath(), folder()}) {
        QVERIFY2(modeOf(made) == 0700, qPrintable(QString("%1 is %2").arg(made).arg(modeOf(made), 0, 8)));
    }
}

void TestUpdateFolder::existingFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error");     // empty: accepted and then 0700; %1 the folder
    QTest::addColumn<bool>("organisation"); // planted one level up, as the folder's parent
    QTest::newRow("readable by others is narrowed") << "folder" << 0755 << "" << false;
    QTest::newRow("writable by the group")
        << "folder" << 0775 << "The update folder %1 can be changed by other users; make it private (mode 700)."
        << false;
    QTest::newRow("writable by everyone")
        << "folder" << 0777 << "The update folder %1 can be changed by other users; make it private (mode 700)."
        << false;
    // The sticky bit stops others from renaming or deleting entries that are not theirs, but they
    // could still add some, so the folder is refused all the same.
    QTest::newRow("sticky and writable by everyone")
        << "folder" << 01777 << "The update folder %1 can be changed by other users; make it private (mode 700)."
        << false;
    // The mode is the wanted one, so ownership alone decides this row.
    QTest::newRow("another user's") << "foreign" << 0700 << "The update folder %1 belongs to another user." << false;
    QTest::newRow("a link to a folder") << "link" << 0700 << "The update folder %1 is not a folder." << false;
    QTest::newRow("a file") << "file" << 0600 << "The update folder %1 is not a folder." << false;
    // The organisation's folder above it: another user of the group could swap the
    // application's folder inside it.
    QTest::newRow("organisation's readable by others is narrowed") << "folder" << 0755 << "" << true;
    QTest::newRow("organisation's writable by the group")
        << "folder" << 0775 << "The update folder %1 can be changed by other users; make it private (mode 700)."
        << true;
    QTest::newRow("organisation's, another user's")
        << "foreign" << 0700 << "The update folder %1 belongs to another user." << true;
    QTest::newRow("organisation's, a link to a folder")
        << "link" << 0700 << "The update folder %1 is not a folder." << true;
}

void TestUpdateFolder::existingFolder()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QString, error);
    QFETCH(bool, organisation);
    const QString planted = organisation ? QFileInfo(folder()).absolutePath() : folder();
    // Creates what lies above the planted entry and nothing more. When the organisation's folder
    // is planted, the update folder stays missing and open has to make it inside.
    QVERIFY(QDir().mkpath(QFileInfo(planted).absolutePath()));
    const QByteArray path = QFile::encodeName(planted);
    if (kind == "link") {
        QVERIFY(QFile::link(outside.path(), planted));
    } else if (kind == "file") {
        QVERIFY(writeFile(planted, "x"));
    } else {
        QVERIFY(::mkdir(path.constData(), 0700) == 0);
        // mkdir is subject to the umask, so chmod sets the exact mode, such as 0775 or 01777.
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
    }
    if (kind == "foreign") {
        if (geteuid() != 0) {
            QSKIP("giving a folder to another user needs root");
        }
        // The test runs as root at this point, so 65534 is certain to be another user.
        QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
    }
    QString reason;
    const UniqueFd fd = UpdateFolder::open(&reason);
    if (error.isEmpty()) {
        QVERIFY2(fd.isValid(), qPrintable(reason));
        // The two paths differ when the parent was planted: then the parent is narrowed and the
        // folder below it is new.
        QCOMPARE(modeOf(folder()), mode_t(0700));
        QCOMPARE(modeOf(planted), mode_t(0700));
    } else {
        QCOMPARE(fd.get(), -1);
        // The message names the planted level, so a fault in the parent is reported with the
        // parent's path.
        QCOMPARE(reason, error.arg(planted));
        // Links and files are left out: a link has a mode of its own, and the file row does not
        // apply the mode column.
        if (kind == "folder") {
            QCOMPARE(modeOf(planted), mode_t(mode)); // refused, not changed behind the user's back
        }
    }
}

void TestUpdateFolder::createFileIsExclusive()
{
    QString error;
    const UniqueFd fd = UpdateFolder::open(&error);
    QVERIFY2(fd.isValid(), qPrintable(error));
    // With the umask at 0, the mode 0600 can come from createFile alone.
    const mode_t saved = umask(0);
    const bool created = UpdateFolder::createFile(fd.get(), "release.json", &error).isValid();
    umask(saved);
    QVERIFY2(created, qPrintable(error));
    QCOMPARE(modeOf(folder() + "/release.json"), mode_t(0600));
    // Taken names, dangling links and names with separators are all refused.
    QCOMPARE(UpdateFolder::createFile(fd.get(), "release.json", &error).get(), -1);
    // createFile leaves errno from the failed open, which lets a caller tell a taken name from
    // other failures. It is read before another system call can change it.
    QCOMPARE(errno, EEXIST);
    const QString target = outside.filePath("planted");
    // The target does not exist, so a create that followed the link would make a file outside the
    // folder. QFileInfo::exists would follow it too and report false, while entryExists sees the
    // link.
    QVERIFY(QFile::link(target, folder() + "/planted.sh"));
    QVERIFY(UpdateFolder::entryExists("planted.sh"));
    QCOMPARE(UpdateFolder::createFile(fd.get(), "planted.sh", &error).get(), -1);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(UpdateFolder::createFile(fd.get(), "../escape.sh", &error).get(), -1);
    // The name would have landed one level up, so that is where its absence is checked.
    QVERIFY(!QFileInfo::exists(QFileInfo(folder()).absolutePath() + "/escape.sh"));
}

void TestUpdateFolder::removeLeftover_data()
{
    QTest::addColumn<QString>("where"); // how the named file is reached
    QTest::addColumn<bool>("removed");
    QTest::newRow("in the folder") << "folder" << true;
    QTest::newRow("in a run folder") << "run folder" << true;
    QTest::newRow("outside") << "outside" << false;
    QTest::newRow("outside through ..") << "dot-dot" << false;
    QTest::newRow("through a linked folder") << "linked folder" << false;
    QTest::newRow("a link in the folder") << "link" << true;
    QTest::newRow("a folder") << "directory" << false;
    QTest::newRow("in a folder that is no run folder") << "sub folder" << false;
}

void TestUpdateFolder::removeLeftover()
{
    QFETCH(QString, where);
    QFETCH(bool, removed);
    QString error;
    QVERIFY2(UpdateFolder::open(&error).isValid(), qPrintable(error));
    const QString victim = outside.filePath("victim.run");
    QVERIFY(writeFile(victim, "precious"));

    QString named;
    QString gone; // what must disappear when removed
    if (where == "folder") {
        named = gone = folder() + "/Setup.run";
        QVERIFY(writeFile(named, "installer"));
    } else if (where == "run folder") {
        const QString run = UpdateFolder::createRunFolder(&error);
        QVERIFY2(!run.isEmpty(), qPrintable(error));
        QCOMPARE(modeOf(run), mode_t(0700));
        named = run + "/Setup.run";
        // The whole run folder must go; deleting the file alone would not satisfy the row.
        gone = run;
        QVERIFY(writeFile(named, "installer"));
    } else if (where == "outside") {
        named = victim;
    } else if (where == "dot-dot") {
        // With the folder as D/org/app, three steps up from it and two from D/org both reach the
        // parent of D, from where the relative path leads to the victim. The text starts with the
        // update folder's path, so comparing prefixes would not notice that it leaves it.
        named = folder() + "/../../../" + QDir(QFileInfo(folder()).absolutePath() + "/../..").relativeFilePath(victim);
        QVERIFY(QFileInfo(named).isFile());
    } else if (where == "linked folder") {
        // The link is named like a run folder, so the name alone would let it through.
        QVERIFY(QFile::link(outside.path(), folder() + "/install-linked"));
        named = folder() + "/install-linked/victim.run";
    } else if (where == "link") {
        named = gone = folder() + "/Setup.run";
        QVERIFY(QFile::link(victim, named));
    } else if (where == "directory") {
        named = folder() + "/install-kept";
        QVERIFY(QDir().mkpath(named));
    } else if (where == "sub folder") {
        QVERIFY(QDir().mkpath(folder() + "/other"));
        named = folder() + "/other/Setup.run";
        QVERIFY(writeFile(named, "installer"));
    }
    QCOMPARE(UpdateFolder::removeLeftover(named), removed);
    if (removed) {
        // exists follows links and is false for a dangling one, so isSymLink is asked as well.
        QVERIFY(!QFileInfo::exists(gone) && !QFileInfo(gone).isSymLink());
    } else {
        QVERIFY(QFileInfo::exists(named));
    }
    QVERIFY(QFileInfo(victim).isFile()); // what a link points to is never touched
}

TESKRA_TEST_MAIN(TestUpdateFolder)
#include "tst_updatefolder.moc"
