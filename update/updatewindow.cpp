/*
 * Shows a release described by a manifest file and takes the user from there to a started
 * installer. Control runs through callbacks: the update button starts the installer download, its
 * completion starts the signature download, that completion opens a question, and a Yes runs
 * install(), which copies, checks and starts the installer and then quits the application.
 * installerUrl, installerPath and signaturePath carry the progress from step to step, and the
 * updating flag in Config decides whether cleanUp() may delete the installer. A refusal or a
 * declined question closes the window, which deletes itself and its leftover files.
 */
#include "updatewindow.h"

#include "app/config.h"
#include "update/downloader.h"
#include "update/installerlaunch.h"
#include "update/installersignature.h"
#include "update/updatefolder.h"
#include "update/updatelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

const char *const waitText = "Checking for new Versions. \nPlease Wait...";
const char *const errorText = "Error getting Update File. \n Please Try again later.";
const char *const buttonStyle = "background-color: #474747;\nborder-style: solid;\nborder-width: 5px;\n"
                                "border-radius: 10px;\nborder-color: transparent;\ncolor: white;";

bool isRegularFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QFont sizedFont(const QWidget *widget, int points, bool bold = false)
{
    QFont font = widget->font();
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Installers come only over HTTPS from a named host.
bool isInstallerAddress(const QUrl &url)
{
    // The callers parse in strict mode, so malformed text arrives here as an invalid URL. A path
    // ending in a slash has no file name and is refused: /updates/ fails, /updates/setup.run
    // passes.
    return url.isValid() && url.scheme() == "https" && !url.host().isEmpty() && !url.fileName().isEmpty();
}

// Version and date are short texts; a hostile manifest must not fill the window.
QString shortText(const QString &text)
{
    const int limit = 100;
    // A text of 250 characters becomes its first 100 plus an ellipsis, 101 in all; one of exactly
    // 100 is unchanged.
    return text.size() > limit ? text.left(limit) + QChar(0x2026) : text;
}

// A failure box over the window, answered in its own time (the window goes on meanwhile).
// The cause may carry text of the server (a reason phrase, an address): shown as plain
// text, never as markup.
QMessageBox *openWarning(QWidget *window, const QString &text, const QString &cause)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle("Teskra View Update");
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(cause);
    // The informative text has a label of its own, which exists only once setInformativeText has
    // run and is found by Qt's internal object name; hence the order of calls and the test for
    // null.
    if (auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel")) {
        label->setTextFormat(Qt::PlainText);
    }
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    // open() returns at once; a caller that has to wait for the answer connects to finished, as
    // refuse() does.
    box->open();
    return box;
}

QUrl signatureUrlFor(const QUrl &installer)
{
    QUrl url = installer;
    // The path is taken encoded and set in tolerant mode so that its escapes survive: /a%20b.run
    // becomes /a%20b.run.p7s. The default mode would read the percent sign as text and give
    // /a%2520b.run.p7s. A query stays as it was, after the suffix.
    url.setPath(installer.path(QUrl::FullyEncoded) + ".p7s", QUrl::TolerantMode);
    return url;
}

} // namespace

updateWindow::updateWindow(QWidget *parent, const QString &manifest, const QString &title, const QString &message)
    : QWidget(parent)
    , ui(new Ui::updateWindow)
    , manifestPath(manifest)
{
    setupUi();
    setAttribute(Qt::WA_DeleteOnClose);
    if (isRegularFile(manifestPath)) {
        showRelease();
    } else {
        // Without a manifest the window waits for setManifest() and offers no update meanwhile.
        ui->versionBrowser->setPlainText(waitText);
        ui->updateButton->hide();
    }
    // Set after setupUi(), whose retranslateUi() gives the window a placeholder title.
    setWindowTitle(title);
    // A given message comes last: it replaces whatever the manifest put in the browser and hides
    // the button even if the manifest names an installer.
    if (!message.isEmpty()) {
        ui->versionBrowser->setPlainText(message);
        ui->updateButton->hide();
    }
}

updateWindow::~updateWindow()
{
    // An installer still on its way is no longer wanted: stop it rather than leave an
    // orphaned file in the data folder.
    delete downloader;
    // The downloaders have no parent, so Qt does not delete them with the window. Both go before
    // cleanUp() so that neither is still at work when the files are removed.
    delete signatureDownloader;
    cleanUp();
    delete ui;
}

// The name looked up under Installers in the manifest, fixed when compiling; every platform but
// Windows gets the Linux entry.
QString updateWindow::installerKey()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Win");
#else
    return QStringLiteral("Linux");
#endif
}

void updateWindow::setupUi()
{
    setObjectName("updateWindow");
    // Minimum and maximum are equal, so the window keeps one size, which the absolute geometry of
    // the title and the panel relies on.
    setMinimumSize(514, 350);
    setMaximumSize(514, 350);
    resize(514, 350);
    setStyleSheet("background-color: rgb(71, 71, 71);");

    ui->mainLabel = new QLabel(this);
    ui->mainLabel->setObjectName("mainLabel");
    ui->mainLabel->setGeometry(150, 10, 221, 31);
    ui->mainLabel->setFont(sizedFont(this, 12));
    ui->mainLabel->setStyleSheet("color:white");
    ui->mainLabel->setAlignment(Qt::AlignCenter);

    ui->widget = new QWidget(this);
    ui->widget->setObjectName("widget");
    ui->widget->setGeometry(10, 50, 491, 281);
    ui->widget->setStyleSheet("background-color: rgb(200, 200, 200);\n");

    ui->gridLayout_2 = new QGridLayout(ui->widget);
    ui->gridLayout_2->setObjectName("gridLayout_2");
    QMargins margins = ui->gridLayout_2->contentsMargins();
    ui->gridLayout_2->setContentsMargins(margins.left(), 0, margins.right(), 0);

    ui->verticalLayout = new QVBoxLayout();
    ui->verticalLayout->setObjectName("verticalLayout");
    margins = ui->verticalLayout->contentsMargins();
    ui->verticalLayout->setContentsMargins(margins.left(), 2, margins.right(), 0);

    ui->versionFormLayout = new QFormLayout();
    ui->versionFormLayout->setObjectName("versionFormLayout");
    ui->versionFormLayout->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto makeLabel = [this](const char *name, bool bold) {
        auto *label = new QLabel(ui->widget);
        label->setObjectName(name);
        label->setFont(sizedFont(this, 10, bold));
        // Values come from the server: never markup.
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    ui->versionLabel = makeLabel("versionLabel", false);
    ui->versionValLabel = makeLabel("versionValLabel", true);
    ui->releaseDateLabel = makeLabel("releaseDateLabel", false);
    ui->releaseDateValLabel = makeLabel("releaseDateValLabel", true);
    ui->versionFormLayout->setWidget(0, QFormLayout::LabelRole, ui->versionLabel);
    ui->versionFormLayout->setWidget(0, QFormLayout::FieldRole, ui->versionValLabel);
    ui->versionFormLayout->setWidget(1, QFormLayout::LabelRole, ui->releaseDateLabel);
    ui->versionFormLayout->setWidget(1, QFormLayout::FieldRole, ui->releaseDateValLabel);
    ui->verticalLayout->addLayout(ui->versionFormLayout);

    ui->releaseNoteLabel = makeLabel("releaseNoteLabel", false);
    ui->verticalLayout->addWidget(ui->releaseNoteLabel);

    ui->versionBrowser = new QTextBrowser(ui->widget);
    ui->versionBrowser->setObjectName("versionBrowser");
    // Links in release notes neither navigate the box nor open anything.
    ui->versionBrowser->setOpenLinks(false);
    ui->versionBrowser->setOpenExternalLinks(false);
    ui->verticalLayout->addWidget(ui->versionBrowser);

    ui->formLayout = new QFormLayout();
    ui->formLayout->setObjectName("formLayout");
    auto makeButton = [this](const char *name) {
        auto *button = new QPushButton(ui->widget);
        // The name is functional: connectSlotsByName uses it to tie updateButton's clicked signal
        // to on_updateButton_clicked, so renaming only one of them leaves the button dead.
        button->setObjectName(name);
        button->setFont(sizedFont(this, 12));
        button->setStyleSheet(buttonStyle);
        return button;
    };
    ui->updateButton = makeButton("updateButton");
    ui->closeButton = makeButton("closeButton");
    ui->formLayout->setWidget(0, QFormLayout::SpanningRole, ui->updateButton);
    ui->formLayout->setWidget(1, QFormLayout::SpanningRole, ui->closeButton);
    ui->verticalLayout->addLayout(ui->formLayout);

    ui->gridLayout_2->addLayout(ui->verticalLayout, 0, 0);

    retranslateUi();
    // Runs last, because it finds only children that already exist and have their names.
    QMetaObject::connectSlotsByName(this);
}

void updateWindow::retranslateUi()
{
    setWindowTitle(tr("Form"));
    ui->mainLabel->setText(tr("Software Update"));
    ui->versionLabel->setText(tr("Version: "));
    // The value labels are reset too, so a call after showRelease() would wipe the version and
    // date shown.
    ui->versionValLabel->setText(tr("N/A"));
    ui->releaseDateLabel->setText(tr("Release Date: "));
    ui->releaseDateValLabel->setText(tr("N/A"));
    ui->releaseNoteLabel->setText(tr("Release Notes"));
    ui->updateButton->setText(tr("Update"));
    ui->closeButton->setText(tr("Close"));
}

void updateWindow::setManifest(const QString &path)
{
    manifestPath = path;
    if (isRegularFile(path)) {
        showRelease();
    } else {
        ui->versionBrowser->setPlainText(errorText);
    }
}

void updateWindow::showRelease()
{
    QFile file(manifestPath);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Asking for one byte more than allowed reveals an oversized manifest without reading it
        // whole. A file that cannot be opened leaves bytes empty, which fails as JSON further
        // down.
        bytes = file.read(Downloader::manifestLimit + 1);
        file.close();
    }
    if (bytes.size() > Downloader::manifestLimit) {
        showFailure(QString(errorText) + "\nThe update file is too large.");
        return;
    }
    QJsonParseError status;
    // Going through QString replaces invalid UTF-8 with U+FFFD, so a damaged character does not
    // make the parser reject the whole manifest.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &status);
    if (status.error != QJsonParseError::NoError) {
        qCDebug(lcUpdate).noquote() << status.errorString();
        ui->versionBrowser->setPlainText(errorText);
        return;
    }
    // If the top level is an array, object() is empty: the labels keep their texts, the address is
    // empty and the button is hidden.
    const QJsonObject release = document.object();
    const QJsonValue version = release.value("Version");
    const QJsonValue date = release.value("ReleaseDate");
    const QJsonValue notes = release.value("ReleaseNote");
    installerUrl = release.value("Installers").toObject().value(installerKey()).toString();
    if (version.isString()) {
        ui->versionValLabel->setText(shortText(version.toString()));
    }
    if (date.isString()) {
        ui->releaseDateValLabel->setText(shortText(date.toString()));
    }
    // Plain text: markup in the notes (an image of a local file, a link) is shown as written.
    if (notes.isString()) {
        ui->versionBrowser->setPlainText(notes.toString());
    }
    if (isInstallerAddress(QUrl(installerUrl, QUrl::StrictMode))) {
        ui->updateButton->show();
    } else {
        qCWarning(lcUpdate, "The update manifest names no HTTPS installer for this platform.");
        ui->updateButton->hide();
    }
}

void updateWindow::showUpToDate()
{
    ui->versionBrowser->setPlainText("No Update Available at this moment.");
    setWindowTitle("Software up to date.");
    ui->updateButton->hide();
}

void updateWindow::showFailure(const QString &text)
{
    ui->versionBrowser->setPlainText(text);
    ui->updateButton->hide();
}

void updateWindow::on_updateButton_clicked()
{
    // The first click starts the download. downloader stays set after success, so later clicks
    // take the second branch and lead to the question only when both files are there.
    if (!downloader) {
        const QUrl url(installerUrl, QUrl::StrictMode);
        if (!isInstallerAddress(url)) {
            return;
        }
        downloader = new Downloader(nullptr);
        qCDebug(lcUpdate).noquote() << installerUrl;
        // The signals are connected before the start, so that no result can be missed.
        connect(downloader, &Downloader::downloadCompleted, this, &updateWindow::install_download);
        connect(downloader, &Downloader::downloadFailed, this,
                [this](const QUrl &, const QString &reason) { installerFailed(reason); });
        downloader->startDownloadWithProgress(url, Downloader::installerLimit);
    } else if (isRegularFile(installerPath) && isRegularFile(signaturePath)) {
        askForInstallation();
    }
    // Otherwise the installer or its signature is still on its way.
}

void updateWindow::on_closeButton_clicked()
{
    close();
}

void updateWindow::install_download(const QString &file_path)
{
    installerPath = file_path;
    if (!isRegularFile(installerPath)) {
        return;
    }
    Config::instance().setUpdateFile(installerPath);
    // The detached signature lies beside the installer; the question is asked once it is here.
    delete signatureDownloader;
    signatureDownloader = new Downloader(nullptr);
    connect(signatureDownloader, &Downloader::downloadCompleted, this, &updateWindow::signatureReady);
    connect(signatureDownloader, &Downloader::downloadFailed, this,
            [this](const QUrl &, const QString &reason) { signatureMissing(reason); });
    signatureDownloader->startDownload(signatureUrlFor(QUrl(installerUrl, QUrl::StrictMode)),
                                       Downloader::signatureLimit);
}

void updateWindow::installerFailed(const QString &reason)
{
    qCWarning(lcUpdate).noquote() << "The update could not be downloaded: " + reason;
    // This download is over; its downloader goes once its signal has returned.
    downloader->deleteLater();
    downloader = nullptr;
    showFailure("The update could not be downloaded.\n" + reason);
    openWarning(this, "The update could not be downloaded.", reason);
}

void updateWindow::signatureReady(const QString &path)
{
    signaturePath = path;
    askForInstallation();
}

void updateWindow::signatureMissing(const QString &reason)
{
    // A signature that cannot be fetched counts as none: the installer is not started, and the
    // user reads the text for unsigned installers plus the cause.
    refuse(InstallerSignature::resultText(InstallerSignature::SR_UNSIGNED, Config::instance().updatePublisher()) +
           "\nIts signature could not be downloaded: " + reason);
}

void updateWindow::askForInstallation()
{
    if (question) {
        return; // asked already; the answer is still to come
    }
    question = new QMessageBox(this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowTitle("Teskra View Update");
    question->setText("An update is ready to be installed.");
    question->setInformativeText("Teskra View will need to restart. Do you want to proceed?");
    question->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    question->setDefaultButton(QMessageBox::Cancel);
    // The box is the window's: a window closed meanwhile takes its question along, and no
    // answer comes.
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        // Every answer but Yes, Escape included, gives the update up: close() deletes the window,
        // and its destructor removes the downloaded files.
        if (answer != QMessageBox::Yes) {
            close();
            return;
        }
        install();
    });
    question->open();
}

void updateWindow::install()
{
    Config &config = Config::instance();
    const QString publisher = config.updatePublisher();
    QString trustStore = config.updateTrustStore();
    if (trustStore.isEmpty()) {
        trustStore = InstallerSignature::defaultTrustStore(QCoreApplication::applicationDirPath());
    }
    InstallerLaunch launch(installerPath);
    // The copy is checked, not the download, so copy() has to come first; || stops at the first
    // failure, whose reason error() then holds. After a refusal the download stays until the
    // window closes and cleanUp() removes it.
    if (!launch.copy() || !launch.check(signaturePath, trustStore, publisher)) {
        refuse(launch.error());
        return;
    }
    // Emitted while the download still exists; it is deleted a few lines on, so only a directly
    // connected slot can count on reading the file.
    emit installerVerified(installerPath);

    // Must come before cleanUp(): with the flag set, neither this call nor the one in the
    // destructor blanks the update file entry, which has to go on naming the started copy.
    config.setUpdating(true);
    cleanUp();
    // The download itself is no longer needed; the next start removes the started copy.
    UpdateFolder::removeLeftover(installerPath);
    config.setUpdateFile(launch.program());
    if (!launch.start()) {
        // Takes back both settings made above, since nothing was started. The download is already
        // gone, so another try needs a new one.
        config.setUpdating(false);
        config.setUpdateFile("");
        refuse(launch.error()); // the copy goes with the launch
        return;
    }
    // quit() only asks the event loop to end, so this function still returns and destroys launch;
    // a started copy survives that.
    QCoreApplication::quit();
}

void updateWindow::refuse(const QString &reason)
{
    qCWarning(lcUpdate).noquote() << "The update was not installed: " + reason;
    // The window goes once the user has read why.
    QMessageBox *box = openWarning(this, "The update could not be installed.", reason);
    connect(box, &QMessageBox::finished, this, [this] { close(); });
}

void updateWindow::cleanUp()
{
    // Only files of the update folder are ever deleted.
    UpdateFolder::removeLeftover(manifestPath);
    // install() and the destructor may both get here. An empty path or a file already removed only
    // makes removeLeftover() return false, so a second call does no harm.
    UpdateFolder::removeLeftover(signaturePath);
    Config &config = Config::instance();
    // Without a finished download installerPath is empty, and the configuration entry is left
    // alone.
    if (!config.updating() && !installerPath.isEmpty()) {
        UpdateFolder::removeLeftover(installerPath);
        config.setUpdateFile("");
    }
}

void updateWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Keeps the distance from the window's corner to the pointer for mouseMoveEvent. With the
        // corner at (100, 200), a press at (130, 215) stores (30, 15); moving the pointer to (150,
        // 225) then puts the corner at (120, 210).
        dragOffset = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void updateWindow::mouseReleaseEvent(QMouseEvent *) { }

void updateWindow::mouseMoveEvent(QMouseEvent *event)
{
    // buttons(), not button(): a move event names no single button that caused it, only the set
    // held down.
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPos() - dragOffset);
        event->accept();
    }
}
