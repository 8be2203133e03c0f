#ifndef LOGCONSOLE_H
#define LOGCONSOLE_H

#include <QGroupBox>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>

class QFileDialog;
class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QSpacerItem;
class QTextBrowser;
class QTextDecoder;

namespace Ui {
// The console's widget set.
struct logConsole {
    QGridLayout *gridLayout = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *displayLogcatBtn = nullptr;
    QPushButton *saveLogsBtn = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QTextBrowser *textBrowser = nullptr;
};
} // namespace Ui

// Collects the system properties and the logcat of one unit and saves them, with details of
// this computer, into a text file the user chooses (the save chain: getprop, then logcat -d,
// then the file dialog). Also a small window of its own with a live logcat view.
//
// One adb process serves every command; the console is busy while it runs or while its
// file dialog is open. Each step of the chain starts when the previous command has ended,
// so a slow unit never blocks the GUI thread. Failures are told to the user in a message
// box; a cancelled file dialog ends the chain quietly. Closing the console stops whatever
// it is doing. GUI thread only.
class logConsole : public QGroupBox
{
    Q_OBJECT
public:
    // The console reads the unit with this adb serial.
    explicit logConsole(const QString &unitSerial, QWidget *parent = nullptr);
    ~logConsole() override;

    // Starts the save chain; only logs "Already running" while busy.
    void collectDeviceLogs();
    bool isBusy() const;
    // How long one command of the save chain may run before it counts as failed.
    void setCommandTimeout(int timeoutMs);

public slots:
    void savePropData();
    void saveLogcat();
    void on_displayLogcatBtn_clicked();
    void displayLogs();
    void on_saveLogsBtn_clicked();

signals:
    // A log file has been written completely (the save chain or the live view's save).
    void logsSaved(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Step { Idle, Properties, Logcat, Live };

    void setupUi();
    void startLogcatDump();
    void startCommand(Step step, const QStringList &commandArgs);
    // Ends the running command without acting on its end.
    void stopCommand();
    void onCommandFinished();
    void onCommandError(QProcess::ProcessError error);
    void onCommandTimeout();
    // Whether the command that just ended succeeded; otherwise tells the user why not.
    bool commandSucceeded(const QString &what);
    void flushLiveLine(bool all);
    void appendLine(const QString &line);
    void askForFile(const QString &filter, bool chain);
    void writeLogFile(const QString &path, const QByteArray &content);
    void reportFailure(const QString &text);

    Ui::logConsole *ui = nullptr;
    QTextBrowser *textBrowser = nullptr;
    const QString serial;
    QProcess *logProcess = nullptr;
    QString logText;

    Step step = Step::Idle; // the command logProcess runs for, if any
    QTimer commandTimer;    // bounds each command of the save chain
    int commandTimeoutMs = 30000;
    QPointer<QFileDialog> saveDialog;
    std::unique_ptr<QTextDecoder> liveDecoder; // UTF-8 across chunk boundaries
    QString livePending;                       // the live view's unfinished last line
};

#endif // LOGCONSOLE_H
