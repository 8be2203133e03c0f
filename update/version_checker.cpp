#include "version_checker.h"

#include "app/startup.h"
#include "update/downloader.h"
#include "update/updatewindow.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkConfigurationManager>
#include <QSettings>
#include <QStringList>

Q_LOGGING_CATEGORY(lcUpdate, "teskra.update")

namespace {

const char *const defaultBaseUrl = "https://updates.teskra.com/teskra-view/";
const char *const defaultManifest = "release.json";

std::function<bool()> &onlineTest()
{
    static std::function<bool()> test;
    return test;
}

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
    url.setPath(base.path(QUrl::FullyDecoded) + name, QUrl::DecodedMode);
    return url;
}

void version_checker::checkWithWindow()
{
    withWindow = true;
    if (!isOnline()) {
        window = new updateWindow(nullptr, QString(), "No Internet",
                                  "No internet available.\nPlease check your network connection and try again.");
        window->show();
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
    // A failed download leaves the window as it is; the check is over all the same.
    connect(downloader, &Downloader::downloadFailed, this, &version_checker::finish, Qt::UniqueConnection);
    downloader->startDownload(url);
}

void version_checker::finish()
{
    deleteLater();
}

void version_checker::analyze_download(QString file_path)
{
    QFile file(file_path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        bytes = file.readAll();
    }
    QJsonParseError status;
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &status);
    qCDebug(lcUpdate).noquote() << status.errorString();
    file.close();

    const QString published = document.isObject() ? document.object().value("Version").toString() : QString();
    const bool newer = compareVersions(currentVersion(), published) > 0;

    if (withWindow && !window) {
        // The user closed the window before the answer came: nobody is waiting for it.
        if (!file_path.isEmpty()) {
            QFile::remove(file_path);
        }
    } else if (newer) {
        if (window) {
            window->setManifest(file_path);
        } else {
            window = new updateWindow(nullptr, file_path, "Checking for new version", QString());
            window->show();
        }
    } else if (window) {
        window->setManifest(file_path);
        window->showUpToDate();
    } else if (!file_path.isEmpty()) {
        QFile::remove(file_path);
    }
    finish();
}

int version_checker::compareVersions(const QString &current, const QString &published)
{
    QStringList mine = current.split('.', Qt::KeepEmptyParts);
    QStringList theirs = published.split('.', Qt::KeepEmptyParts);
    while (mine.size() < theirs.size()) {
        mine << "0";
    }
    while (theirs.size() < mine.size()) {
        theirs << "0";
    }
    for (int i = 0; i < mine.size(); ++i) {
        const int own = mine.at(i).toInt();
        const int other = theirs.at(i).toInt();
        if (other < own) {
            return -1;
        }
        if (other > own) {
            return 1;
        }
    }
    return 0;
}
