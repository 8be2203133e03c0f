/*
 * Tests the update check from the comparison of two version strings to the window the user sees,
 * against an HTTPS server that the test itself starts. One server and one certificate authority
 * serve the whole run; an environment variable directs the checker to that server, so a test that
 * changes the variable has to put it back. Each check test registers an answer, lets a checker run
 * to its end, and then compares the recorded requests, the visible update windows and the files in
 * the data folder. The data folder, the staging setting, the online state and the request log are
 * reset before each data row, so rows don't depend on each other.
 */
#include "app/config.h"
#include "common/testenvironment.h"
#include "httpsserver.h"
#include "outputcapture.h"
#include "resources/resourceinit.h"
#include "testpki.h"
#include "ui/mainwindow.h"
#include "update/updatefolder.h"
#include "update/updatewindow.h"
#include "update/version_checker.h"
#include "widgets/aboutmenu.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBrowser>

#include <memory>
#include <unistd.h>

// Qt Test runs these slots in the order of declaration and calls a slot ending in _data once to
// fill the rows of its namesake. init() and cleanup() run around each row, not just around each
// function.
class TestVersionChecker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void compareVersions_data();
    void compareVersions();
    void manifestAddress_data();
    void manifestAddress();
    void updateAddressOverride_data();
    void updateAddressOverride();
    void checkWithWindow_data();
    void checkWithWindow();
    void failedCheckIsShown_data();
    void failedCheckIsShown();
    void checkSilently_data();
    void checkSilently();
    void noInternet();
    void closedWindowDropsTheAnswer();
    void entriesOfTheAboutAndMainWindows();

private:
    // init() deletes this folder with all its contents, so it must resolve to a place that belongs
    // to the tests alone.
    QString dataFolder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QByteArray manifest(const QString &version) const;
    QList<updateWindow *> updateWindows() const;
    // Runs one check and waits until the checker has ended.
    bool runCheck(bool withWindow);

    // Members are destroyed in reverse order, so the server goes before the PKI that issued its
    // certificate and key. Keep this order.
    TestPki pki;
    std::unique_ptr<HttpsServer> server;
};

void TestVersionChecker::initTestCase()
{
    // The order matters: the server needs a certificate that exists only after create(), and its
    // address is asked for only once it is listening. The _data functions run after this, so they
    // may already use the server's address.
    initTeskraResources();
    QVERIFY2(pki.create(), qPrintable(pki.error()));
    server.reset(new HttpsServer(pki.certificate("server"), pki.key("server")));
    QVERIFY(server->start());
    qputenv("TESKRA_VIEW_UPDATE_URL", server->url("/teskra-view/").toUtf8());
    // The server's certificate comes from an authority made for this run, so the checker has to be
    // told to trust it. The setting sits in the shared Config instance and holds for all later
    // tests.
    Config::instance().setUpdateTrustStore(pki.trustedAuthority());
}

void TestVersionChecker::init()
{
    // Replaces the real network check, so the results don't depend on the machine's connection.
    setOnlineTest([] { return true; });
    // QSettings outlives a single test, so a staging name stored by an earlier row would change
    // which manifest is requested.
    QSettings().remove("staging");
    QDir(dataFolder()).removeRecursively();
    QString error;
    QVERIFY2(UpdateFolder::open(&error).isValid(), qPrintable(error));
    // The tests compare the complete request list, and the server is shared, so requests of the
    // previous row must go.
    server->requests.clear();
}

// Runs after a failed row too. A failing QCOMPARE returns from the test early, and windows left
// open would be counted by the next row.
void TestVersionChecker::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        widget->close();
    }
    // Widgets that delete themselves on close only post a deferred delete. Sending those events
    // here destroys them now instead of at some later turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setOnlineTest(nullptr);
}

// Builds a valid manifest: "2.1.1" gives the note "Notes of 2.1.1" and installers named
// TeskraView-2.1.1.exe and TeskraView-2.1.1.sh on the test server. The version is inserted without
// JSON escaping, so it must not contain quotes or backslashes.
QByteArray TestVersionChecker::manifest(const QString &version) const
{
    return QString("{\"Version\": \"%1\", \"ReleaseDate\": \"2031-04-01\", \"ReleaseNote\": \"Notes of %1\","
                   " \"Installers\": {\"Win\": \"%2.exe\", \"Linux\": \"%2.sh\"}}")
        .arg(version, server->url("/teskra-view/TeskraView-" + version))
        .toUtf8();
}

QList<updateWindow *> TestVersionChecker::updateWindows() const
{
    QList<updateWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A closed window can stay in the list until its deferred delete is handled; checking
        // visibility keeps it out of the count.
        if (auto *window = qobject_cast<updateWindow *>(widget); window && window->isVisible()) {
            windows << window;
        }
    }
    return windows;
}

bool TestVersionChecker::runCheck(bool withWindow)
{
    // Nothing here deletes the checker. It is expected to delete itself when done, which sets the
    // QPointer to null; that is the sign of the end, so it must live on the heap.
    QPointer<version_checker> checker = new version_checker(nullptr);
    if (withWindow) {
        checker->checkWithWindow();
    } else {
        checker->checkSilently();
    }
    QElapsedTimer timer;
    timer.start();
    while (checker && timer.elapsed() < 10000) {
        // qWait runs the event loop, without which neither network replies nor the checker's
        // deletion would be handled. After ten seconds the loop gives up and the function returns
        // false.
        QTest::qWait(20);
    }
    return checker.isNull();
}

void TestVersionChecker::compareVersions_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("published");
    // The result is seen from the published version: 1 means it is newer than the current one, 0
    // the same, and -1 older or unreadable.
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << "2.1.0"
                           << "2.1.0" << 0;
    QTest::newRow("patch newer") << "2.1.0"
                                 << "2.1.1" << 1;
    QTest::newRow("two parts newer") << "2.1.0"
                                     << "2.2" << 1;
    QTest::newRow("one part newer") << "2.1.0"
                                    << "3" << 1;
    QTest::newRow("patch older") << "2.1.0"
                                 << "2.0.9" << -1;
    QTest::newRow("two parts older") << "2.1.0"
                                     << "1.9" << -1;
    // Compared as text, "2.10.0" would sort before "2.9.9", and the update would be missed.
    QTest::newRow("numeric, not text") << "2.9.9"
                                       << "2.10.0" << 1;
    QTest::newRow("missing parts are zero") << "2.1.0"
                                            << "2.1" << 0;
    QTest::newRow("fourth part newer") << "2.1.0"
                                       << "2.1.0.1" << 1;
    QTest::newRow("fourth part zero") << "2.1.0"
                                      << "2.1.0.0" << 0;
    QTest::newRow("leading zeros") << "2.1.0"
                                   << "2.01.00" << 0;
    // Twenty nines fit neither an int nor a 64-bit integer, so the parts can't simply be converted
    // to a number type.
    QTest::newRow("beyond int") << "2.1.0"
                                << "2.1.99999999999999999999" << 1;
    QTest::newRow("pre-release of the next patch") << "2.1.0"
                                                   << "2.1.1-beta" << 1;
    // With equal numbers, a pre-release ranks below its release; with higher numbers, as in
    // 2.1.1-beta against 2.1.0, the numbers decide.
    QTest::newRow("pre-release before its release") << "2.1.1"
                                                    << "2.1.1-beta" << -1;
    QTest::newRow("release after its pre-release") << "2.1.1-beta"
                                                   << "2.1.1" << 1;
    QTest::newRow("pre-release of the current") << "2.1.0"
                                                << "2.1.0-rc.1" << -1;
    // Numeric pre-release parts follow the same rule as the main ones: 10 is above 2, though as
    // text it would sort below.
    QTest::newRow("pre-release numbers by value") << "2.2.0-beta.2"
                                                  << "2.2.0-beta.10" << 1;
    QTest::newRow("pre-release longer label newer") << "2.2.0-beta"
                                                    << "2.2.0-beta.1" << 1;
    QTest::newRow("pre-release words as text") << "2.2.0-beta"
                                               << "2.2.0-alpha" << -1;
    QTest::newRow("pre-release equal") << "2.2.0-rc.1"
                                       << "2.2.0-rc.1" << 0;
    // From here on the published text is not a usable version. It must yield -1, so that broken
    // text is never taken for an update, even where it begins with a higher number, as "9.0 final"
    // does.
    QTest::newRow("empty") << "2.1.0"
                           << "" << -1;
    QTest::newRow("not a number") << "2.1.0"
                                  << "two.one" << -1;
    QTest::newRow("empty part") << "2.1.0"
                                << "2..5" << -1;
    QTest::newRow("trailing text") << "2.1.0"
                                   << "9.0 final" << -1;
    QTest::newRow("empty pre-release") << "2.1.0"
                                       << "9.0-" << -1;
    // A single number, yet refused for its length, while the part of twenty digits above is
    // accepted. The limit lies somewhere between the two.
    QTest::newRow("very long") << "2.1.0" << QString(1000, '9') << -1;
}

void TestVersionChecker::compareVersions()
{
    QFETCH(QString, current);
    QFETCH(QString, published);
    QFETCH(int, result);
    QCOMPARE(version_checker::compareVersions(current, published), result);
}

void TestVersionChecker::manifestAddress_data()
{
    QTest::addColumn<QString>("staging");
    QTest::addColumn<QString>("path");
    // A null string means that the setting is left out altogether; the last row stores an empty
    // one instead. Both must lead to the default name.
    QTest::newRow("default") << QString() << "/teskra-view/release.json";
    QTest::newRow("test manifest") << "test.json"
                                   << "/teskra-view/test.json";
    QTest::newRow("space encoded") << "beta release.json"
                                   << "/teskra-view/beta%20release.json";
    // Left unencoded, the question mark would start a query, and the server would be asked for a
    // file named "a".
    QTest::newRow("query character stays in the name") << "a?b.json"
                                                       << "/teskra-view/a%3Fb.json";
    // A staging name may only choose a file inside the update folder. Names that lead elsewhere
    // are ignored in favour of the default manifest.
    QTest::newRow("parent folder refused") << "../release.json"
                                           << "/teskra-view/release.json";
    QTest::newRow("other host refused") << "https://elsewhere.example/x.json"
                                        << "/teskra-view/release.json";
    QTest::newRow("dot-dot refused") << ".."
                                     << "/teskra-view/release.json";
    QTest::newRow("empty refused") << ""
                                   << "/teskra-view/release.json";
}

void TestVersionChecker::manifestAddress()
{
    QFETCH(QString, staging);
    QFETCH(QString, path);
    if (!staging.isNull()) {
        QSettings().setValue("staging", staging);
    }
    version_checker checker;
    // FullyEncoded keeps %20 and %3F visible; the default form of toString() would turn %20 back
    // into a space.
    QCOMPARE(checker.manifestAddress().toString(QUrl::FullyEncoded), server->url(path));
}

void TestVersionChecker::updateAddressOverride_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("base");
    QTest::newRow("unset") << QByteArray() << "https://updates.teskra.com/teskra-view/";
    QTest::newRow("https") << QByteArray("https://mirror.example/teskra-view/")
                           << "https://mirror.example/teskra-view/";
    // The slash has to be added, since resolving a file name against an address without it would
    // replace the last folder instead of appending to it.
    QTest::newRow("https, no final slash")
        << QByteArray("https://mirror.example/teskra-view") << "https://mirror.example/teskra-view/";
    // An override is taken only with https; other schemes fall back to the built-in address.
    QTest::newRow("plain http refused") << QByteArray("http://mirror.example/teskra-view/")
                                        << "https://updates.teskra.com/teskra-view/";
    QTest::newRow("file refused") << QByteArray("file:///tmp/teskra-view/")
                                  << "https://updates.teskra.com/teskra-view/";
}

void TestVersionChecker::updateAddressOverride()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, base);
    const QByteArray saved = qgetenv("TESKRA_VIEW_UPDATE_URL");
    if (value.isNull()) {
        qunsetenv("TESKRA_VIEW_UPDATE_URL");
    } else {
        qputenv("TESKRA_VIEW_UPDATE_URL", value);
    }
    const QUrl result = version_checker::updateBaseUrl();
    // Restored before the comparison, because a failing QCOMPARE returns at once and later tests
    // would lose the server's address.
    qputenv("TESKRA_VIEW_UPDATE_URL", saved);
    QCOMPARE(result.toString(), base);
}

void TestVersionChecker::checkWithWindow_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("outcome"); // "offered", "up to date" or "error"
    // The expected outcomes assume that the running program has version 2.1.0.
    QTest::newRow("patch newer") << manifest("2.1.1") << "offered";
    QTest::newRow("minor newer, two parts") << manifest("2.2") << "offered";
    QTest::newRow("major newer, one part") << manifest("3") << "offered";
    QTest::newRow("pre-release of the next patch") << manifest("2.1.1-beta") << "offered";
    QTest::newRow("equal") << manifest("2.1.0") << "up to date";
    QTest::newRow("older patch") << manifest("2.0.9") << "up to date";
    QTest::newRow("older, two parts") << manifest("1.9") << "up to date";
    QTest::newRow("pre-release of this version") << manifest("2.1.0-rc.1") << "up to date";
    // The version in the broken documents would count as newer, so these rows also show that
    // nothing is offered from a manifest that can't be read.
    QTest::newRow("malformed") << QByteArray("{\"Version\": \"9.0\",") << "error";
    QTest::newRow("not an object") << QByteArray("[\"9.0\"]") << "error";
    QTest::newRow("no version") << QByteArray("{\"ReleaseNote\": \"x\"}") << "error";
    // compareVersions() gives -1 for such text just as for an older version, so the checker must
    // tell the two apart to report an error rather than "up to date".
    QTest::newRow("not a version") << manifest("soon") << "error";
}

void TestVersionChecker::checkWithWindow()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, outcome);
    server->serve("/teskra-view/release.json", document);

    QVERIFY(runCheck(true));
    // Exactly one request: the check fetches the manifest and doesn't start on an installer.
    QCOMPARE(server->requests, QStringList{"/teskra-view/release.json"});
    const QList<updateWindow *> windows = updateWindows();
    QCOMPARE(windows.size(), 1);
    updateWindow *window = windows.first();
    // Children are found by object name, so renaming them in the window makes these lookups return
    // null.
    auto *browser = window->findChild<QTextBrowser *>("versionBrowser");
    auto *update = window->findChild<QPushButton *>("updateButton");
    auto *version = window->findChild<QLabel *>("versionValLabel");
    const QString manifestFile = dataFolder() + "/release.json";
    if (outcome == "offered") {
        QCOMPARE(window->windowTitle(), QString("Checking for new versions"));
        QVERIFY(update->isVisible());
        const QString published = QJsonDocument::fromJson(document).object().value("Version").toString();
        QCOMPARE(version->text(), published);
        QCOMPARE(browser->toPlainText(), "Notes of " + published);
    } else if (outcome == "up to date") {
        QCOMPARE(window->windowTitle(), QString("Software up to date."));
        QCOMPARE(browser->toPlainText(), QString("No Update Available at this moment."));
        QVERIFY(!update->isVisible());
    } else {
        // A broken manifest is an error, not "up to date"; the window says what is wrong.
        QCOMPARE(window->windowTitle(), QString("Checking for new versions"));
        const QString text = browser->toPlainText();
        QVERIFY2(text.startsWith("Error getting Update File. \n Please Try again later.\nThe update file "),
                 qPrintable(text));
        QVERIFY(!update->isVisible());
    }
    // The window holds the manifest until it is closed.
    QVERIFY(QFileInfo(manifestFile).isFile());
    window->close();
    // The file's removal is tested after the window is really destroyed, which takes the deferred
    // delete to be handled. The window pointer must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QFileInfo::exists(manifestFile));
}

void TestVersionChecker::failedCheckIsShown_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("output"); // on the error output, or the standard output for an empty file
    QTest::addColumn<QString>("reason"); // shown after "The update information could not be downloaded.\n"
    // The status has no effect here, as the server is closed before the check. In the output
    // column, %1 stands for the manifest address and is filled in by the test.
    QTest::newRow("unreachable") << 200 << false << "Download of %1 failed: Connection refused"
                                 << "The download failed: Connection refused";
    QTest::newRow("redirect") << 302 << true << "Request was redirected.\n"
                              << "The server redirected the request to another address; redirects are not followed.";
    QTest::newRow("not found") << 404 << true << "Download of %1 failed: "
                               << "The download failed: ";
    QTest::newRow("empty manifest") << 200 << true << "Download of %1 failed to saved to "
                                    << "The server sent an empty file.";
}

void TestVersionChecker::failedCheckIsShown()
{
    QFETCH(int, status);
    QFETCH(bool, listening);
    QFETCH(QString, output);
    QFETCH(QString, reason);
    // A server of its own, so that closing it leaves the shared one running for the other tests.
    HttpsServer local(pki.certificate("server"), pki.key("server"));
    QVERIFY(local.start());
    // Taken while the server still listens, since the address is needed after close() as well.
    const QString base = local.url("/teskra-view/");
    if (!listening) {
        local.close(); // nothing answers on that port any more
    }
    // Status 200 gets an empty body to produce the empty manifest; the other statuses get a body,
    // so that the status alone causes the failure.
    local.route(
        "/teskra-view/release.json",
        {status, status == 200 ? QByteArray() : QByteArray("x"), local.url("/teskra-view/x.json").toUtf8(), false});
    const QByteArray saved = qgetenv("TESKRA_VIEW_UPDATE_URL");
    qputenv("TESKRA_VIEW_UPDATE_URL", base.toUtf8());

    OutputCapture capture;
    // The result is kept and verified only after the variable is restored, for the same reason as
    // in updateAddressOverride().
    const bool ended = runCheck(true);
    qputenv("TESKRA_VIEW_UPDATE_URL", saved);
    QVERIFY(ended);
    const QList<updateWindow *> windows = updateWindows();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first()->windowTitle(), QString("Checking for new versions"));
    const QString text = windows.first()->findChild<QTextBrowser *>("versionBrowser")->toPlainText();
    QVERIFY2(text.startsWith("The update information could not be downloaded.\n" + reason), qPrintable(text));
    QVERIFY(!windows.first()->findChild<QPushButton *>("updateButton")->isVisible());
    // The empty file is reported on the standard output, the other failures on the error output.
    // Only the start is compared, as the text after it may vary.
    const QString printed = status == 200 && listening ? capture.standardOutput() : capture.errorOutput();
    QVERIFY2(printed.startsWith(QString(output).replace("%1", base + "release.json")), qPrintable(printed));
}

void TestVersionChecker::checkSilently_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<bool>("offered");
    QTest::newRow("newer") << "2.1.1" << true;
    QTest::newRow("equal") << "2.1.0" << false;
    QTest::newRow("older") << "2.0.9" << false;
}

void TestVersionChecker::checkSilently()
{
    QFETCH(QString, published);
    QFETCH(bool, offered);
    // Using another manifest name shows that the staging setting reaches both the request and the
    // name of the saved file.
    QSettings().setValue("staging", "test.json");
    server->serve("/teskra-view/test.json", manifest(published));

    QVERIFY(runCheck(false));
    QCOMPARE(server->requests, QStringList{"/teskra-view/test.json"});
    const QList<updateWindow *> windows = updateWindows();
    const QString manifestFile = dataFolder() + "/test.json";
    if (offered) {
        QCOMPARE(windows.size(), 1);
        // The silent check's title ends in "version", that of the check with a window in
        // "versions", so the title tells which kind of check opened the window.
        QCOMPARE(windows.first()->windowTitle(), QString("Checking for new version"));
        QCOMPARE(windows.first()->findChild<QLabel *>("versionValLabel")->text(), published);
        QCOMPARE(windows.first()->findChild<QLabel *>("releaseDateValLabel")->text(), QString("2031-04-01"));
        QVERIFY(windows.first()->findChild<QPushButton *>("updateButton")->isVisible());
        QVERIFY(QFileInfo(manifestFile).isFile());
    } else {
        // Without an update, a silent check must leave no trace: neither a window nor the
        // downloaded manifest.
        QCOMPARE(windows.size(), 0);
        QVERIFY(!QFileInfo::exists(manifestFile));
    }
}

void TestVersionChecker::noInternet()
{
    setOnlineTest([] { return false; });
    // The server offers a much newer version, so a check that ignored the offline state would show
    // up as a request or an offer.
    server->serve("/teskra-view/release.json", manifest("9.0"));

    // The silent check comes first, because its expectation of no window could not hold once the
    // other check has opened one.
    QVERIFY(runCheck(false));
    QCOMPARE(updateWindows().size(), 0);

    QVERIFY(runCheck(true));
    // The log isn't cleared in between, so this covers both checks.
    QVERIFY(server->requests.isEmpty());
    const QList<updateWindow *> windows = updateWindows();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first()->windowTitle(), QString("No Internet"));
    QCOMPARE(windows.first()->findChild<QTextBrowser *>("versionBrowser")->toPlainText(),
             QString("No internet available.\nPlease check your network connection and try again."));
    QVERIFY(!windows.first()->findChild<QPushButton *>("updateButton")->isVisible());
}

void TestVersionChecker::closedWindowDropsTheAnswer()
{
    // The last value makes the server hold back its answer until release() is called.
    server->route("/teskra-view/release.json", {200, manifest("9.0"), QByteArray(), true});
    QPointer<version_checker> checker = new version_checker(nullptr);
    checker->checkWithWindow();
    // Waiting for the request makes sure that the window is closed while the answer is still
    // pending, not before the check has begun.
    QTRY_VERIFY_WITH_TIMEOUT(server->requests.contains("/teskra-view/release.json"), 10000);
    QCOMPARE(updateWindows().size(), 1);
    updateWindows().first()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    server->release();
    // The checker must still end and delete itself although its window is gone, and must neither
    // open a new one nor leave a file behind.
    QTRY_VERIFY_WITH_TIMEOUT(checker.isNull(), 10000);
    QCOMPARE(updateWindows().size(), 0);
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
}

void TestVersionChecker::entriesOfTheAboutAndMainWindows()
{
    server->serve("/teskra-view/release.json", manifest("2.2.0"));

    aboutMenu about;
    // The slot is called by name, as the button's click would do; invokeMethod returns false if no
    // such slot exists.
    QVERIFY(QMetaObject::invokeMethod(&about, "on_checkUpdateBtn_clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(updateWindows().size(), 1, 10000);
    // The window appears before the manifest has arrived, so the button needs a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(updateWindows().first()->findChild<QPushButton *>("updateButton")->isVisible(), 10000);
    QCOMPARE(updateWindows().first()->windowTitle(), QString("Checking for new versions"));
    // If this window stayed visible, the count of one below would be met at once, without the main
    // window's check having opened anything.
    updateWindows().first()->close();

    auto *main = new MainWindow;
    QVERIFY(QMetaObject::invokeMethod(main, "on_updateCheck"));
    QTRY_COMPARE_WITH_TIMEOUT(updateWindows().size(), 1, 10000);
    // The title without the final "s" shows that the main window starts the silent check, while
    // the about menu starts the one with a window.
    QCOMPARE(updateWindows().first()->windowTitle(), QString("Checking for new version"));
    delete main;
}

TESKRA_TEST_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
