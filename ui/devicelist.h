#ifndef DEVICELIST_H
#define DEVICELIST_H

#include "adb/adbprocess.h"

#include <QFont>
#include <QIcon>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The rows of the main window's device list, the widget of its scroll area
// ("deviceScrollContainer"): one row per unit adb lists, in adb's order, each followed by
// a line. Ready units get "VIEW"; units adb lists in another state a greyed row telling the
// user what to do. A read of adb's list changes only the rows whose unit changed: the row
// widgets of the others stay as they are, so that a long list that does not change costs
// nothing to read again. New rows are built a batch at a time from the event loop, so that
// a read of thousands of new units never holds the GUI for long; a newer read takes over
// from a build still under way. GUI thread only.
class DeviceList : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceList(QWidget *parent = nullptr);
    ~DeviceList() override;

    // Shows one read of adb's list: the ready units as serial ":" model entries
    // (AdbProcess::devicesFromOutput) and the units in another state. Rows already shown
    // are kept or refilled at once; new ones follow from the event loop, in list order.
    void setUnits(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting);
    // Whether rows of the last read are still to be built or old rows to be deleted.
    bool isBuilding() const { return buildTimer.isActive(); }
    // Whether the last read lists the unit (its row's identifier): in any state, or ready.
    bool lists(const QString &identifier) const;
    bool listsReady(const QString &identifier) const;

    // What the user must do for a unit that adb lists in a state other than "device".
    static QString waitingHint(const QString &state, bool network);

signals:
    // A row's "VIEW" or disconnect button: the row's identifier (the unit's serial; the
    // whole HOST:PORT of a network unit) and its device name.
    void viewRequested(const QString &identifier, const QString &name);
    void disconnectRequested(const QString &identifier, const QString &name);

private:
    // What a row shows; a row is rebuilt or refilled only when this changes.
    struct RowContent {
        QString identifier;
        QString identifierText; // "Serial: ..." or "IP Address: ..."
        QString name;
        bool network = false;
        QString state; // empty for a ready unit, else adb's state
        bool isReady() const { return state.isEmpty(); }
        bool operator==(const RowContent &other) const;
        bool operator!=(const RowContent &other) const { return !(*this == other); }
    };
    struct Row {
        RowContent content;
        QGroupBox *box = nullptr; // none while the row waits to be built
        QFrame *line = nullptr;
    };

    static QVector<RowContent> contentsOf(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting);
    Row newRow(const RowContent &content);
    // Brings a row of the same kind (ready or waiting) to a new content.
    void refill(Row &row, const RowContent &content);
    // Takes a row out of the list at once: nameless, so that nothing finds it as a unit's
    // row, and hidden if it is in view. buildSome() deletes it later.
    void discard(const Row &row, const QRect &inView);
    // One turn of the event loop's work: deletes a share of the discarded rows, or else
    // builds the next rows waiting (a timed turn stops early when they are slow to build),
    // and asks for another turn while work is left.
    void buildSome(bool isTimed);
    QVBoxLayout *newLayout();
    QPushButton *newDisconnectButton(QWidget *row, const QString &identifier);
    void showEmptyLabel(bool shown);
    // The identifier and the device name of the row holding the sender button.
    bool readSenderRow(QString &identifier, QString &name) const;
    void onViewClicked();
    void onDisconnectClicked();

    QVBoxLayout *layout = nullptr;
    QLabel *emptyLabel = nullptr;
    QVector<Row> rows;      // as last read, top to bottom; the built ones are in the layout
    int buildCursor = 0;    // rows before it are built
    QVector<Row> discarded; // nameless, still to be deleted
    QTimer buildTimer;      // zero-time, single shot: one turn of buildSome()
    QIcon disconnectIcon;
    QSize disconnectIconSize;
    QMargins rowMargins;
    QSize rowSpacing; // of a row's grid: horizontal, vertical
    QFont identifierFont;
    QFont nameFont;
    QFont viewFont;
    QFont hintFont;
};

#endif // DEVICELIST_H
