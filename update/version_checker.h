#ifndef VERSION_CHECKER_H
#define VERSION_CHECKER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class Downloader;
class updateWindow;

// Whether the computer has an active network configuration and is online.
bool isOnline();
// Replaces the network test (tests simulate a computer with or without a network);
// an empty function restores the real one.
void setOnlineTest(std::function<bool()> test);

// Performs one check for a newer published release: fetches the manifest named by the
// top-level setting "staging" from the update folder and shows the answer in an update
// window. A checker deletes itself once its check is over.
class version_checker : public QObject
{
    Q_OBJECT
public:
    explicit version_checker(QObject *parent = nullptr);
    ~version_checker() override;

    // The about window's entry: a window shows the progress and the answer.
    void checkWithWindow();
    // The main window's entry: a window opens only when an update exists.
    void checkSilently();

    // < 0 when published is older than current, 0 when equal, > 0 when newer. Numeric
    // parts are compared by value (missing ones count as 0); a pre-release ("2.1.1-beta")
    // is older than its release and newer than the release before. A published text that
    // is no version is never newer.
    static int compareVersions(const QString &current, const QString &published);
    static bool isVersion(const QString &text);
    // The application's own version, "2.1.0".
    static QString currentVersion();
    // The HTTPS folder of the manifest and installers. The environment variable
    // TESKRA_VIEW_UPDATE_URL replaces the built-in one (an HTTPS address only).
    static QUrl updateBaseUrl();
    // The manifest's address for a manifest file name; a name that is not a plain file
    // name falls back to "release.json".
    static QUrl manifestUrl(const QUrl &base, const QString &fileName);

    QUrl manifestAddress() const { return url; }

public slots:
    void analyze_download(const QString &file_path);

private:
    void start();
    void downloadFailed(const QUrl &url, const QString &reason);
    void finish();

    Downloader *downloader = nullptr;
    QUrl url;
    QPointer<updateWindow> window;
    // The check shows a window from its start (the window may have been closed since).
    bool withWindow = false;
};

#endif // VERSION_CHECKER_H
