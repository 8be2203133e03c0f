/*
 * Fetches a small JSON manifest, compares its version with the running program's and puts the
 * answer into an update window. Both kinds of check pass through start(), and the downloader's
 * signals then lead to analyze_download() or downloadFailed(). The flag withWindow and the guarded
 * pointer window together tell a silent check from one whose window has been closed. A downloaded
 * manifest is either handed to the window or removed. Both outcomes end in finish(), so a checker
 * serves one check and must be created on the heap.
 */
#include "version_checker.h"

#include "app/startup.h"
#include "update/downloader.h"
#include "update/updatefolder.h"
#include "update/updatelog.h"
#include "update/updatewindow.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkConfigurationManager>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace {

const char *const defaultBaseUrl = "https://updates.teskra.com/teskra-view/";
const char *const defaultManifest = "release.json";

// A static inside the function is built on first use, so isOnline() and setOnlineTest() share one
// object whatever the order of static initialisation.
std::function<bool()> &onlineTest()
{
    static std::function<bool()> test;
    return test;
}

// A version: dot-separated decimal numbers, optionally followed by "-" and a pre-release
// label of dot-separated letters, digits and hyphens ("2.1.1", "2.2", "2.1.1-beta.2").
struct Version {
    QStringList numbers;
    QStringList preRelease; // empty for a release
    bool valid = false;
};

Version parseVersion(const QString &text)
{
    static const QRegularExpression pattern("^([0-9]+(?:\\.[0-9]+)*)(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?$");
    Version version;
    // Longer texts are not versions; this also bounds the work for a hostile manifest.
    if (text.size() > 200) {
        return version;
    }
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return version;
    }
    version.numbers = match.captured(1).split('.');
    // The second group is empty when the text has no label; preRelease then stays empty, which
    // marks a release.
    if (match.capturedLength(2) > 0) {
        version.preRelease = match.captured(2).split('.');
    }
    version.valid = true;
    return version;
}

// Compares decimal digit strings of any length: < 0, 0, > 0.
int compareNumbers(QString a, QString b)
{
    // Leading zeros go first, because the length decides below: "007" becomes "7", while "000"
    // keeps its last "0".
    while (a.size() > 1 && a.startsWith('0')) {
        a.remove(0, 1);
    }
    while (b.size() > 1 && b.startsWith('0')) {
        b.remove(0, 1);
    }
    // Without leading zeros the longer number is the larger one, so "10" beats "9". Nothing is
    // converted to an integer, so long numbers cannot overflow.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

bool isNumber(const QString &text)
{
    for (const QChar c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.isEmpty();
}

// Pre-release labels compare part by part: numbers by value and below words, words as
// text; a label that is a prefix of the other is older ("beta" < "beta.2").
int comparePreRelease(const QStringList &a, const QStringList &b)
{
    // For "beta.2" and "beta.10" the first parts are equal, then 2 is below 10 and the result is
    // -1; compared as text, "10" would come first.
    for (int i = 0; i < a.size() && i < b.size(); ++i) {
        const bool numberA = isNumber(a.at(i));
        const bool numberB = isNumber(b.at(i));
        int result = 0;
        if (numberA && numberB) {
            result = compareNumbers(a.at(i), b.at(i));
        } else if (numberA != numberB) {
            result = numberA ? -1 : 1;
        } else {
            result = a.at(i).compare(b.at(i));
        }
        if (result != 0) {
            return result;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The name is appended to the base folder's path, so a separator or a dot name could point outside
// that folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
}

} // namespace

bool isOnline()
{
    if (onlineTest()) {
        return onlineTest()();
    }
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QNetworkConfigurationManager manager;
    // No active configuration already means offline, whatever the manager's own flag says.
    if (manager.allConfigurations(QNetworkConfiguration::Active).isEmpty()) {
        return false;
    }
    return manager.isOnline();
    QT_WARNING_POP
}

void setOnlineTest(std::function<bool()> test)
{
    onlineTest() = std::move(test);
}

// The downloader has no parent, so the destructor has to delete it. The setting is read once,
// here; later changes do not affect this checker.
version_checker::version_checker(QObject *parent)
    : QObject(parent)
    , downloader(new Downloader(nullptr))
{
    const QString manifest = QSettings().value("staging", defaultManifest).toString();
    url = manifestUrl(updateBaseUrl(), manifest);
}

version_checker::~version_checker()
{
    delete downloader;
}

QString version_checker::currentVersion()
{
    return Startup::normalizedVersion(TESKRA_VERSION);
}

QUrl version_checker::updateBaseUrl()
{
    const QByteArray override = qgetenv("TESKRA_VIEW_UPDATE_URL");
    if (!override.isEmpty()) {
        QUrl base(QString::fromUtf8(override), QUrl::StrictMode);
        if (base.isValid() && base.scheme() == "https" && !base.host().isEmpty()) {
            // manifestUrl() joins folder and name without a separator: "/updates" would give
            // "/updatesrelease.json".
            if (!base.path().endsWith('/')) {
                base.setPath(base.path() + '/');
            }
            return base;
        }
        qCWarning(lcUpdate, "TESKRA_VIEW_UPDATE_URL is not an HTTPS address; the built-in update address is used.");
    }
    return QUrl(defaultBaseUrl);
}

QUrl version_checker::manifestUrl(const QUrl &base, const QString &fileName)
{
    QString name = fileName;
    if (!isPlainFileName(name)) {
        qCWarning(lcUpdate, "The update manifest name is not a plain file name; release.json is used.");
        name = defaultManifest;
    }
    QUrl url = base;
    // Both parts are handled in decoded form, so a "%" or "?" in the file name stays a literal
    // character of the path and does not start an escape or a query.
    url.setPath(base.path(QUrl::FullyDecoded) + name, QUrl::DecodedMode);
    return url;
}

void version_checker::checkWithWindow()
{
    // Must be set before the answer arrives: analyze_download() reads a null window as "closed by
    // the user" only when this is true.
    withWindow = true;
    if (!isOnline()) {
        window = new updateWindow(nullptr, QString(), "No Internet",
                                  "No internet available.\nPlease check your network connection and try again.");
        window->show();
        // Only the checker goes; the window has no parent and stays open with its message.
        finish();
        return;
    }
    window = new updateWindow(nullptr, QString(), "Checking for new versions", QString());
    window->show();
    start();
}

void version_checker::checkSilently()
{
    withWindow = false;
    if (!isOnline()) {
        finish();
        return;
    }
    window = nullptr;
    start();
}

void version_checker::start()
{
    connect(downloader, &Downloader::downloadCompleted, this, &version_checker::analyze_download, Qt::UniqueConnection);
    connect(downloader, &Downloader::downloadFailed, this, &version_checker::downloadFailed, Qt::UniqueConnection);
    downloader->startDownload(url, Downloader::manifestLimit);
}

void version_checker::downloadFailed(const QUrl &, const QString &reason)
{
    // Null in a silent check or after the window was closed; the failure is then not shown.
    if (window) {
        window->showFailure("The update information could not be downloaded.\n" + reason);
    }
    finish();
}

void version_checker::finish()
{
    // Deletion waits for the event loop, since this usually runs inside a signal of the
    // downloader, which the destructor deletes.
    deleteLater();
}

void version_checker::analyze_download(const QString &file_path)
{
    QFile file(file_path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Reading one byte past the limit is what lets the size check below notice a longer file.
        // If opening fails, bytes stays empty and the JSON parser reports the error.
        bytes = file.read(Downloader::manifestLimit + 1);
    }
    file.close();
    QJsonParseError status{};
    QJsonDocument document;
    QString problem;
    if (bytes.size() > Downloader::manifestLimit) {
        problem = "The update file is too large.";
    } else {
        document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &status);
        qCDebug(lcUpdate).noquote() << status.errorString();
        if (status.error != QJsonParseError::NoError) {
            problem = "The update file is not valid JSON: " + status.errorString() + ".";
        } else if (!document.isObject()) {
            problem = "The update file holds no object.";
        }
    }
    // A missing "Version", or one that is not a string, gives an empty text, which isVersion()
    // rejects.
    const QString published = problem.isEmpty() ? document.object().value("Version").toString() : QString();
    if (problem.isEmpty() && !isVersion(published)) {
        problem = "The update file names no valid version.";
    }
    const bool newer = problem.isEmpty() && compareVersions(currentVersion(), published) > 0;

    // This case comes first because a null window would otherwise look like a silent check, and a
    // newer version would open a window again.
    if (withWindow && !window) {
        // The user closed the window before the answer came: nobody is waiting for it.
        if (!file_path.isEmpty()) {
            UpdateFolder::removeLeftover(file_path);
        }
    } else if (!problem.isEmpty()) {
        qCWarning(lcUpdate).noquote() << problem;
        if (window) {
            // The window keeps the file so that it goes with the window.
            window->setManifest(file_path);
            window->showFailure("Error getting Update File. \n Please Try again later.\n" + problem);
        } else if (!file_path.isEmpty()) {
            UpdateFolder::removeLeftover(file_path);
        }
    } else if (newer) {
        if (window) {
            window->setManifest(file_path);
        } else {
            // First window of a silent check; it receives the manifest's path through its
            // constructor instead of setManifest().
            window = new updateWindow(nullptr, file_path, "Checking for new version", QString());
            window->show();
        }
    } else if (window) {
        window->setManifest(file_path);
        window->showUpToDate();
    } else if (!file_path.isEmpty()) {
        UpdateFolder::removeLeftover(file_path);
    }
    finish();
}

bool version_checker::isVersion(const QString &text)
{
    return parseVersion(text).valid;
}

int version_checker::compareVersions(const QString &current, const QString &published)
{
    const Version mine = parseVersion(current);
    const Version theirs = parseVersion(published);
    // A published text that is no version is never an update.
    if (!theirs.valid) {
        return -1;
    }
    if (!mine.valid) {
        return 1;
    }
    // The shorter version is padded with "0": "2.1" equals "2.1.0", and "2.2" against "2.1.9" is
    // decided at the second part. The published number is passed first, so a positive result means
    // it is newer.
    const int parts = qMax(mine.numbers.size(), theirs.numbers.size());
    for (int i = 0; i < parts; ++i) {
        const int result = compareNumbers(theirs.numbers.value(i, "0"), mine.numbers.value(i, "0"));
        if (result != 0) {
            return result < 0 ? -1 : 1;
        }
    }
    // A pre-release comes before its release.
    if (mine.preRelease.isEmpty() != theirs.preRelease.isEmpty()) {
        return theirs.preRelease.isEmpty() ? 1 : -1;
    }
    // Either both labels are empty, which gives 0, or both are filled.
    const int result = comparePreRelease(theirs.preRelease, mine.preRelease);
    return result == 0 ? 0 : (result < 0 ? -1 : 1);
}
