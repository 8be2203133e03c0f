/*
 * Runs the update window from manifest to started installer against a local HTTPS server, test
 * certificates and real shell scripts. The window reads its release from a manifest in the data
 * folder; clicking Update fetches the installer and its .p7s signature, and a BoxAnswerer replies
 * to the message boxes. Results are read from the box texts, the server's request log, the files
 * left behind, Config and the marker that an installer writes when it runs. Config, server and
 * data folder are shared between tests, so init resets their state, and cleanup closes windows
 * still open.
 */
#include "app/config.h"
#include "common/messageboxwatcher.h"
#include "common/testenvironment.h"
#include "httpsserver.h"
#include "outputcapture.h"
#include "testpki.h"
#include "update/installersignature.h"
#include "update/updatefolder.h"
#include "update/updatewindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBrowser>

#include <memory>
#include <unistd.h>

namespace {

// Answers the message boxes the update window opens and notes, for each, which files of
// the data folder were executable when it appeared.
class BoxAnswerer : public MessageBoxWatcher
{
public:
    BoxAnswerer(QMessageBox::StandardButton button, const QString &folder)
        : MessageBoxWatcher(button)
    {
        // Runs while a box is on screen, when the download may already be on disk. The listing
        // takes files directly in the folder and does not descend, so a name noted here means the
        // download itself was executable, not a copy in a run folder.
        setOnShown([this, folder](QMessageBox *) {
            for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files)) {
                if (file.permissions() & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)) {
                    executables << file.fileName();
                }
            }
        });
    }

    // Grows over the life of the answerer; a file that is executable at two boxes is listed twice.
    QStringList executables;
};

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

} // namespace

class TestUpdateWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void updateSettings();
    void form();
    void constructorStates_data();
    void constructorStates();
    void setManifest_data();
    void setManifest();
    void closingRemovesTheManifest();
    void refusedInstaller_data();
    void refusedInstaller();
    void declinedInstallation();
    void releaseIsPlainText();
    void failedInstallerDownload_data();
    void failedInstallerDownload();
    void installsVerifiedUpdate_data();
    void installsVerifiedUpdate();

private:
    // init opens the folder through UpdateFolder while the tests write and list through this path,
    // so the two must name the same folder.
    QString dataFolder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QString writeManifest(const QString &installerUrl, const QString &name = "release.json") const;
    QByteArray installerScript() const;
    // Serves an installer and, when signer is not empty, its signature made by signer.
    void serveInstaller(const QString &name, const QByteArray &served, const QString &signer,
                        const QByteArray &signedBytes);
    updateWindow *windowFor(const QString &installerName);

    TestPki pki;
    // A pointer because the server needs a certificate and key that do not exist until
    // initTestCase has created the test authority.
    std::unique_ptr<HttpsServer> server;
    QTemporaryDir work;
    QString marker;
};

void TestUpdateWindow::initTestCase()
{
    QVERIFY2(pki.create(), qPrintable(pki.error()));
    // The same authority issues the server's certificate and the signers' ones, so pki.create has
    // to come first.
    server.reset(new HttpsServer(pki.certificate("server"), pki.key("server")));
    QVERIFY(server->start());
    marker = work.filePath("installed");
}

void TestUpdateWindow::init()
{
    // Set again for each row because refusedInstaller changes the publisher and updateSettings
    // changes both values.
    Config::instance().setUpdateTrustStore(pki.trustedAuthority());
    Config::instance().setUpdatePublisher("Teskra");
    Config::instance().setUpdateFile("");
    // An installation that succeeds leaves updating at true and a path in updateFile; both would
    // upset the checks of a later row.
    Config::instance().setUpdating(false);
    QDir(dataFolder()).removeRecursively();
    QString error;
    QVERIFY2(UpdateFolder::open(&error).isValid(), qPrintable(error));
    QFile::remove(marker);
    // Clears the request log and nothing else. What earlier rows published is not withdrawn here,
    // so rows that differ in what they publish use file names of their own.
    server->requests.clear();
}

// Also runs after a failed test, so a window left open by an early return does not reach the next
// one. Closing merely schedules the deletion, which keeps the pointers in the list valid during
// the loop.
void TestUpdateWindow::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        widget->close();
    }
    // No event loop runs at this point, so pending deletions have to be sent by hand, with their
    // type named.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Writes a release with one installer, under the key of the running platform. The values go into
// the JSON unescaped, so a URL with a quote or backslash would break it. Returns an empty path
// when the write fails.
QString TestUpdateWindow::writeManifest(const QString &installerUrl, const QString &name) const
{
    const QString path = dataFolder() + "/" + name;
    // The two-argument arg fills both markers in one pass, so percent signs in the URL are not
    // taken for markers.
    const QByteArray json = QString("{\"Version\": \"2.2.0\", \"ReleaseDate\": \"2031-04-01\","
                                    " \"ReleaseNote\": \"<b>Faster</b> mirroring\","
                                    " \"Installers\": {\"%1\": \"%2\"}}")
                                .arg(updateWindow::installerKey(), installerUrl)
                                .toUtf8();
    return writeFile(path, json) ? path : QString();
}

QByteArray TestUpdateWindow::installerScript() const
{
    return "#!/bin/sh\necho $$ > '" + QFile::encodeName(marker) + "'\n";
}

// signer selects the case: empty publishes no signature, "garbage" publishes a file that is not
// one, and other values name a signer known to the test authority. The signature covers
// signedBytes while clients receive served, so different arrays stand for an installer altered
// after signing. A failing check in here returns from this helper and not from the test that
// called it.
void TestUpdateWindow::serveInstaller(const QString &name, const QByteArray &served, const QString &signer,
                                      const QByteArray &signedBytes)
{
    server->serve("/teskra-view/" + name, served);
    if (signer.isEmpty()) {
        return;
    }
    const QString source = work.filePath(name + ".signed");
    const QString signature = work.filePath(name + ".p7s");
    QVERIFY(writeFile(source, signedBytes));
    if (signer == "garbage") {
        QVERIFY(writeFile(signature, "not a signature"));
    } else {
        QVERIFY2(pki.sign(source, signer, signature), qPrintable(pki.error()));
    }
    server->serve("/teskra-view/" + name + ".p7s", readAll(signature));
}

// The window deletes itself when closed, so the caller does not own it and should hold it in a
// QPointer if it may close during the test. Publish the installer first, since the click that
// follows requests it.
updateWindow *TestUpdateWindow::windowFor(const QString &installerName)
{
    const QString manifest = writeManifest(server->url("/teskra-view/" + installerName));
    auto *window = new updateWindow(nullptr, manifest, "Checking for new version", QString());
    window->show();
    return window;
}

void TestUpdateWindow::updateSettings()
{
    QSettings settings;
    // init has just stored both values. Removing them from the settings must show through Config
    // at once, which proves that the getters read the settings and fall back to their defaults.
    settings.remove("Preferences/UpdatePublisher");
    settings.remove("Preferences/UpdateTrustStore");
    Config &config = Config::instance();
    QCOMPARE(config.updatePublisher(), QString("Teskra"));
    QCOMPARE(config.updateTrustStore(), QString());
    config.setUpdatePublisher("Acme Optics");
    config.setUpdateTrustStore("/etc/teskra/update-authorities.pem");
    // QSettings objects for the same file share their values within a process, so no sync is
    // needed between Config's write and this read.
    QCOMPARE(settings.value("Preferences/UpdatePublisher").toString(), QString("Acme Optics"));
    QCOMPARE(settings.value("Preferences/UpdateTrustStore").toString(), QString("/etc/teskra/update-authorities.pem"));
}

void TestUpdateWindow::form()
{
    // Closing a window of this class deletes it, which must not happen to an object on the stack,
    // so the close button is tried further down on a window made with new.
    updateWindow window(nullptr, QString(), QString(), QString());
    QCOMPARE(window.objectName(), QString("updateWindow"));
    // Equal minimum and maximum sizes make the window fixed, which the exact geometries below rely
    // on.
    QCOMPARE(window.minimumSize(), QSize(514, 350));
    QCOMPARE(window.maximumSize(), QSize(514, 350));
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
    // Widgets are looked up by object name, so renaming one in the form breaks the test even if
    // the window looks the same.
    const QList<QPair<const char *, const char *>> labels = {
        {"mainLabel", "Software Update"},       {"versionLabel", "Version: "},  {"versionValLabel", "N/A"},
        {"releaseDateLabel", "Release Date: "}, {"releaseDateValLabel", "N/A"}, {"releaseNoteLabel", "Release Notes"},
    };
    for (const auto &label : labels) {
        auto *widget = window.findChild<QLabel *>(label.first);
        QVERIFY2(widget, label.first);
        QCOMPARE(widget->text(), QString(label.second));
    }
    QCOMPARE(window.findChild<QLabel *>("mainLabel")->geometry(), QRect(150, 10, 221, 31));
    QCOMPARE(window.findChild<QWidget *>("widget")->geometry(), QRect(10, 50, 491, 281));
    QVERIFY(window.findChild<QLabel *>("versionValLabel")->font().bold());
    QCOMPARE(window.findChild<QPushButton *>("updateButton")->text(), QString("Update"));
    QCOMPARE(window.findChild<QPushButton *>("closeButton")->text(), QString("Close"));
    for (const char *layout : {"gridLayout_2", "verticalLayout", "versionFormLayout", "formLayout"}) {
        QVERIFY2(window.findChild<QLayout *>(layout), layout);
    }

    // Close closes and deletes the window.
    auto *shown = new updateWindow(nullptr, QString(), "t", QString());
    // Turns null when the window is deleted, which tells a deleted window from one merely hidden.
    QPointer<updateWindow> guard = shown;
    shown->show();
    shown->findChild<QPushButton *>("closeButton")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
}

void TestUpdateWindow::constructorStates_data()
{
    QTest::addColumn<QString>("manifest"); // "valid", "missing", "http installer", "no installer" or empty
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("updateVisible");
    QTest::addColumn<QString>("version");

    const QString wait = "Checking for new Versions. \nPlease Wait...";
    QTest::newRow("checking") << ""
                              << "Checking for new versions"
                              << "" << wait << false << "N/A";
    // A path to a file that does not exist leaves the window waiting, as with no path at all.
    // setManifest treats the same situation as an error.
    QTest::newRow("missing manifest") << "missing"
                                      << "Checking for new version"
                                      << "" << wait << false << "N/A";
    QTest::newRow("release") << "valid"
                             << "Checking for new version"
                             << ""
                             << "<b>Faster</b> mirroring" << true << "2.2.0";
    // The message takes the place of the notes and hides the button, but the manifest is still
    // read, so the version shows.
    QTest::newRow("message replaces the notes") << "valid"
                                                << "No Internet"
                                                << "No internet available."
                                                << "No internet available." << false << "2.2.0";
    QTest::newRow("message only") << ""
                                  << "No Internet"
                                  << "No internet available.\nPlease check your network connection and try again."
                                  << "No internet available.\nPlease check your network connection and try again."
                                  << false << "N/A";
    // The release is still displayed; just the button is withheld, because an installer address
    // without TLS is not accepted.
    QTest::newRow("installer over plain http") << "http installer"
                                               << "t"
                                               << ""
                                               << "<b>Faster</b> mirroring" << false << "2.2.0";
    QTest::newRow("no installer for this platform") << "no installer"
                                                    << "t"
                                                    << ""
                                                    << "<b>Faster</b> mirroring" << false << "2.2.0";
}

void TestUpdateWindow::constructorStates()
{
    QFETCH(QString, manifest);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, text);
    QFETCH(bool, updateVisible);
    QFETCH(QString, version);

    QString path;
    if (manifest == "valid") {
        path = writeManifest("https://updates.example/teskra-view/TeskraView-2.2.0.sh");
    } else if (manifest == "http installer") {
        path = writeManifest("http://updates.example/teskra-view/TeskraView-2.2.0.sh");
    } else if (manifest == "no installer") {
        path = writeManifest("https://updates.example/teskra-view/TeskraView-2.2.0.sh");
        QByteArray json = readAll(path);
        // Renaming the key keeps the JSON valid and leaves an installer that belongs to some other
        // platform.
        json.replace(updateWindow::installerKey().toUtf8(), "Elsewhere");
        QVERIFY(writeFile(path, json));
    } else if (manifest == "missing") {
        path = dataFolder() + "/absent.json";
    }
    updateWindow window(nullptr, path, title, message);
    // A child of a hidden window reports itself as not visible, so without this the rows that
    // expect a hidden button would pass whatever the window did.
    window.show();
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(window.findChild<QTextBrowser *>("versionBrowser")->toPlainText(), text);
    QCOMPARE(window.findChild<QPushButton *>("updateButton")->isVisible(), updateVisible);
    QCOMPARE(window.findChild<QLabel *>("versionValLabel")->text(), version);
    if (manifest == "valid" && message.isEmpty()) {
        QCOMPARE(window.findChild<QLabel *>("releaseDateValLabel")->text(), QString("2031-04-01"));
    }
}

void TestUpdateWindow::setManifest_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("updateVisible");
    const QString error = "Error getting Update File. \n Please Try again later.";
    QTest::newRow("no file") << QByteArray() << error << false;
    QTest::newRow("not json") << QByteArray("Version: 2.2.0") << error << false;
    // Both platform keys are present, so the row does not depend on which one installerKey
    // returns. The release date is left out and must not be required.
    QTest::newRow("release")
        << QByteArray("{\"Version\": \"2.2.0\", \"ReleaseNote\": \"Notes\", \"Installers\":"
                      " {\"Win\": \"https://u.example/a/s.exe\", \"Linux\": \"https://u.example/a/s.sh\"}}")
        << "Notes" << true;
}

void TestUpdateWindow::setManifest()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(bool, updateVisible);
    const QString path = dataFolder() + "/release.json";
    if (!content.isNull()) {
        QVERIFY(writeFile(path, content));
    }
    // Starts in the waiting state, without a manifest, as when the check for a new version is
    // still running.
    updateWindow window(nullptr, QString(), "Checking for new versions", QString());
    window.show();
    window.setManifest(path);
    QCOMPARE(window.findChild<QTextBrowser *>("versionBrowser")->toPlainText(), text);
    QCOMPARE(window.findChild<QPushButton *>("updateButton")->isVisible(), updateVisible);

    // Called after an error as well as after a release, so it has to replace either text and hide
    // a button that was showing.
    window.showUpToDate();
    QCOMPARE(window.windowTitle(), QString("Software up to date."));
    QCOMPARE(window.findChild<QTextBrowser *>("versionBrowser")->toPlainText(),
             QString("No Update Available at this moment."));
    QVERIFY(!window.findChild<QPushButton *>("updateButton")->isVisible());
}

void TestUpdateWindow::closingRemovesTheManifest()
{
    const QString manifest = writeManifest("https://updates.example/teskra-view/s.sh");
    auto *window = new updateWindow(nullptr, manifest, "t", QString());
    window->show();
    // Shows that the manifest survives the opening of the window, so its later absence is due to
    // the closing.
    QVERIFY(QFileInfo(manifest).isFile());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QFileInfo::exists(manifest));
}

void TestUpdateWindow::refusedInstaller_data()
{
    QTest::addColumn<QString>("signer"); // empty: no signature is published
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<QString>("publisher");
    // Tells at which point the refusal comes. Without a signature the window fails before asking;
    // in the other rows the user is asked first, and the signature is refused after the answer
    // Yes.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unsigned") << "" << false << "Teskra" << false << "The installer is not signed.";
    QTest::newRow("tampered") << "teskra" << true << "Teskra" << true << "The installer does not match its signature.";
    QTest::newRow("other publisher") << "other" << false << "Teskra" << true
                                     << "The installer is not signed by Teskra.";
    QTest::newRow("untrusted authority") << "rogue-teskra" << false << "Teskra" << true
                                         << "The installer's signature is not from a trusted certificate.";
    QTest::newRow("not a signature") << "garbage" << false << "Teskra" << true
                                     << "The installer's signature cannot be read.";
    QTest::newRow("e-mail certificate") << "teskra-email" << false << "Teskra" << true
                                        << "The installer is not signed with a code-signing certificate.";
    // The signature is the one that passes with the default setting, so this row shows that the
    // publisher's name comes from Config.
    QTest::newRow("publisher setting") << "teskra" << false << "Acme Optics" << true
                                       << "The installer is not signed by Acme Optics.";
}

void TestUpdateWindow::refusedInstaller()
{
    QFETCH(QString, signer);
    QFETCH(bool, tampered);
    QFETCH(QString, publisher);
    QFETCH(bool, asked);
    QFETCH(QString, reason);
    Config::instance().setUpdatePublisher(publisher);
    // The tag becomes part of the name, for example refused-other-publisher.sh. That keeps the
    // unsigned row away from a signature published for another row.
    const QString name = QString("refused-%1.sh").arg(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray script = installerScript();
    // The added line writes to the marker too, so running the altered script would be noticed.
    serveInstaller(name, tampered ? script + "echo tampered >> '" + QFile::encodeName(marker) + "'\n" : script, signer,
                   script);

    BoxAnswerer answerer(QMessageBox::Yes, dataFolder());
    QPointer<updateWindow> window = windowFor(name);
    window->findChild<QPushButton *>("updateButton")->click();
    // The window closes itself once the failure has been acknowledged, so its deletion marks the
    // end of the whole run.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);

    QStringList expectedTexts;
    if (asked) {
        expectedTexts << "An update is ready to be installed.";
    }
    expectedTexts << "The update could not be installed.";
    QCOMPARE(answerer.texts, expectedTexts);
    // Compares the start alone, since the informative text may go on after the reason.
    QVERIFY2(answerer.informativeTexts.last().startsWith(reason), qPrintable(answerer.informativeTexts.last()));
    QCOMPARE(answerer.titles.last(), QString("Teskra View Update"));
    QCOMPARE(answerer.executables, QStringList());
    // Holds for the unsigned row as well: the window learns that there is no signature by asking
    // the server for it.
    QVERIFY(server->requests.contains("/teskra-view/" + name + ".p7s"));

    // Never started, and everything downloaded is gone with the window.
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    // A refused update must not leave a path behind, because updateFile names the copy to be
    // removed at the next start.
    QCOMPARE(Config::instance().updateFile(), QString());
    QCOMPARE(Config::instance().updating(), false);
}

void TestUpdateWindow::declinedInstallation()
{
    // The signature is good, so the user's answer is the one thing that stops this installation.
    serveInstaller("declined.sh", installerScript(), "teskra", installerScript());
    BoxAnswerer answerer(QMessageBox::Cancel, dataFolder());
    QPointer<updateWindow> window = windowFor("declined.sh");
    window->findChild<QPushButton *>("updateButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    // A single box: declining closes the window without reporting a failure.
    QCOMPARE(answerer.texts, QStringList{"An update is ready to be installed."});
    QCOMPARE(answerer.informativeTexts, QStringList{"Teskra View will need to restart. Do you want to proceed?"});
    QCOMPARE(answerer.titles, QStringList{"Teskra View Update"});
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    QCOMPARE(Config::instance().updateFile(), QString());
}

void TestUpdateWindow::releaseIsPlainText()
{
    // Markup from the server is shown as written; a local image is never loaded.
    const QString image = TestEnvironment::sourceDir() + "/resources/icons/homeBtnIcon.png";
    // The image has to exist, or its absence from the browser would prove nothing.
    QVERIFY(QFileInfo(image).isFile());
    const QString notes = QString("<img src=\"%1\"> <a href=\"file:///etc/passwd\">details</a>").arg(image);
    const QString path = dataFolder() + "/release.json";
    // Built as an object because the notes contain quotes, which writeManifest would not escape.
    QJsonObject release{{"Version", "<b>2.2.0</b>"},
                        {"ReleaseDate", "<img src=\"" + image + "\">"},
                        {"ReleaseNote", notes},
                        {"Installers", QJsonObject{{updateWindow::installerKey(), "https://u.example/a/s.sh"}}}};
    QVERIFY(writeFile(path, QJsonDocument(release).toJson()));
    updateWindow window(nullptr, path, "t", QString());
    window.show();
    auto *browser = window.findChild<QTextBrowser *>("versionBrowser");
    QCOMPARE(browser->toPlainText(), notes);
    // Plain text is exported with its angle brackets escaped, so this tag can appear just when an
    // image was really parsed.
    QVERIFY(!browser->toHtml().contains("<img"));
    for (const char *name : {"versionValLabel", "releaseDateValLabel"}) {
        // A label left at its default guesses the format from the text and would render this
        // markup, so the plain format has to be set explicitly.
        QCOMPARE(window.findChild<QLabel *>(name)->textFormat(), Qt::PlainText);
    }
    QCOMPARE(window.findChild<QLabel *>("versionValLabel")->text(), QString("<b>2.2.0</b>"));
}

void TestUpdateWindow::failedInstallerDownload_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("phrase"); // the server's reason phrase; empty: the usual one
    QTest::addColumn<QString>("reason");    // the start of the informative text
    QTest::newRow("redirect") << 302 << QByteArray()
                              << "The server redirected the request to another address; redirects are not followed.";
    QTest::newRow("not found") << 404 << QByteArray() << "The download failed: ";
    QTest::newRow("markup in the reason phrase")
        << 404 << QByteArray("<img src=\"/etc/hostname\"><b>Gone</b>") << "The download failed: ";
}

void TestUpdateWindow::failedInstallerDownload()
{
    QFETCH(int, status);
    QFETCH(QByteArray, phrase);
    QFETCH(QString, reason);
    // Status and phrase length make the names distinct without putting markup into the address:
    // the rows give failed-302-0.sh, failed-404-0.sh and, with a phrase of 36 bytes,
    // failed-404-36.sh.
    const QString name = QString("failed-%1-%2.sh").arg(status).arg(phrase.size());
    HttpsServer::Response response{status, "moved", server->url("/teskra-view/elsewhere.sh").toUtf8(), false};
    response.reasonPhrase = phrase;
    server->route("/teskra-view/" + name, response);
    // The redirect's target is a working installer, so following it would succeed and show up in
    // the request log.
    server->serve("/teskra-view/elsewhere.sh", installerScript());
    BoxAnswerer answerer(QMessageBox::Ok, dataFolder());
    QList<Qt::TextFormat> formats;
    answerer.setOnShown([&formats](QMessageBox *box) {
        for (QLabel *label : box->findChildren<QLabel *>()) {
            // Labels without text, such as one that holds the icon, are skipped. What remains is
            // the box's text and its informative text, which gives two formats.
            if (!label->text().isEmpty()) {
                formats << label->textFormat();
            }
        }
    });
    updateWindow *window = windowFor(name);
    // Has to exist before the click, or the line about the redirect would be written before
    // capturing begins.
    OutputCapture capture;
    window->findChild<QPushButton *>("updateButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts, QStringList{"The update could not be downloaded."}, 10000);
    QVERIFY2(answerer.informativeTexts.first().startsWith(reason), qPrintable(answerer.informativeTexts.first()));
    // An empty phrase is contained in every string, so this line has weight in the row with
    // markup: the server's words must arrive unchanged.
    QVERIFY(answerer.informativeTexts.first().contains(QString::fromUtf8(phrase)));
    // Text and cause are never taken as markup.
    QCOMPARE(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
    // The window says it too, in place of the waiting release.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QTextBrowser *>("versionBrowser")
                                 ->toPlainText()
                                 .startsWith("The update could not be downloaded.\n" + reason),
                             10000);
    QVERIFY(!window->findChild<QPushButton *>("updateButton")->isVisible());
    QVERIFY(window->isVisible());
    QVERIFY(!server->requests.contains("/teskra-view/elsewhere.sh"));
    // The window is still open and keeps its manifest; nothing of the failed download may remain
    // beside it.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList{"release.json"});
    QCOMPARE(Config::instance().updateFile(), QString());
    if (status == 302) {
        QVERIFY(capture.errorOutput().contains("Request was redirected.\n"));
    }
}

void TestUpdateWindow::installsVerifiedUpdate_data()
{
    QTest::addColumn<bool>("swapAfterCheck");
    QTest::newRow("verified") << false;
    QTest::newRow("replaced the moment the check ends") << true;
}

void TestUpdateWindow::installsVerifiedUpdate()
{
    QFETCH(bool, swapAfterCheck);
    serveInstaller("TeskraView-2.2.0.sh", installerScript(), "teskra", installerScript());
    BoxAnswerer answerer(QMessageBox::Yes, dataFolder());
    QPointer<updateWindow> window = windowFor("TeskraView-2.2.0.sh");
    // The path at which the window saves the download, which is also the one installerVerified
    // must report.
    const QString download = dataFolder() + "/TeskraView-2.2.0.sh";

    // A second process puts its own program where the checked installer was downloaded.
    const QString swapped = work.filePath("swapped");
    QFile::remove(swapped);
    QStringList swaps;
    if (swapAfterCheck) {
        // A direct connection runs the swap inside the signal, so the window cannot go on to start
        // the installer until the other file is in place. A queued one would come too late to test
        // anything.
        connect(
            window, &updateWindow::installerVerified, this,
            [&](const QString &path) {
                swaps << path;
                const QString script = "#!/bin/sh\necho swapped > '" + swapped + "'\n";
                // The replacement is written beside the target and then renamed over it, so the
                // path changes to a different, complete and executable file in one step. In the
                // call below "swapper" becomes $0, the script $1 and the path $2.
                const QString swap =
                    "printf '%s' \"$1\" > \"$2.new\" && chmod 755 \"$2.new\" && mv -f \"$2.new\" \"$2\"";
                QCOMPARE(QProcess::execute("sh", {"-c", swap, "swapper", script, path}), 0);
            },
            Qt::DirectConnection);
    }

    // The installer quits the application: run the event loop that quit() ends.
    QApplication::setQuitOnLastWindowClosed(false);
    // The click waits until the loop runs, because a quit() called before exec has no effect.
    QTimer::singleShot(0, window, [window] { window->findChild<QPushButton *>("updateButton")->click(); });
    // Ends a stuck run after 20 seconds with 1, which the comparison below reports as a failure.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
    const int result = QApplication::exec();
    QCOMPARE(result, 0);

    QCOMPARE(answerer.texts, QStringList{"An update is ready to be installed."});
    QCOMPARE(answerer.executables, QStringList());
    // One entry means that the signal came once and carried the download's path. In the plain row
    // nothing is connected, so the list stays empty.
    QCOMPARE(swaps, swapAfterCheck ? QStringList{download} : QStringList());
    // The installer runs detached and may still be starting when the loop ends. Its shell creates
    // the marker before writing to it, hence the test for size.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).isFile() && QFileInfo(marker).size() > 0, 10000);
    // Stays true after a successful start, unlike after a refusal, where it is back at false.
    QVERIFY(Config::instance().updating());
    // What ran is the checked copy in a private folder of its own; the next start removes it.
    const QString started = Config::instance().updateFile();
    const QFileInfo startedInfo(started);
    // Two steps up from the file must reach the data folder, so the run folder lies directly in
    // it.
    QCOMPARE(QFileInfo(startedInfo.absolutePath()).absolutePath(), dataFolder());
    QVERIFY(startedInfo.absoluteDir().dirName().startsWith("install-"));
    QCOMPARE(startedInfo.fileName(), QString("TeskraView-2.2.0.sh"));
    // The mask takes the group's and the others' digits; nothing left means that neither may read,
    // change or enter the folder.
    QCOMPARE(QFileInfo(startedInfo.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(startedInfo.isExecutable());
    QCOMPARE(readAll(started), installerScript());
    // The manifest, signature and download are gone.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    // Success ends the application and not the window, which cleanup closes afterwards.
    QVERIFY(!window.isNull());

    // The detached installer has ended, and it was the checked one.
    const QString pid = QString::fromLatin1(readAll(marker)).trimmed();
    QVERIFY(!pid.isEmpty());
    // The entry goes away when the process has ended. Waiting for that keeps the removal below
    // from deleting a script its shell may still be reading.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + pid), 10000);
    QVERIFY(!QFileInfo::exists(swapped));

    // Given the file's path, removeLeftover takes the run folder with it, which the next line
    // confirms.
    QVERIFY(UpdateFolder::removeLeftover(started));
    QVERIFY(!QFileInfo::exists(startedInfo.absolutePath()));
}

TESKRA_TEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
