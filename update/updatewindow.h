#ifndef UPDATEWINDOW_H
#define UPDATEWINDOW_H

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class Downloader;
class QFormLayout;
class QGridLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QTextBrowser;
class QVBoxLayout;

namespace Ui {
// The update window's widget set.
struct updateWindow {
    QLabel *mainLabel = nullptr;
    QWidget *widget = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QFormLayout *versionFormLayout = nullptr;
    QLabel *versionLabel = nullptr;
    QLabel *versionValLabel = nullptr;
    QLabel *releaseDateLabel = nullptr;
    QLabel *releaseDateValLabel = nullptr;
    QLabel *releaseNoteLabel = nullptr;
    QTextBrowser *versionBrowser = nullptr;
    QFormLayout *formLayout = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *closeButton = nullptr;
};
} // namespace Ui

// Shows a published release or a status message, downloads the installer on Update,
// checks its signature, and starts it once the user agrees. Deletes itself on close and
// then removes the files it downloaded, except an installer that has been started.
class updateWindow : public QWidget
{
    Q_OBJECT
public:
    updateWindow(QWidget *parent, const QString &manifestPath, const QString &title, const QString &message);
    ~updateWindow() override;

    void setManifest(const QString &path);
    void showUpToDate();
    // Shows a failure in words (plain text) and hides the Update button.
    void showFailure(const QString &text);

    // The manifest key of this platform's installer inside "Installers".
    static QString installerKey();

public slots:
    void install_download(const QString &file_path);

signals:
    // The downloaded installer at path has passed its signature check; what is started
    // next is the checked private copy, whatever happens to path from now on.
    void installerVerified(QString path);

private slots:
    void on_updateButton_clicked();
    void on_closeButton_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void setupUi();
    void retranslateUi();
    void showRelease();
    void installerFailed(const QString &reason);
    void signatureReady(const QString &path);
    void signatureMissing(const QString &reason);
    // Opens the question; the answer's slot goes on with install() or closes the window.
    void askForInstallation();
    // Copies the installer into a fresh private folder, checks the copy's signature and,
    // when it holds, starts that copy and quits (InstallerLaunch).
    void install();
    // Tells why the update was not installed, then closes the window.
    void refuse(const QString &reason);
    void cleanUp();

    Ui::updateWindow *ui = nullptr;
    QPoint dragOffset;
    Downloader *downloader = nullptr;
    // Fetches the installer's detached signature once the installer is saved.
    Downloader *signatureDownloader = nullptr;
    QString manifestPath;
    QString installerPath;
    QString installerUrl;
    QString signaturePath;
    QPointer<QMessageBox> question; // the open "ready to be installed" question, if any
};

#endif // UPDATEWINDOW_H
