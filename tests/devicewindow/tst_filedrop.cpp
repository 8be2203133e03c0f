/*
 * Sends made-up drag and drop events to a device window and checks what comes of them in the
 * transfer dialog, the message boxes, the log of adb commands and the emulated unit's folder.
 * init() adds a unit and a temporary folder for the source files, open() connects a window to that
 * unit, and dropUrls() delivers files made by localUrl(). Events are delivered synchronously, so a
 * test can read the dialog's starting state right after the drop and then wait for the end state.
 * The free functions find the dialog and read its widgets by object name, and runningPushes()
 * counts live child processes.
 */
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/filetransferdialog.h"
#include "devicewindow/videoform.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

namespace {
// init() overwrites this with what the simulation returns, so tests compare against the variable
// and not the literal.
QString serial = "ABC123"; // the emulated unit's HOST:PORT through the real adb

// Searches the top-level widgets because the dialog has no parent to find it through. A hidden
// dialog is found too, so a non-null result does not mean that it is on screen; null means that
// none exists.
FileTransferDialog *transferDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<FileTransferDialog *>(widget)) {
            return dialog;
        }
    }
    return nullptr;
}

// The dialog must not be null and must hold a label of this name, as the result of findChild() is
// used unchecked. Tests verify transferDialog() first.
QString countText(FileTransferDialog *dialog)
{
    return dialog->findChild<QLabel *>("transferCount")->text();
}

QString labelText(FileTransferDialog *dialog)
{
    return dialog->findChild<QLabel *>("transferLabel")->text();
}

// Empty parts are skipped so that an empty log gives an empty list, not a list with one empty
// line.
QStringList logLines(FileTransferDialog *dialog)
{
    return dialog->findChild<QPlainTextEdit *>("transferLog")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// The adb push commands this test program runs right now, as the system sees its child
// processes (the simulated adb, or the real adb client behind adblog).
int runningPushes()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    // Entries that are not processes, and processes that ended after the listing was made, have no
    // stat file to open and are skipped.
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        const QByteArray line = stat.readAll();
        // For "812 (adb) S 700 ..." the text two characters after the last ')' is "S 700 ...", so
        // index 0 is the state and index 1 the parent's id. Only direct children of this program
        // pass; a grandchild has another parent.
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() < 2 || after.at(1) != self.toLatin1()) {
            continue;
        }
        // The arguments are separated by NUL bytes, so contains() needs one whole argument to be
        // "push"; a path with that word in it does not count. A child that has ended but was not
        // yet reaped has an empty command line and is not counted either.
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains("push")) {
            ++count;
        }
    }
    return count;
}

// "max/value" of the progress bar: "0/0" busy, "1/1" full.
QString barState(FileTransferDialog *dialog)
{
    auto *bar = dialog->findChild<QProgressBar *>("transferProgressBar");
    return QString("%1/%2").arg(bar->maximum()).arg(bar->value());
}
} // namespace

// Files dropped on a real device window, connected to the simulated glasses: they reach the
// unit through adb, and the transfer dialog and the message boxes tell the user how it went.
#include <algorithm>

// Qt Test runs init() and cleanup() around every test function and every data row, so each row
// starts with its own unit and an empty source folder.
class TestFileDrop : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dialogWidgets();
    void drop_data();
    void drop();
    void secondDropAddsUntilTheDialogIsClosed();
    void dragEnterTakesOnlyLocalFiles_data();
    void dragEnterTakesOnlyLocalFiles();
    void windowWithoutHandlerIgnoresDrops();
    void connectionEndingWhileAFailureIsShown();
    void manyFilesAreQueuedAndToldOnce();
    void closingTheWindowEndsTheWaitingTransfers();

private:
    PictureWait open();
    // Drops these URLs on the window, as a user's drop reaches it.
    void dropUrls(const QList<QUrl> &urls);
    // A URL for a name: "dir/" a folder with one file, "missing:" a file that is not there,
    // anything else a file with its name as content.
    QUrl localUrl(const QString &name);

    // Holds the source files of the running test. Its path also tells the commands of a drop from
    // the connection's own in adb's log.
    QScopedPointer<QTemporaryDir> local;
    // Becomes null when the window is deleted, which lets tests wait for the window's end without
    // touching a dangling pointer.
    QPointer<VideoForm> form;
};

void TestFileDrop::init()
{
    ConnectionTest::init();
    // The returned serial is kept because it can differ from the one asked for.
    serial = sim->addUsbUnit("ABC123", "Demo_Unit", {{"name", "Demo_Unit"}, {"width", 640}, {"height", 480}});
    local.reset(new QTemporaryDir);
}

// The source folder is removed last, once the dialog is gone. If the dialog stays, the macro
// returns early and the next init() replaces the folder instead.
void TestFileDrop::cleanup()
{
    ConnectionTest::cleanup();
    // The dialog belongs to the window: it goes with it.
    QTRY_VERIFY_WITH_TIMEOUT(!transferDialog(), 5000);
    local.reset();
}

// Connects to the current unit and keeps the window in form for dropUrls(). The result goes back
// to the caller, which checks it with QVERIFY_SEEN before using form.
PictureWait TestFileDrop::open()
{
    Device::DeviceParams params;
    params.serial = serial;
    WindowWanted wanted;
    wanted.picture = false;
    wanted.activate = true;
    const PictureWait opened = openUnit(params, wanted);
    form = opened.window;
    return opened;
}

// The window gets the drag enter before the drop, in the order a real drag has. sendEvent()
// returns only after the handler has run, so the mime data may live on the stack and the dialog
// can be checked as soon as this returns. form must be set.
void TestFileDrop::dropUrls(const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(form->width() / 2, form->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &drop);
}

QUrl TestFileDrop::localUrl(const QString &name)
{
    // "missing:gone.jpg" loses its first 8 characters and gives a URL for gone.jpg in the source
    // folder, with nothing created there.
    if (name.startsWith("missing:")) {
        return QUrl::fromLocalFile(local->filePath(name.mid(8)));
    }
    if (name.endsWith('/')) {
        // "pics/" becomes the folder pics with inside.txt in it. The URL has no trailing slash, so
        // its last part is still the folder's name.
        const QString dir = local->filePath(name.chopped(1));
        QDir().mkpath(dir);
        QFile file(dir + "/inside.txt");
        file.open(QIODevice::WriteOnly);
        file.write("inside");
        return QUrl::fromLocalFile(dir);
    }
    // The file object closes as the function returns, which flushes the content to disk before adb
    // can be asked to read it.
    QFile file(local->filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(name.toUtf8());
    return QUrl::fromLocalFile(file.fileName());
}

void TestFileDrop::dialogWidgets()
{
    QVERIFY_SEEN(open());
    dropUrls({localUrl("photo.jpg")});
    FileTransferDialog *dialog = transferDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QString("FileTransferDialog"));
    QCOMPARE(dialog->windowTitle(), QString("File Transfer"));
    QVERIFY(!dialog->parent());
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), QSize(400, 230));
    QCOMPARE(dialog->maximumSize(), QSize(400, 230));
    QVERIFY(!dialog->isModal());
    auto *bar = dialog->findChild<QProgressBar *>("transferProgressBar");
    QVERIFY(bar && !bar->isTextVisible());
    auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Close);
    QCOMPARE(dialog->findChild<QLabel *>("transferLabel")->font().pointSize(), 10);
    QCOMPARE(dialog->findChild<QLabel *>("transferCount")->font().pointSize(), 10);
    // Lets the transfer finish first, so Close is tried on an idle dialog.
    QTRY_COMPARE_WITH_TIMEOUT(countText(dialog), QString("(1/1)"), 10000);
    buttons->button(QDialogButtonBox::Close)->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(transferDialog(), dialog); // hidden, not deleted
}

// Each row is one drop with its expected outcome at every place drop() looks. The counts cover
// only files that exist: a missing one gets its own message box and no place in the total.
void TestFileDrop::drop_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("pushFolder"); // empty: the default
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QStringList>("commands");   // adb command words after "-s serial", per file
    QTest::addColumn<QStringList>("landed");     // below the unit's folder
    QTest::addColumn<QStringList>("boxes");      // "title: text" of the message boxes shown
    QTest::addColumn<QString>("countAfterDrop"); // before any transfer has finished
    QTest::addColumn<QString>("finalCount");
    QTest::addColumn<bool>("dialogShown");
    QTest::addColumn<QStringList>("reported"); // the dialog's lines, in any order

    const QJsonObject none;
    // What failed, on which unit, and adb's reason.
    // %unit% stands for the unit's serial, known only once the unit has been set up.
    const QString pushFailure = "Transfer Failure: Could not copy %1 to %unit%: remote couldn't create file: "
                                "Read-only file system";
    const QString installFailure =
        "Transfer Failure: Could not install app.apk on %unit%: INSTALL_FAILED_ALREADY_EXISTS";
    QTest::newRow("three files") << QStringList{"a.jpg", "b.txt", "c.bin"} << "" << none
                                 << QStringList{"push a.jpg /sdcard/a.jpg", "push b.txt /sdcard/b.txt",
                                                "push c.bin /sdcard/c.bin"}
                                 << QStringList{"files/sdcard/a.jpg", "files/sdcard/b.txt", "files/sdcard/c.bin"}
                                 << QStringList{} << "(0/3)"
                                 << "(3/3)" << true
                                 << QStringList{"a.jpg copied to /sdcard/a.jpg", "b.txt copied to /sdcard/b.txt",
                                                "c.bin copied to /sdcard/c.bin"};
    // The suffix is compared with case: app.apk is installed, while other.APK is pushed like any
    // other file.
    QTest::newRow("apk installed, APK pushed")
        << QStringList{"app.apk", "other.APK"} << "" << none
        << QStringList{"install -r app.apk", "push other.APK /sdcard/other.APK"}
        << QStringList{"packages/app.apk", "files/sdcard/other.APK"} << QStringList{} << "(0/2)"
        << "(2/2)" << true << QStringList{"app.apk installed on the glasses.", "other.APK copied to /sdcard/other.APK"};
    // A folder is one push and one entry in the count, whatever it holds.
    QTest::newRow("folder pushed whole") << QStringList{"pics/"} << "" << none << QStringList{"push pics /sdcard/pics"}
                                         << QStringList{"files/sdcard/pics/inside.txt"} << QStringList{} << "(0/1)"
                                         << "(1/1)" << true << QStringList{"pics copied to /sdcard/pics"};
    // The preference and the file name are joined with no separator: "/sdcard/Download" and
    // "photo.jpg" give "/sdcard/Downloadphoto.jpg".
    QTest::newRow("push folder taken as written")
        << QStringList{"photo.jpg"} << "/sdcard/Download" << none
        << QStringList{"push photo.jpg /sdcard/Downloadphoto.jpg"} << QStringList{"files/sdcard/Downloadphoto.jpg"}
        << QStringList{} << "(0/1)"
        << "(1/1)" << true << QStringList{"photo.jpg copied to /sdcard/Downloadphoto.jpg"};
    // One missing file does not stop the rest: two are dropped, one is told of in a box, and the
    // count starts at (0/1).
    QTest::newRow("first file missing") << QStringList{"missing:gone.jpg", "photo.jpg"} << "" << none
                                        << QStringList{"push photo.jpg /sdcard/photo.jpg"}
                                        << QStringList{"files/sdcard/photo.jpg"}
                                        << QStringList{"Teskra View: File does not exist"} << "(0/1)"
                                        << "(1/1)" << true << QStringList{"photo.jpg copied to /sdcard/photo.jpg"};
    // With nothing to transfer the dialog exists but stays hidden, and its count remains (0/0).
    QTest::newRow("only a missing file") << QStringList{"missing:gone.jpg"} << "" << none << QStringList{}
                                         << QStringList{} << QStringList{"Teskra View: File does not exist"} << "(0/0)"
                                         << "(0/0)" << false << QStringList{};
    // arg() fills in %1 only. "%unit%" has no digit after its percent sign, so it survives until
    // drop() replaces it with the serial.
    QTest::newRow("push fails") << QStringList{"photo.jpg"} << "" << QJsonObject{{"push", true}}
                                << QStringList{"push photo.jpg /sdcard/photo.jpg"} << QStringList{}
                                << QStringList{pushFailure.arg("photo.jpg")} << "(0/1)"
                                << "(1/1)" << true << QStringList{"photo.jpg failed to transfer."};
    // The name has no slash, so it is a valid file name. It must reach adb, the box and the log
    // unchanged.
    QTest::newRow("markup in a file name")
        << QStringList{"<h1>big<img src=x.png>.txt"} << "" << QJsonObject{{"push", true}}
        << QStringList{"push <h1>big<img src=x.png>.txt /sdcard/<h1>big<img src=x.png>.txt"} << QStringList{}
        << QStringList{pushFailure.arg("<h1>big<img src=x.png>.txt")} << "(0/1)"
        << "(1/1)" << true << QStringList{"<h1>big<img src=x.png>.txt failed to transfer."};
    // An exit code of 0 does not prove success here, so the failure has to be recognised from what
    // adb prints. The push beside it still succeeds, which gives "Transfer finished: 1 of 2
    // failed."
    QTest::newRow("install fails, older adb with exit code 0")
        << QStringList{"app.apk", "photo.jpg"} << ""
        << QJsonObject{{"install", QJsonObject{{"failure", "INSTALL_FAILED_ALREADY_EXISTS"}, {"style", "old"}}}}
        << QStringList{"install -r app.apk", "push photo.jpg /sdcard/photo.jpg"}
        << QStringList{"files/sdcard/photo.jpg"} << QStringList{installFailure} << "(0/2)"
        << "(2/2)" << true << QStringList{"app.apk failed to transfer.", "photo.jpg copied to /sdcard/photo.jpg"};
}

// Runs one row: sets the preference, opens the window, drops the files, then checks the state
// right after the drop, the end state, the boxes, the log lines, the adb commands and the files on
// the unit.
void TestFileDrop::drop()
{
    QFETCH(QStringList, files);
    QFETCH(QString, pushFolder);
    QFETCH(QJsonObject, faults);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, landed);
    QFETCH(QStringList, boxes);
    QFETCH(QString, countAfterDrop);
    QFETCH(QString, finalCount);
    QFETCH(bool, dialogShown);
    QFETCH(QStringList, reported);

    if (!pushFolder.isEmpty()) {
        QSettings().setValue("Preferences/PushFilePath", pushFolder);
    }
    QVERIFY_SEEN(open());
    // Faults are set only once the window is open, so they cannot disturb the commands that opened
    // it. The log's size is taken now so that those earlier commands are left out below.
    sim->setFaults(faults);
    const int before = sim->invocations().size();

    // Must exist before the drop, or a box shown during it would be missed.
    MessageBoxWatcher watcher;
    QList<Qt::TextFormat> formats; // file names are shown as they are, never as markup
    watcher.setOnShown([&formats](QMessageBox *box) { formats << box->textFormat(); });
    QList<QUrl> urls;
    for (const QString &file : files) {
        urls << localUrl(file);
    }
    dropUrls(urls);

    QVERIFY(!form->findChild<QLabel *>("dropHint")->isVisible()); // gone with the drop
    FileTransferDialog *dialog = transferDialog();
    QVERIFY(dialog);
    // Read before waiting for any transfer, so it shows how many files were taken on, not how many
    // are done.
    QCOMPARE(countText(dialog), countAfterDrop);
    QCOMPARE(dialog->isVisible(), dialogShown);
    if (dialogShown) {
        QCOMPARE(labelText(dialog), QString("Transferring..."));
        QCOMPARE(barState(dialog), QString("0/0"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(countText(dialog), finalCount, 10000);
    if (dialogShown) {
        // A failed file is counted as done, but the transfer is not called complete.
        const int failed = boxes.filter("Transfer Failure").size();
        const QString total = finalCount.section('/', 1).chopped(1);
        QCOMPARE(labelText(dialog),
                 failed == 0 ? QString("Transfer complete.")
                             : QString("Transfer finished: %1 of %2 failed.").arg(failed).arg(total));
        QCOMPARE(barState(dialog), QString("1/1"));
    }
    // A box can appear after the count has reached its end, so it is waited for separately.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.titles.size(), boxes.size(), 5000);
    QTest::qWait(200); // no box more, no count more
    QCOMPARE(countText(dialog), finalCount);
    QStringList shown;
    for (int i = 0; i < watcher.titles.size(); ++i) {
        shown << watcher.titles.at(i) + ": " + watcher.texts.at(i);
    }
    // Changes this row's own copy of boxes in place. The number of entries stays the same, so the
    // size comparison below still holds.
    QCOMPARE(shown, boxes.replaceInStrings("%unit%", serial));
    QCOMPARE(formats.size(), boxes.size());
    QVERIFY(
        std::all_of(formats.cbegin(), formats.cend(), [](Qt::TextFormat format) { return format == Qt::PlainText; }));
    QStringList lines =
        dialog->findChild<QPlainTextEdit *>("transferLog")->toPlainText().split('\n', Qt::SkipEmptyParts);
    // Transfers overlap and may finish in any order, so both lists are sorted before they are
    // compared.
    lines.sort();
    reported.sort();
    QCOMPARE(lines, reported);

    // Every file that exists is one adb command, started at the drop.
    QStringList issued;
    for (const QStringList &args : sim->invocations().mid(before)) {
        // The connection's own commands (the tunnel's removal) may come after the window shows.
        if (args.filter(local->path() + '/').isEmpty()) {
            continue;
        }
        // With the source folder /tmp/x, the arguments -s, serial, push, /tmp/x/a.jpg,
        // /sdcard/a.jpg become "push a.jpg /sdcard/a.jpg". The extra 1 drops the slash after the
        // folder, and the path on the unit is left as it is.
        QCOMPARE(args.mid(0, 2), (QStringList{"-s", serial}));
        QStringList words = args.mid(2);
        for (QString &word : words) {
            if (word.startsWith(local->path() + '/')) {
                word = word.mid(local->path().size() + 1);
            }
        }
        issued << words.join(' ');
    }
    // The commands run at the same time, so adb logs them in any order.
    issued.sort();
    commands.sort();
    QCOMPARE(issued, commands);
    for (QString path : landed) {
        if (SimulatedAdb::isReal() && path.startsWith("packages/")) {
            // A streamed install does not carry the file's name: the unit numbers them.
            path = "packages/install-1.apk";
        }
        QVERIFY2(QFile::exists(sim->unitFolder(serial) + '/' + path), qPrintable(path));
    }
    // When nothing should arrive, a folder that was never made and an empty one are equally right.
    if (landed.isEmpty()) {
        QVERIFY(!QDir(sim->unitFolder(serial) + "/files/sdcard").exists() ||
                QDir(sim->unitFolder(serial) + "/files/sdcard").isEmpty());
    }
}

// A drop during a running transfer adds to the total, from (0/1) to (0/3). Closing the finished
// dialog ends that tally, and the same dialog object shows again for the next drop.
void TestFileDrop::secondDropAddsUntilTheDialogIsClosed()
{
    QVERIFY_SEEN(open());
    // Holds the pushes back, so that the first file is still on its way when the second drop
    // comes.
    sim->setFaults({{"hang", QJsonObject{{"push", 1500}}}});
    dropUrls({localUrl("a.jpg")});
    FileTransferDialog *dialog = transferDialog();
    QVERIFY(dialog);
    QCOMPARE(countText(dialog), QString("(0/1)"));
    dropUrls({localUrl("b.jpg"), localUrl("c.jpg")});
    QCOMPARE(countText(dialog), QString("(0/3)"));
    QTRY_COMPARE_WITH_TIMEOUT(countText(dialog), QString("(3/3)"), 10000);
    QCOMPARE(labelText(dialog), QString("Transfer complete."));

    // After closing, the next drop counts from zero again.
    dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Close)->click();
    QVERIFY(!dialog->isVisible());
    // The last push need not be held back, as no other drop has to overlap it.
    sim->setFaults({});
    dropUrls({localUrl("d.jpg")});
    QCOMPARE(transferDialog(), dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(countText(dialog), QString("(0/1)"));
    QCOMPARE(labelText(dialog), QString("Transferring..."));
    QTRY_COMPARE_WITH_TIMEOUT(countText(dialog), QString("(1/1)"), 10000);
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        QVERIFY2(QFile::exists(sim->unitFolder(serial) + "/files/sdcard/" + QString(name)), name);
    }
}

// One local file among the URLs is enough for the drag to be accepted. /tmp/a.jpg need not exist,
// because the accepted rows end with a drag leave and never drop it.
void TestFileDrop::dragEnterTakesOnlyLocalFiles_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("text") << QList<QUrl>{} << "some words" << false;
    QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.com/a.apk")} << "" << false;
    QTest::newRow("local file") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.jpg")} << "" << true;
    QTest::newRow("web address and local file")
        << QList<QUrl>{QUrl("https://example.com/a.apk"), QUrl::fromLocalFile("/tmp/a.jpg")} << "" << true;
}

void TestFileDrop::dragEnterTakesOnlyLocalFiles()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QVERIFY_SEEN(open());
    QMimeData mime;
    // Each format is set only if the row has it, so the text row offers no URL list at all.
    if (!urls.isEmpty()) {
        mime.setUrls(urls);
    }
    if (!text.isEmpty()) {
        mime.setText(text);
    }
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // While files are over the window, it shows that it takes them and where they go.
    auto *hint = form->findChild<QLabel *>("dropHint");
    // A hint that does not exist counts as not shown. When a row expects acceptance, passing this
    // line also proves that hint is not null for the checks that follow.
    QCOMPARE(hint && hint->isVisible(), accepted);
    if (accepted) {
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QVERIFY2(hint->text().contains("/sdcard/") && hint->text().contains("APK"), qPrintable(hint->text()));
        // The intersection equals the hint's own rectangle only if the hint lies wholly inside the
        // window.
        QCOMPARE(hint->geometry().intersected(form->rect()), hint->geometry());
        QVERIFY(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    if (accepted) {
        // Ends the drag, as leaving the window does.
        QDragLeaveEvent leave;
        QApplication::sendEvent(form, &leave);
        QVERIFY(!hint->isVisible());
    } else {
        // Let go over the window anyway: nothing is transferred and no dialog shows.
        QDropEvent drop(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &drop);
        // Runs the event loop for a moment, so that a transfer started late would show up in the
        // checks below.
        QTest::qWait(100);
        QVERIFY(!transferDialog());
        // Both words are asked for, so a push of some other file does not fail the test.
        QVERIFY(sim->invocationsWith({"push", "/sdcard/a.jpg"}).isEmpty());
    }
}

// The window is built directly, without openUnit() and so without a connection. It accepts the
// drag all the same, but the drop leads to no dialog and no push.
void TestFileDrop::windowWithoutHandlerIgnoresDrops()
{
    VideoForm window(nullptr);
    // The window lives on the stack, so closing it must not delete it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QMimeData mime;
    mime.setUrls({localUrl("photo.jpg")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QTest::qWait(100);
    QVERIFY(!transferDialog());
    QCOMPARE(sim->invocationsWith({"push"}).size(), 0);
}

void TestFileDrop::connectionEndingWhileAFailureIsShown()
{
    // The unit goes away while the user reads of a failed transfer: the window, its dialog
    // and the box go with the connection, and nothing is left behind.
    QVERIFY_SEEN(open());
    sim->setFaults({{"push", true}});
    // Turns null once the device is deleted, which is how the test sees the connection end.
    QPointer<Device> device = registry->device(serial);
    QTimer poll;
    bool seen = false;
    // A timer fires in whichever event loop is running, a message box's own included, so it can
    // act while the box is open. seen makes sure that the device is ended only once.
    connect(&poll, &QTimer::timeout, this, [&]() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible() && box->windowTitle() == "Transfer Failure" && !seen) {
                seen = true;
                if (device) {
                    // The deletion waits for the event loop, so it does not happen inside this
                    // callback.
                    device->deleteLater(); // as when its stream ends
                }
            }
        }
    });
    poll.start(20);
    dropUrls({localUrl("photo.jpg")});
    QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!device, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!form, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!transferDialog(), 5000);
    QVERIFY(!registry->device(serial));
}

void TestFileDrop::manyFilesAreQueuedAndToldOnce()
{
    // Forty files, each push taking a while: two run at a time, the rest wait in the
    // transfer window, and three that vanish while they wait are told of in one box.
    QVERIFY_SEEN(open());
    // Slows each push so that the queue lasts long enough for the overlap to be measured and for
    // files to be removed while they wait.
    sim->setFaults({{"hang", QJsonObject{{"push", 250}}}});
    QList<QUrl> urls;
    for (int i = 0; i < 40; ++i) {
        // Pads the number to two digits: 3 gives f03.bin.
        urls << localUrl(QString("f%1.bin").arg(i, 2, 10, QLatin1Char('0')));
    }
    int mostAtOnce = 0;
    QTimer poll;
    // Keeps the highest number seen. Sampling every 5 ms is frequent beside pushes that are held
    // back, so overlapping ones get noticed.
    connect(&poll, &QTimer::timeout, this, [&mostAtOnce]() { mostAtOnce = qMax(mostAtOnce, runningPushes()); });
    poll.start(5);
    MessageBoxWatcher watcher;
    dropUrls(urls);

    FileTransferDialog *dialog = transferDialog();
    QVERIFY(dialog);
    QCOMPARE(countText(dialog), QString("(0/40)"));
    QCOMPARE(labelText(dialog), QString("Transferring..."));
    // The log has one row per file in the order of the drop: 2 transferring and 38 waiting make
    // the 40.
    const QStringList rows = logLines(dialog);
    QCOMPARE(rows.size(), 40);
    QCOMPARE(rows.filter(QRegularExpression(": transferring\\.\\.\\.$")),
             (QStringList{"f00.bin: transferring...", "f01.bin: transferring..."}));
    QCOMPARE(rows.filter(QRegularExpression(": waiting$")).size(), 38);
    QCOMPARE(rows.at(39), QString("f39.bin: waiting"));
    const QStringList vanished{"f10.bin", "f25.bin", "f39.bin"};
    // The event loop has not run since the drop, so these three are still queued. They existed
    // when dropped and so are in the total; each fails only when its turn comes.
    for (const QString &name : vanished) {
        QVERIFY(QFile::remove(local->filePath(name)));
    }

    // Failed files count as done, so the count reaches 40 although only 37 arrive.
    QTRY_COMPARE_WITH_TIMEOUT(countText(dialog), QString("(40/40)"), 60000);
    QCOMPARE(labelText(dialog), QString("Transfer finished: 3 of 40 failed."));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.titles.size(), 1, 5000);
    QTest::qWait(300); // no box more
    poll.stop();
    QCOMPARE(watcher.titles, QStringList{"Transfer Failure"});
    const QString text = watcher.texts.first();
    QVERIFY2(text.startsWith("3 of 40 files could not be copied to " + serial + ":\n"), qPrintable(text));
    for (const QString &name : vanished) {
        QVERIFY2(text.contains("\n" + name + ": ") && text.contains("No such file or directory"), qPrintable(text));
    }
    // Equality checks both sides: more than two pushes were never seen at once, and two did
    // overlap.
    QVERIFY2(mostAtOnce == 2, qPrintable(QString("at most %1 pushes ran at once").arg(mostAtOnce)));
    QCOMPARE(sim->invocationsWith({"push", local->path() + "/f00.bin"}).size(), 1);
    // Exactly the three removed files are absent from the unit; every other one must be there.
    for (const QUrl &url : urls) {
        const QString name = url.fileName();
        QCOMPARE(QFile::exists(sim->unitFolder(serial) + "/files/sdcard/" + name), !vanished.contains(name));
    }
    // The waiting rows have become results by now: 3 failed and 37 copied, again 40.
    QCOMPARE(logLines(dialog).filter(" failed to transfer.").size(), 3);
    QCOMPARE(logLines(dialog).filter(" copied to /sdcard/").size(), 37);
}

void TestFileDrop::closingTheWindowEndsTheWaitingTransfers()
{
    QVERIFY_SEEN(open());
    // Keeps the first two pushes running long enough for the window to be closed under them.
    sim->setFaults({{"hang", QJsonObject{{"push", 3000}}}});
    QList<QUrl> urls;
    for (int i = 0; i < 10; ++i) {
        urls << localUrl(QString("f%1.bin").arg(i));
    }
    MessageBoxWatcher watcher;
    dropUrls(urls);
    // Closing before both processes exist would not test that running pushes are ended.
    QTRY_COMPARE_WITH_TIMEOUT(runningPushes(), 2, 5000);
    form->close();
    QTRY_VERIFY_WITH_TIMEOUT(!form, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!registry->device(serial), 5000);
    // The two running pushes are killed; the eight waiting ones never start.
    QTRY_COMPARE_WITH_TIMEOUT(runningPushes(), 0, 5000);
    // Gives a waiting transfer the chance to start after the first two ended, so the second count
    // would catch it.
    QTest::qWait(300);
    QCOMPARE(runningPushes(), 0);
    const QList<QStringList> pushes = sim->invocationsWith({"push"});
    // Counts only pushes that name a file in the source folder, so one made by the connection
    // itself does not matter.
    const auto ofDrop = [this](const QStringList &args) { return !args.filter(local->path() + '/').isEmpty(); };
    QCOMPARE(std::count_if(pushes.cbegin(), pushes.cend(), ofDrop), 2);
    // Pushes ended by closing the window are not reported to the user as failures.
    QVERIFY2(watcher.titles.isEmpty(), qPrintable(watcher.texts.join(" | ")));
}

// The moc file is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its generated code compiled along with it.
TESKRA_TEST_MAIN(TestFileDrop)
#include "tst_filedrop.moc"
