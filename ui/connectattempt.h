#ifndef CONNECTATTEMPT_H
#define CONNECTATTEMPT_H

#include <QObject>
#include <QString>
#include <QTimer>

class AdbProcess;
class ConnectionFeedback;

// One "adb connect ADDRESS" of the command line, bounded in time. A small dialog says that
// it is connecting and offers Cancel. An address that never answers (its packets dropped)
// would keep adb waiting for the system's TCP time-out, two minutes and more: the attempt
// gives up after giveUpMs instead. Giving up, Cancel and the attempt's destruction kill the
// adb command. GUI thread only.
class ConnectAttempt : public QObject
{
    Q_OBJECT
public:
    enum Outcome { Connected, Failed, Cancelled };
    Q_ENUM(Outcome)

    // The bound of a launch's attempt: 20 s, or TESKRA_CONNECT_GIVE_UP_MS when that is a
    // positive number (the tests shorten it).
    static int giveUpTime();
    static constexpr int defaultGiveUpMs = 20000;

    ConnectAttempt(const QString &address, int giveUpMs, QObject *parent = nullptr);
    ~ConnectAttempt() override;

    // Shows the dialog; start() shows it too.
    void showConnecting();
    // Runs adb connect, and gives up after the bound.
    void start();

signals:
    // Once. For Failed, `text` says what failed and what to check, in plain text; the
    // attempt deletes itself afterwards.
    void finished(ConnectAttempt::Outcome outcome, const QString &text);

private:
    void onAdbResult(int result);
    void finish(Outcome outcome, const QString &text = QString());
    // Ends the adb command if it still runs, without hearing of its end.
    void stopAdb();

    QString address;
    int giveUpMs = defaultGiveUpMs;
    AdbProcess *adb = nullptr;              // a child
    ConnectionFeedback *feedback = nullptr; // a child; owns the dialog
    QTimer giveUpTimer;
    bool done = false;
};

#endif // CONNECTATTEMPT_H
