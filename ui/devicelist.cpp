#include "devicelist.h"

#include "ui/elidedlabel.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

const char readyStyle[] = "background-color: transparent;\ncolor: black;";
const char waitingStyle[] = "background-color: transparent;\ncolor: rgb(120, 120, 120);";
const char hintStyle[] = "background-color: transparent;\ncolor: rgb(60, 60, 60);";
const char viewStyle[] = "background-color: #474747;\nborder-style: none;\nborder-radius: 12px;\n"
                         "border-color: transparent;\ncolor: white;";
const char disconnectStyle[] = "QPushButton{border-style: none;\nborder-radius: 10px;}\n"
                               "QPushButton:hover{background-color:#DCDCDC}";

// Grid places in a row: the labels in column 0, the disconnect button in 1, "VIEW" or the
// hint in 2.
enum { nameRow = 1, identifierRow = 2, disconnectColumn = 1, actionColumn = 2 };

// Work done in one turn of the event loop. A row costs around a millisecond to build and
// show, and deleting one a fraction of that: a turn stays within a few tens of ms even on
// a slow or busy machine, and a list of thousands is complete within seconds.
const int rowsPerTurn = 50;
const int deletionsPerTurn = 100;
const qint64 turnBudgetNs = 8 * 1000 * 1000;

} // namespace

bool DeviceList::RowContent::operator==(const RowContent &other) const
{
    return identifier == other.identifier && identifierText == other.identifierText && name == other.name &&
        network == other.network && state == other.state;
}

DeviceList::DeviceList(QWidget *parent)
    : QWidget(parent)
    , disconnectIcon(":/icons/off_black_24dp.svg")
    , identifierFont("sans", 10, QFont::Normal)
    , nameFont("sans", 10, 75)
    , viewFont("sans", 12, QFont::Bold)
    , hintFont("sans", 9, QFont::Normal)
{
    setObjectName("deviceScrollContainer");
    layout = newLayout();
    disconnectIconSize = disconnectIcon.availableSizes().value(0, QSize(24, 24));
    {
        // What the style gives a row's grid; a style that spaces each pair of widgets on its
        // own gets the common default.
        QGroupBox probe;
        auto *grid = new QGridLayout(&probe);
        rowMargins = grid->contentsMargins();
        rowSpacing = QSize(grid->horizontalSpacing(), grid->verticalSpacing());
        if (rowSpacing.width() < 0 || rowSpacing.height() < 0) {
            rowSpacing = QSize(6, 6);
        }
    }
    hintFont.setItalic(true);
    showEmptyLabel(true);
    buildTimer.setSingleShot(true);
    buildTimer.setInterval(0);
    connect(&buildTimer, &QTimer::timeout, this, [this] { buildSome(true); });
}

DeviceList::~DeviceList() = default;

QVector<DeviceList::RowContent> DeviceList::contentsOf(const QStringList &entries,
                                                       const QList<AdbProcess::ListedDevice> &waiting)
{
    QVector<RowContent> contents;
    contents.reserve(entries.size() + waiting.size());
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(':');
        RowContent content;
        content.name = parts.last();
        content.name.replace('_', ' ');
        content.network = parts.size() != 2;
        // A network unit is shown by its bare address but named and addressed by its whole
        // HOST:PORT serial: two units on one host differ only in the port, and adb answers
        // "more than one device" to the bare address.
        const QString &shown = parts.first();
        content.identifier = content.network ? QStringList(parts.mid(0, parts.size() - 1)).join(':') : shown;
        content.identifierText = (content.network ? "IP Address: " : "Serial: ") + shown;
        contents << content;
    }
    for (const AdbProcess::ListedDevice &unit : waiting) {
        RowContent content;
        const QStringList parts = unit.serial.split(':');
        content.network = parts.size() > 1;
        // Named and disconnected by its whole serial, as the ready rows are.
        content.identifier = unit.serial;
        content.identifierText = (content.network ? "IP Address: " : "Serial: ") + parts.first();
        content.name = unit.model;
        content.name.replace('_', ' ');
        // Never empty, so that it tells a waiting row from a ready one.
        content.state = unit.state.isEmpty() ? QStringLiteral("unknown") : unit.state;
        contents << content;
    }
    return contents;
}

void DeviceList::setUnits(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting)
{
    const QVector<RowContent> wanted = contentsOf(entries, waiting);
    bool unchanged = wanted.size() == rows.size();
    for (int i = 0; unchanged && i < wanted.size(); ++i) {
        unchanged = wanted.at(i) == rows.at(i).content;
    }
    if (unchanged) {
        return; // a build under way for the same list goes on
    }

    // Rows are found again by their identifier; should adb list one twice, the second
    // is a row of its own. Only built rows are worth finding: one still waiting to be
    // built is as cheap to make for the new content.
    auto keyOf = [](const QString &identifier, QHash<QString, int> &seen) {
        const int occurrence = seen[identifier]++;
        return occurrence == 0 ? identifier : identifier + QChar(0) + QString::number(occurrence);
    };
    QHash<QString, Row> previous;
    previous.reserve(rows.size());
    {
        QHash<QString, int> seen;
        for (const Row &row : qAsConst(rows)) {
            const QString key = keyOf(row.content.identifier, seen);
            if (row.box) {
                previous.insert(key, row);
            }
        }
    }
    QVector<Row> next;
    next.reserve(wanted.size());
    QVector<Row> gone;
    QHash<QString, int> seen;
    for (const RowContent &content : wanted) {
        Row waitingRow;
        waitingRow.content = content;
        auto kept = previous.find(keyOf(content.identifier, seen));
        if (kept == previous.end()) {
            next << waitingRow;
            continue;
        }
        Row row = kept.value();
        previous.erase(kept);
        if (row.content.isReady() != content.isReady()) {
            gone << row; // the other kind of row: "VIEW" against the hint
            next << waitingRow;
        } else {
            refill(row, content);
            next << row;
        }
    }
    for (const Row &row : qAsConst(previous)) {
        gone << row;
    }

    // The layout holds the built rows in list order. It is laid anew only when they are not
    // the same rows in the same order any more; rows still to be built go in their places
    // later.
    bool sameOrder = true;
    {
        int i = 0;
        int j = 0;
        while (sameOrder) {
            while (i < rows.size() && !rows.at(i).box) {
                ++i;
            }
            while (j < next.size() && !next.at(j).box) {
                ++j;
            }
            if (i == rows.size() || j == next.size()) {
                sameOrder = i == rows.size() && j == next.size();
                break;
            }
            sameOrder = rows.at(i++).box == next.at(j++).box;
        }
    }
    if (!next.isEmpty()) {
        showEmptyLabel(false);
    }
    if (!sameOrder) {
        // A new layout, filled in one pass: moving single rows would cost a search of the
        // layout each, and taking thousands out one by one lays the list out anew for each.
        // The flag tells Qt that a widget is in no layout any more, which spares the same
        // search when it is added again.
        for (const Row &row : qAsConst(next)) {
            if (row.box) {
                row.box->setAttribute(Qt::WA_LaidOut, false);
                row.line->setAttribute(Qt::WA_LaidOut, false);
            }
        }
        delete layout; // its items, not its widgets
        layout = newLayout();
        if (emptyLabel) {
            emptyLabel->setAttribute(Qt::WA_LaidOut, false);
            layout->addWidget(emptyLabel); // the list stays empty
        }
        // Hiding thousands of rows costs as much as a turn of building; only those in view
        // are hidden now, the others on their deletion. Out of the layout, they no longer
        // count for the list's size.
        const QRect inView = visibleRegion().boundingRect();
        for (const Row &row : qAsConst(gone)) {
            discard(row, inView);
        }
        if (!discarded.isEmpty()) {
            buildTimer.start();
        }
        for (const Row &row : qAsConst(next)) {
            if (row.box) {
                layout->addWidget(row.box);
                layout->addWidget(row.line);
            }
        }
    }
    rows = next;
    buildCursor = 0;
    showEmptyLabel(rows.isEmpty());
    layout->setAlignment(rows.isEmpty() ? Qt::Alignment() : Qt::AlignTop);
    if (discarded.isEmpty()) {
        // The first share at once, whatever it costs: a list of up to a share's rows is
        // complete when the read is handled.
        buildSome(false);
    } else {
        buildTimer.start();
    }
}

void DeviceList::buildSome(bool isTimed)
{
    // Deleting a row tells the list's layout, which looks for it among its items: that is
    // cheapest before the new rows are in.
    if (!discarded.isEmpty()) {
        const int count = qMin(deletionsPerTurn, discarded.size());
        for (int i = discarded.size() - count; i < discarded.size(); ++i) {
            // From the event loop, as one of its buttons may be inside its click.
            discarded.at(i).box->deleteLater();
            discarded.at(i).line->deleteLater();
        }
        discarded.resize(discarded.size() - count);
        buildTimer.start();
        return;
    }
    QElapsedTimer turn;
    turn.start();
    QVector<Row> built;
    // Showing a widget lays out its parent first when the parent's layout is out of date,
    // which adding a row makes it: for each new row, the whole list. The layout rests until
    // the turn's rows are in place and shown, then lays out once.
    layout->setEnabled(false);
    while (buildCursor < rows.size() && built.size() < rowsPerTurn &&
           (!isTimed || built.isEmpty() || turn.nsecsElapsed() < turnBudgetNs)) {
        Row &row = rows[buildCursor];
        if (!row.box) {
            row = newRow(row.content);
            // Every row above is built, so its place in the layout is known: a row and its line
            // for each.
            layout->insertWidget(2 * buildCursor, row.box);
            layout->insertWidget(2 * buildCursor + 1, row.line);
            built << row;
        }
        ++buildCursor;
    }
    if (isVisible()) {
        for (const Row &row : qAsConst(built)) {
            row.box->show();
            row.line->show();
        }
    }
    // Laid out from the event loop: the scroll area first resizes the list for its new
    // rows, so the rows above them keep their places.
    layout->setEnabled(true);
    if (buildCursor < rows.size()) {
        buildTimer.start();
    }
}

DeviceList::Row DeviceList::newRow(const RowContent &content)
{
    Row row;
    row.content = content;
    row.box = new QGroupBox(this);
    row.box->setObjectName(content.identifier);
    row.box->setMaximumHeight(70);
    // Rows and lines of one fixed height: a list longer than its view is laid out at its
    // minimum size, and rows that could shrink would all move whenever one is added.
    row.box->setMinimumHeight(70);
    auto *grid = new QGridLayout(row.box);
    // Set, not left to the style: the list's layout asks every row for them on each change,
    // and a style sheet's style answers slowly.
    grid->setContentsMargins(rowMargins);
    grid->setHorizontalSpacing(rowSpacing.width());
    grid->setVerticalSpacing(rowSpacing.height());

    // Plain text, cut to the row's width: both come from the unit. A serial keeps its
    // beginning and end, which tell units apart; a name its beginning.
    auto *identifierLabel = new ElidedLabel(content.identifierText, Qt::ElideMiddle, row.box);
    identifierLabel->setObjectName("deviceIdentifier");
    identifierLabel->setFont(identifierFont);
    grid->addWidget(identifierLabel, identifierRow, 0);

    auto *nameLabel = new ElidedLabel(content.name, Qt::ElideRight, row.box);
    nameLabel->setObjectName("deviceName");
    nameLabel->setFont(nameFont);
    grid->addWidget(nameLabel, nameRow, 0);

    QPushButton *disconnectButton = newDisconnectButton(row.box, content.identifier);
    disconnectButton->setVisible(content.network);
    grid->addWidget(disconnectButton, nameRow, disconnectColumn, 2, 1);

    const char *textStyle = readyStyle;
    if (content.isReady()) {
        auto *viewButton = new QPushButton("VIEW", row.box);
        viewButton->setObjectName(content.identifier);
        viewButton->setMaximumHeight(40);
        viewButton->setMaximumWidth(100);
        viewButton->setFont(viewFont);
        viewButton->setStyleSheet(viewStyle);
        grid->addWidget(viewButton, nameRow, actionColumn, 2, 1);
        connect(viewButton, &QPushButton::clicked, this, &DeviceList::onViewClicked);
    } else {
        // A unit adb knows but cannot use yet: greyed, no "VIEW", and in its place what the
        // user must do. It becomes a ready row at the first read that lists it as "device".
        textStyle = waitingStyle;
        row.box->setProperty("adbState", content.state);
        auto *hint = new QLabel(waitingHint(content.state, content.network), row.box);
        hint->setObjectName("deviceHint");
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        hint->setMaximumWidth(150);
        hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        hint->setFont(hintFont);
        hint->setStyleSheet(hintStyle);
        grid->addWidget(hint, nameRow, actionColumn, 2, 1);
    }
    identifierLabel->setStyleSheet(textStyle);
    nameLabel->setStyleSheet(textStyle);

    row.line = new QFrame(this);
    row.line->setFrameShape(QFrame::HLine);
    row.line->setFrameShadow(QFrame::Sunken);
    row.line->setFixedHeight(row.line->sizeHint().height());
    return row;
}

void DeviceList::refill(Row &row, const RowContent &content)
{
    if (row.content == content) {
        return;
    }
    row.box->findChild<ElidedLabel *>("deviceIdentifier")->setFullText(content.identifierText);
    row.box->findChild<ElidedLabel *>("deviceName")->setFullText(content.name);
    for (QPushButton *button : row.box->findChildren<QPushButton *>()) {
        if (button->text().isEmpty()) {
            button->setVisible(content.network);
        }
    }
    if (!content.isReady()) {
        row.box->setProperty("adbState", content.state);
        row.box->findChild<QLabel *>("deviceHint")->setText(waitingHint(content.state, content.network));
    }
    row.content = content;
}

void DeviceList::discard(const Row &row, const QRect &inView)
{
    // It stays a child until it goes: taking it out of the window would walk the window's
    // whole focus chain, for every row of a long list.
    if (row.box->geometry().intersects(inView) || row.line->geometry().intersects(inView)) {
        row.box->hide();
        row.line->hide();
    }
    // Its buttons are found only through it; a click on one finds no row of the list.
    row.box->setObjectName(QString());
    discarded << row;
}

QVBoxLayout *DeviceList::newLayout()
{
    auto *made = new QVBoxLayout(this);
    made->setObjectName("deviceScrollLayout");
    made->setSpacing(0);
    made->setContentsMargins(0, 0, 0, 0);
    return made;
}

QPushButton *DeviceList::newDisconnectButton(QWidget *row, const QString &identifier)
{
    auto *button = new QPushButton(row);
    button->setObjectName(identifier);
    button->setIcon(disconnectIcon);
    button->setIconSize(disconnectIconSize);
    button->setMaximumSize(disconnectIconSize.width() + 10, disconnectIconSize.height() + 10);
    button->setToolTip("Disconnect Wireless Device");
    button->setStyleSheet(disconnectStyle);
    connect(button, &QPushButton::clicked, this, &DeviceList::onDisconnectClicked);
    return button;
}

void DeviceList::showEmptyLabel(bool shown)
{
    if (!shown) {
        if (emptyLabel) {
            layout->removeWidget(emptyLabel);
            delete emptyLabel;
            emptyLabel = nullptr;
        }
        return;
    }
    if (emptyLabel) {
        return;
    }
    emptyLabel = new QLabel(QStringLiteral("Please connect Teskra Smart Glasses to get started!\n\n"
                                           "Connect the glasses by USB with USB debugging allowed on them, "
                                           "or choose Devices \u2192 Connect over Network... to reach them "
                                           "by their network address."),
                            this);
    emptyLabel->setObjectName("emptyListLabel");
    emptyLabel->setTextFormat(Qt::PlainText);
    emptyLabel->setWordWrap(true);
    emptyLabel->setContentsMargins(12, 0, 12, 0);
    QFont font("sans", 8, QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    emptyLabel->setFont(font);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(emptyLabel);
}

QString DeviceList::waitingHint(const QString &state, bool network)
{
    if (state == QLatin1String("unauthorized")) {
        return network ? QStringLiteral("Allow debugging on the glasses")
                       : QStringLiteral("Allow USB debugging on the glasses");
    }
    if (state == QLatin1String("offline")) {
        return network ? QStringLiteral("Connect over Network again") : QStringLiteral("Reconnect the cable");
    }
    if (state == QLatin1String("no permissions")) {
        return QStringLiteral("adb may not open this USB port: check the udev rules");
    }
    if (state == QLatin1String("authorizing") || state == QLatin1String("connecting")) {
        return QStringLiteral("Connecting...");
    }
    return QStringLiteral("Not ready (%1)").arg(state);
}

bool DeviceList::lists(const QString &identifier) const
{
    return std::any_of(rows.cbegin(), rows.cend(),
                       [&identifier](const Row &row) { return row.content.identifier == identifier; });
}

bool DeviceList::listsReady(const QString &identifier) const
{
    return std::any_of(rows.cbegin(), rows.cend(), [&identifier](const Row &row) {
        return row.content.identifier == identifier && row.content.isReady();
    });
}

bool DeviceList::readSenderRow(QString &identifier, QString &name) const
{
    auto *button = qobject_cast<QWidget *>(sender());
    QWidget *box = button ? button->parentWidget() : nullptr;
    for (const Row &row : rows) {
        if (box && row.box == box) {
            identifier = row.content.identifier;
            name = row.content.name.trimmed(); // the whole name, however the label cuts it
            return !identifier.isEmpty();
        }
    }
    return false; // a row on its way out
}

void DeviceList::onViewClicked()
{
    QString identifier;
    QString name;
    if (readSenderRow(identifier, name)) {
        emit viewRequested(identifier, name);
    }
}

void DeviceList::onDisconnectClicked()
{
    QString identifier;
    QString name;
    if (readSenderRow(identifier, name)) {
        emit disconnectRequested(identifier, name);
    }
}
