/*
 * Builds the help window once, in the constructor, and then only displays it: no slot or event
 * handler is added here. Two small functions make the pieces, one turning an icon, a title and a
 * text into HTML and the other wrapping finished HTML in a label. The constructor joins these into
 * two grey panels stacked under the logo row. Text is translated while the window is built, so a
 * window already open keeps the language it was made with.
 */
#include "helpmenu.h"

#include "widgets/logorow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The rules have no selector, so Qt applies them to the panel and also to the widgets inside it.
// The labels take their light background from here, and richText() has to cancel the border.
const char *const panelStyle = "background-color: rgb(200, 200, 200);\nborder: 1px solid grey;\n";

// Returns one table row with the icon in the left cell and the bold title over the text in the
// right one. Title and text go in as HTML without escaping, so tags in them work and a literal <
// or & must be written as an entity.
QString topic(const QString &icon, const QString &title, const QString &text)
{
    // The three-argument arg() fills all places in one pass, so a %2 or %3 inside an inserted
    // title or text stays as it is; chained arg() calls would replace it. The icon cell's #474747
    // is rgb(71, 71, 71), the window's own background, which sets the icon off from the light
    // panel.
    return QString("<table cellpadding=\"4\"><tr><td valign=\"middle\" style=\"background-color: #474747;\">"
                   "<img src=\"%1\" width=\"28\" height=\"28\"></td>"
                   "<td valign=\"middle\"><b>%2</b><br>%3</td></tr></table>")
        .arg(icon, title, text);
}

QLabel *richText(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    // Without wrapping, each paragraph would be one long line and force the window to that width.
    label->setWordWrap(true);
    // Overrides the border inherited from the panel, which would otherwise frame the label a
    // second time. The background is left unset, so the panel's still applies.
    label->setStyleSheet("border: none;");
    return label;
}

} // namespace

helpMenu::helpMenu(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::helpMenu)
{
    setObjectName("helpMenu");
    setWindowTitle(tr("Help"));
    resize(600, 747);
    // Reaches the child widgets too, but a widget's own style sheet wins over an inherited one, so
    // the panels stay light.
    setStyleSheet("background-color: rgb(71, 71, 71);");
    auto *layout = new QVBoxLayout(this);

    layout->addLayout(new LogoRow(this));

    ui->deviceManager = new QWidget(this);
    ui->deviceManager->setObjectName("deviceManager");
    ui->deviceManager->setStyleSheet(panelStyle);
    auto *managerLayout = new QVBoxLayout(ui->deviceManager);
    // The adjacent literals form a single string and so a single translation key: changing one
    // word anywhere in it leaves existing translations unmatched. Menu arrows are written as -&gt;
    // because the text is parsed as HTML.
    ui->deviceManagerText =
        richText(tr("<h3>Device Manager</h3>"
                    "<p>Teskra View can show several pairs of glasses at once. Every pair that adb reports "
                    "is listed in the device manager. Connect the glasses by USB with USB debugging allowed "
                    "on them; a pair that still waits for that permission, or whose cable must be plugged in "
                    "again, is listed greyed with what to do.</p>"
                    "<p>Refresh the list with <b>Devices -&gt; Refresh Device List</b> (F5) from the menu. "
                    "<b>Devices -&gt; Connect over Network...</b> reaches glasses by their network address "
                    "(192.168.1.20, or 192.168.1.20:5555 with a port); the button beside a network unit "
                    "disconnects it.</p>"
                    "<p>Press the <b>View</b> button of a device to view and control it. "
                    "<b>Devices -&gt; Stop all Devices</b> closes every device window.</p>"
                    "<p><b>Devices -&gt; Wall</b> (Ctrl+Shift+W, or --wall on the command line) shows every "
                    "open device live in one window, each in a tile with its name, serial and state. Click, "
                    "drag and scroll on a tile to operate its glasses; the keys go to the selected tile. "
                    "Ctrl+click selects several tiles, and your input then reaches all of them. A "
                    "double-click or Enter shows the device's own window. The All Units and Selected Units "
                    "menus take screenshots, record, press Back, Home or Menu and turn the screens off or on "
                    "for every device at once. Closing the wall keeps the devices open.</p>"
                    "<p><b>Keys:</b> Alt+F File menu, Alt+D Devices menu, F5 refresh the list, "
                    "Ctrl+Shift+S stop all devices, Ctrl+Shift+W the wall, Ctrl+Q quit.</p>"),
                 ui->deviceManager);
    managerLayout->addWidget(ui->deviceManagerText);
    layout->addWidget(ui->deviceManager);

    ui->deviceWindow = new QWidget(this);
    ui->deviceWindow->setObjectName("deviceWindow");
    ui->deviceWindow->setStyleSheet(panelStyle);
    auto *windowLayout = new QVBoxLayout(ui->deviceWindow);
    // Heading, topics and closing paragraphs are separate translation keys, joined after
    // translation. The table markup stays in topic(), out of the translators' strings.
    ui->deviceWindowText =
        richText(tr("<h3>Device Window</h3><p>The device window views and controls the glasses.</p>") +
                     topic(":/icons/cameraBtnIcon.svg", tr("Capture a Screenshot"),
                           tr("Press the Camera button. The screenshot is saved to the folder chosen in "
                              "Preferences, by default your Documents folder.")) +
                     topic(":/icons/videocamBtnIcon.svg", tr("Capture a Recording"),
                           tr("Press the Camcorder button to start and again to stop. The recording is saved to "
                              "the folder chosen in Preferences, by default your Documents folder.")) +
                     topic(":/icons/powerBtnIcon.svg", tr("Sleep or Wake Device"),
                           tr("The Sleep/Wake button turns the display off or on. Teskra View does not keep the "
                              "display on, to protect it.")) +
                     topic(":/icons/content_copy_white_24dp.svg", tr("Transfer Files or APKs"),
                           tr("Drag and drop files onto the device window to copy them to the glasses (into "
                              "/sdcard/); dropped APK packages are installed. The transfer window tells where "
                              "each file went.")) +
                     tr("<p><b>Touch and keys:</b> click, drag and scroll on the picture to touch and scroll "
                        "on the glasses; the keys you type go to the glasses. The buttons below the picture are "
                        "Back, Home and Menu.</p>"
                        "<p><b>Clipboard:</b> Ctrl+C copies the glasses' clipboard to the computer; Ctrl+V types "
                        "the computer's clipboard on the glasses; Ctrl+Shift+V puts it on the glasses' "
                        "clipboard.</p>"
                        "<p><b>File menu:</b> Close (Ctrl+W) closes the window and ends its connection.</p>"
                        "<p><b>Actions menu:</b> Volume Up and Volume Down; Capture Device Log saves the "
                        "glasses' properties and log with details of this computer to a text file; Reconnect "
                        "Wirelessly... moves a USB-connected unit onto the network; Group Control sends this "
                        "window's touches, keys and buttons to every window that has it on, so that one person "
                        "drives several pairs of glasses; Load Key Map... drives the glasses with a game key map "
                        "from a file, remembered for these glasses (the title says when it is loaded and which "
                        "key starts or leaves game mode); Normal Input stops using it; Mirroring Settings... "
                        "changes the picture size, bit rate and frame rate of this connection, which starts "
                        "again in the same window.</p>"
                        "<p><b>View menu:</b> Full Screen (F11) shows the picture on the whole screen, and F11 "
                        "again leaves it; Fit Window to Picture sizes the window to the picture without bars "
                        "(so does a double-click on the bars); 1:1 shows one screen pixel for each pixel of the "
                        "glasses where that fits; Always on Top keeps the window above the others; Show Frame "
                        "Rate shows how many pictures arrive, are decoded, shown and skipped each second; Wall "
                        "(Ctrl+Shift+W) shows every open device in one window.</p>"),
                 ui->deviceWindow);
    windowLayout->addWidget(ui->deviceWindowText);
    layout->addWidget(ui->deviceWindow);
    // Takes up spare height at the bottom, so the panels stay together at the top when the window
    // is made taller.
    layout->addStretch();
}

helpMenu::~helpMenu()
{
    // Frees only the struct of pointers. The widgets they point to are children of this window and
    // are deleted by the QWidget destructor, which runs afterwards.
    delete ui;
}
