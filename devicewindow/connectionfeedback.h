#ifndef CONNECTIONFEEDBACK_H
#define CONNECTIONFEEDBACK_H

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QMessageBox;
class QWidget;

// What the user is told about one connection, apart from its window: the "Connecting to
// stream..." dialog that names the unit and whose Cancel ends the connection, the box that
// says why the connection or one of its jobs failed, and the "... saved to: ..." box with
// its Open button.
//
// Every box is modal to the application but opened without an event loop of its own
// (open()/show(), never exec()), so the connection may end while one is up; the boxes have
// no parent and delete themselves when closed, so a failure box outlives the connection it
// tells of. Outside text (a unit's name, adb's output, a path) is shown as plain text.
// GUI thread only.
class ConnectionFeedback : public QObject
{
    Q_OBJECT
public:
    // `unitName` as the user knows the unit, for the dialog and the boxes.
    explicit ConnectionFeedback(const QString &unitName, QObject *parent = nullptr);
    ~ConnectionFeedback() override;

    // The dialog's first line, above the unit's name ("Connecting to stream..." if not set).
    void setConnectingHeadline(const QString &text) { headline = text; }
    void showConnecting();
    void hideConnecting();
    void raiseConnecting();
    QProgressDialog *connectingDialog() const { return dialog; }

    // A box with a warning icon, plain text and one OK button. With a window, the box is that
    // window's (modal to it alone, and gone with it); without, it blocks no window at all, so
    // that a box about one unit never stops the user from working with the others.
    static QMessageBox *showFailure(const QString &text, const QString &title = QStringLiteral("Teskra View"),
                                    QWidget *window = nullptr);
    // "<what> saved to: <path>" with Ok (default) and Open; Open shows the file with the
    // desktop's program for it. Closing the box (Escape, the title bar's close button) is Ok.
    // Modal to no window: with a window it only stays above it and goes with it, so that the
    // next screenshot or recording needs no answer first.
    static QMessageBox *showSaved(const QString &what, const QString &path, QWidget *window = nullptr);

signals:
    // The user cancelled the connecting dialog.
    void cancelled();

private:
    QString unit;
    QString headline = QStringLiteral("Connecting to stream...");
    QPointer<QProgressDialog> dialog; // no parent; deleted by the destructor
};

#endif // CONNECTIONFEEDBACK_H
