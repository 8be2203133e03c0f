/*
 * Builds the About window in code and fills in its version fields. The constructor creates the
 * widgets, shows the application's version at once and starts an ADB command whose result arrives
 * later through a signal; until then the ADB field reads N/A. The result handler passes the
 * command's output to a text parser and puts what it finds in the label. The licence buttons share
 * one helper that opens a separate viewer window. The fields of `ui` are assigned by setupUi(), so
 * it has to run before anything else uses them.
 */
#include "aboutmenu.h"

#include "widgets/logorow.h"

#include "app/config.h"
#include "update/version_checker.h"
#include "widgets/licenseviewer.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Enlarges the label's own default font, so a 9 point default gives an 11 point heading. This
// counts on a font sized in points: pointSize() is -1 for one sized in pixels.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 2);
    label->setFont(font);
    return label;
}

// Only the text is escaped; the address goes into the href as it is, so callers must pass one that
// is valid inside a quoted attribute. The two-argument arg() fills both places in one pass, so a
// percent sequence in the address is not taken for a placeholder.
QLabel *link(const QString &address, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(address, text.toHtmlEscaped()), parent);
    label->setTextFormat(Qt::RichText);
    // Makes the label hand a clicked link to the desktop's browser; otherwise it would only emit
    // linkActivated().
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

// The style sheet has no selector, so it also applies to the widgets placed inside the panel and
// overrides the window's dark background there. A child that needs another colour must set its
// own.
QWidget *panel(const QString &name, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setStyleSheet("background-color: rgb(200, 200, 200);\n");
    return widget;
}

} // namespace

aboutMenu::aboutMenu(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::aboutMenu)
{
    setupUi();
    // Connected before the command starts, so that its result cannot be missed.
    connect(&adb, &AdbProcess::adbProcessResult, this, &aboutMenu::onAdbResult);
    ui->checkUpdateBtn->setVisible(false);
    ui->versionLabel->setText(QCoreApplication::applicationVersion());
    adb.execute("", {"--version"});
}

aboutMenu::~aboutMenu()
{
    // Frees only the structure of pointers; the labels and buttons belong to their parent widgets,
    // which delete them.
    delete ui;
}

void aboutMenu::setupUi()
{
    setObjectName("aboutMenu");
    setWindowTitle(tr("About"));
    resize(456, 563);
    setMaximumSize(600, 800);
    setStyleSheet("background-color: rgb(71, 71, 71);");
    auto *layout = new QVBoxLayout(this);

    layout->addLayout(new LogoRow(this));

    QWidget *software = panel("software", this);
    auto *softwareGrid = new QGridLayout(software);
    softwareGrid->addWidget(heading(tr("Software"), software), 0, 0, 1, 2);
    softwareGrid->addWidget(new QLabel(tr("Company:"), software), 1, 0);
    softwareGrid->addWidget(new QLabel(tr("Teskra"), software), 1, 1);
    softwareGrid->addWidget(new QLabel(tr("Version:"), software), 2, 0);
    ui->versionLabel = new QLabel(software);
    ui->versionLabel->setObjectName("versionLabel");
    softwareGrid->addWidget(ui->versionLabel, 2, 1);
    softwareGrid->addWidget(new QLabel(tr("ADB:"), software), 3, 0);
    ui->adbVersionLabel = new QLabel("N/A", software);
    ui->adbVersionLabel->setObjectName("adbVersionLabel");
    softwareGrid->addWidget(ui->adbVersionLabel, 3, 1);
    ui->checkUpdateBtn = new QPushButton(tr("Check for Updates"), software);
    ui->checkUpdateBtn->setObjectName("checkUpdateBtn");
    softwareGrid->addWidget(ui->checkUpdateBtn, 4, 0, 1, 2);
    layout->addWidget(software);

    QWidget *contact = panel("contact_us", this);
    auto *contactGrid = new QGridLayout(contact);
    contactGrid->addWidget(heading(tr("Contact Us"), contact), 0, 0, 1, 2);
    contactGrid->addWidget(new QLabel(tr("Support:"), contact), 1, 0);
    contactGrid->addWidget(link("https://teskra.com/support", "teskra.com/support", contact), 1, 1);
    contactGrid->addWidget(new QLabel(tr("Homepage:"), contact), 2, 0);
    contactGrid->addWidget(link("https://teskra.com", "teskra.com", contact), 2, 1);
    contactGrid->addWidget(new QLabel(tr("Developers:"), contact), 3, 0);
    contactGrid->addWidget(link("https://teskra.com/developers", "teskra.com/developers", contact), 3, 1);
    layout->addWidget(contact);

    QWidget *licenses = panel("licenses", this);
    auto *licenseGrid = new QGridLayout(licenses);
    licenseGrid->addWidget(heading(tr("Licenses"), licenses), 0, 0, 1, 4);
    // Set on each button itself, because the light grey of the panel would otherwise reach the
    // buttons too.
    const QString buttonStyle = "background-color: #474747;\nborder-style: solid;\nborder-width: 5px;\n"
                                "border-radius: 10px;\nborder-color: transparent;\ncolor: white;";
    // Places the button in row 1. The four buttons fix the grid at four columns, which is why the
    // headings and links in the other rows span four, or three beside a label.
    auto makeButton = [&](const char *name, const QString &text, int column) {
        auto *button = new QPushButton(text, licenses);
        button->setObjectName(name);
        button->setFixedSize(80, 36);
        button->setStyleSheet(buttonStyle);
        licenseGrid->addWidget(button, 1, column);
        return button;
    };
    ui->teskraLicenseBtn = makeButton("teskraLicenseBtn", tr("Teskra"), 0);
    ui->apacheLicenseBtn = makeButton("apacheLicenseBtn", tr("Apache"), 1);
    ui->gplLicenseBtn = makeButton("gplLicenseBtn", tr("GPL2"), 2);
    ui->lgplLienceBtn = makeButton("lgplLienceBtn", tr("LGPL3"), 3);
    licenseGrid->addWidget(new QLabel(tr("EULA:"), licenses), 2, 0);
    licenseGrid->addWidget(link("https://teskra.com/eula", "teskra.com/eula", licenses), 2, 1, 1, 3);
    licenseGrid->addWidget(new QLabel(tr("LEGAL:"), licenses), 3, 0);
    licenseGrid->addWidget(link("https://teskra.com/legal", "teskra.com/legal", licenses), 3, 1, 1, 3);
    licenseGrid->addWidget(heading(tr("ThirdParty"), licenses), 4, 0, 1, 4);
    licenseGrid->addWidget(link("https://ffmpeg.org/legal.html", "FFmpeg", licenses), 5, 0, 1, 4);
    licenseGrid->addWidget(link("https://www.qt.io/licensing/", "Qt", licenses), 6, 0, 1, 4);
    licenseGrid->addWidget(link("https://teskra.com/legal/singleapplication", "SingleApplication", licenses), 7, 0, 1,
                           4);
    layout->addWidget(licenses);

    connect(ui->teskraLicenseBtn, &QPushButton::clicked, this, &aboutMenu::on_teskraLicenseBtn_clicked);
    connect(ui->apacheLicenseBtn, &QPushButton::clicked, this, &aboutMenu::on_apacheLicenseBtn_clicked);
    connect(ui->gplLicenseBtn, &QPushButton::clicked, this, &aboutMenu::on_gplLicenseBtn_clicked);
    connect(ui->lgplLienceBtn, &QPushButton::clicked, this, &aboutMenu::on_lgplLienceBtn_clicked);
    connect(ui->checkUpdateBtn, &QPushButton::clicked, this, &aboutMenu::on_checkUpdateBtn_clicked);
}

// Repeats the constructor's refresh on existing widgets: the version query runs again and
// onAdbResult() replaces the label's text when it ends.
void aboutMenu::initUI()
{
    ui->checkUpdateBtn->setVisible(false);
    ui->versionLabel->setText(QCoreApplication::applicationVersion());
    adb.execute("", {"--version"});
}

void aboutMenu::initSlots()
{
    // The constructor has already made this connection. Qt::UniqueConnection makes the repeat do
    // nothing; without it onAdbResult() would run twice for each result.
    connect(&adb, &AdbProcess::adbProcessResult, this, &aboutMenu::onAdbResult, Qt::UniqueConnection);
}

// Takes the first run of digits, with any dotted groups, wherever it stands in the output:
// "version 1.0.41" gives "1.0.41", or "1.0.41 (System)" with systemAdb set. Later numbers are
// ignored, and output without a digit, empty output included, gives "N/A".
QString aboutMenu::adbVersionText(const QString &output, bool systemAdb)
{
    static const QRegularExpression version("((([0-9]{1,}\\.)*[0-9]{1,}))");
    const QRegularExpressionMatch match = version.match(output);
    if (!match.hasMatch()) {
        return "N/A";
    }
    return match.captured(0) + (systemAdb ? " (System)" : "");
}

void aboutMenu::onAdbResult(AdbProcess::ADB_EXEC_RESULT processResult)
{
    if (processResult == AdbProcess::ADB_EXEC_OK) {
        // The setting is read when the result arrives, not when the command was started, so the
        // suffix follows the setting at that moment.
        ui->adbVersionLabel->setText(adbVersionText(adb.standardOutput(), Config::instance().useSystemAdb()));
    } else {
        // Every result other than ADB_EXEC_OK ends here and also clears a version shown earlier; a
        // later ADB_EXEC_OK fills it in again.
        ui->adbVersionLabel->setText("N/A");
    }
}

void aboutMenu::openLicense(const QString &resource, const QString &title)
{
    // Created without a parent, so it is not tied to this window as a child, and no pointer to it
    // is kept: each click opens another viewer.
    auto *viewer = new licenseViewer(nullptr, resource, title);
    viewer->show();
}

void aboutMenu::on_teskraLicenseBtn_clicked()
{
    openLicense(":/licenses/teskra_license.txt", "Teskra License");
}
void aboutMenu::on_apacheLicenseBtn_clicked()
{
    openLicense(":/licenses/apache_license.txt", "Apache License");
}
void aboutMenu::on_gplLicenseBtn_clicked()
{
    openLicense(":/licenses/gpl2_license.txt", "GPL2 License");
}
void aboutMenu::on_lgplLienceBtn_clicked()
{
    openLicense(":/licenses/lgpl3_license.txt", "LGPL3 License");
}

void aboutMenu::on_checkUpdateBtn_clicked()
{
    // A new checker per click; it deletes itself when its check is over.
    auto *checker = new version_checker(nullptr);
    checker->checkWithWindow();
}
