#ifndef DEVICELIST_H
#define DEVICELIST_H

#include "adb/adbprocess.h"

#include <QFont>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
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
// nothing to read again. GUI thread only.
class DeviceList : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceList(QWidget *parent = nullptr);
    ~DeviceList() override;

    // Shows one read of adb's list: the ready units as serial ":" model entries
    // (AdbProcess::devicesFromOutput) and the units in another state.
    void setUnits(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting);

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
        QGroupBox *box = nullptr;
        QFrame *line = nullptr;
    };

    static QVector<RowContent> contentsOf(const QStringList &entries,
                                          const QList<AdbProcess::ListedDevice> &waiting);
    Row newRow(const RowContent &content);
    // Brings a row of the same kind (ready or waiting) to a new content.
    void refill(Row &row, const RowContent &content);
    // Takes a row out of the list at once; it is deleted from the event loop, as one of its
    // buttons may be inside its click (a question box opened from it lets the list be read
    // again meanwhile).
    void discard(const Row &row);
    QPushButton *newDisconnectButton(QWidget *row, const QString &identifier);
    void showEmptyLabel(bool shown);
    // The identifier and the device name of the row holding the sender button.
    bool readSenderRow(QString &identifier, QString &name) const;
    void onViewClicked();
    void onDisconnectClicked();

    QVBoxLayout *layout = nullptr;
    QLabel *emptyLabel = nullptr;
    QVector<Row> rows; // as shown, top to bottom
    QIcon disconnectIcon;
    QSize disconnectIconSize;
    QFont identifierFont;
    QFont nameFont;
    QFont viewFont;
    QFont hintFont;
};

#endif // DEVICELIST_H
