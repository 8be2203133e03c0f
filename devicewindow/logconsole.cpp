#include "devicewindow/logconsole.h"

#include "adb/adbprocess.h"
#include "devicewindow/devicewindowlog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSysInfo>
#include <QTextBrowser>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A process that has been sent SIGKILL ends within milliseconds; the bound only keeps a
// stuck kernel from stopping the GUI for good.
const int killWaitMs = 3000;
} // namespace

logConsole::logConsole(const QString &unitSerial, QWidget *parent)
    : QGroupBox(parent)
    , ui(new Ui::logConsole)
    , serial(unitSerial)
    , logProcess(new QProcess(this))
{
    setupUi();
    textBrowser = ui->textBrowser;

    commandTimer.setSingleShot(true);
    connect(&commandTimer, &QTimer::timeout, this, &logConsole::onCommandTimeout);
    connect(logProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &logConsole::onCommandFinished);
    connect(logProcess, &QProcess::errorOccurred, this, &logConsole::onCommandError);
    connect(logProcess, &QProcess::readyReadStandardOutput, this, &logConsole::displayLogs);
}

logConsole::~logConsole()
{
    stopCommand();
    delete ui;
}

void logConsole::setupUi()
{
    setObjectName("logConsole");
    setWindowTitle(tr("Logs Console"));
    resize(519, 508);

    ui->gridLayout = new QGridLayout(this);
    ui->gridLayout->setObjectName("gridLayout");
    ui->horizontalLayout = new QHBoxLayout();
    ui->horizontalLayout->setObjectName("horizontalLayout");

    ui->displayLogcatBtn = new QPushButton(tr("Display Logcat"), this);
    ui->displayLogcatBtn->setObjectName("displayLogcatBtn");
    ui->displayLogcatBtn->setMinimumWidth(100);
    ui->horizontalLayout->addWidget(ui->displayLogcatBtn);

    ui->saveLogsBtn = new QPushButton(tr("Save"), this);
    ui->saveLogsBtn->setObjectName("saveLogsBtn");
    ui->saveLogsBtn->setMinimumWidth(100);
    ui->horizontalLayout->addWidget(ui->saveLogsBtn);

    ui->horizontalSpacer = new QSpacerItem(200, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    ui->horizontalLayout->addItem(ui->horizontalSpacer);

    ui->textBrowser = new QTextBrowser(this);
    ui->textBrowser->setObjectName("textBrowser");

    ui->gridLayout->addLayout(ui->horizontalLayout, 0, 0);
    ui->gridLayout->addWidget(ui->textBrowser, 1, 0);

    QMetaObject::connectSlotsByName(this);
}

bool logConsole::isBusy() const
{
    return logProcess->state() != QProcess::NotRunning || saveDialog;
}

void logConsole::setCommandTimeout(int timeoutMs)
{
    commandTimeoutMs = timeoutMs;
}

void logConsole::collectDeviceLogs()
{
    if (isBusy()) {
        qCDebug(lcDeviceWindow, "Already running");
        return;
    }
    startCommand(Step::Properties, {"shell", "getprop"});
}

// Step 2, once getprop has ended: the computer's details and the unit's properties.
void logConsole::savePropData()
{
    step = Step::Idle;
    if (!commandSucceeded(tr("Could not read the device properties: %1"))) {
        return;
    }
    const QString properties = QString::fromUtf8(logProcess->readAllStandardOutput());
    QString text;
    text += "===============TESKRA VIEW SYSTEM DETAILS==================\r\n";
    text += "Version: " + QCoreApplication::applicationVersion() + "\r\n";
    text += "System Time: " + QDateTime::currentDateTimeUtc().toString(Qt::TextDate) + "\r\n";
    text += "CPU Architecture: " + QSysInfo::currentCpuArchitecture() + "\r\n";
    text += "Product Type: " + QSysInfo::productType() + "\r\n";
    text += "Product Version: " + QSysInfo::productVersion() + "\r\n";
    text += "Product Name: " + QSysInfo::prettyProductName() + "\r\n";
    text += "==================DEVICE PROP DETAILS=====================\r\n";
    text += properties;
    logText = text;
    startLogcatDump();
}

// Step 3: every log buffer, the kernel's included, dumped once.
void logConsole::startLogcatDump()
{
    if (isBusy()) {
        qCDebug(lcDeviceWindow, "Already running");
        return;
    }
    const QStringList args{"logcat", "-d", "-b", "all"};
    qCDebug(lcDeviceWindow) << "ADB LOGCAT ARGUMENTS" << args;
    startCommand(Step::Logcat, args);
}

// Step 4, once the dump has ended: the log joins the text and the user chooses the file.
void logConsole::saveLogcat()
{
    step = Step::Idle;
    if (!commandSucceeded(tr("Could not read the device log: %1"))) {
        return;
    }
    // The banner always starts a line of its own, even after properties without a line end.
    if (!logText.endsWith('\n')) {
        logText += "\r\n";
    }
    logText += "==================LOGCAT (WITH KERNEL)====================\r\n";
    logText += QString::fromUtf8(logProcess->readAllStandardOutput());
    askForFile(tr("Text files (*.txt)"), true);
}

void logConsole::on_displayLogcatBtn_clicked()
{
    if (isBusy()) {
        qCDebug(lcDeviceWindow, "Already running");
        return;
    }
    liveDecoder.reset(QTextCodec::codecForMib(106)->makeDecoder()); // UTF-8
    livePending.clear();
    startCommand(Step::Live, {"logcat"});
}

void logConsole::displayLogs()
{
    if (step != Step::Live || !liveDecoder) {
        return; // output of the save chain is read when its command ends
    }
    livePending += liveDecoder->toUnicode(logProcess->readAllStandardOutput());
    flushLiveLine(false);
}

void logConsole::on_saveLogsBtn_clicked()
{
    if (saveDialog) {
        saveDialog->raise();
        return;
    }
    askForFile(QString(), false);
}

void logConsole::closeEvent(QCloseEvent *event)
{
    stopCommand();
    if (saveDialog) {
        QObject::disconnect(saveDialog, nullptr, this, nullptr);
        delete saveDialog.data();
    }
    event->accept();
}

void logConsole::startCommand(Step newStep, const QStringList &commandArgs)
{
    QStringList args{"-s", serial};
    args << commandArgs;
    step = newStep;
    if (newStep != Step::Live) {
        commandTimer.start(commandTimeoutMs);
    }
    logProcess->start(AdbProcess::adbPath(), args, QIODevice::ReadWrite);
}

void logConsole::stopCommand()
{
    commandTimer.stop();
    step = Step::Idle;
    if (logProcess->state() != QProcess::NotRunning) {
        logProcess->kill();
        logProcess->waitForFinished(killWaitMs);
    }
}

void logConsole::onCommandFinished()
{
    commandTimer.stop();
    switch (step) {
    case Step::Properties:
        savePropData();
        break;
    case Step::Logcat:
        saveLogcat();
        break;
    case Step::Live:
        displayLogs();
        flushLiveLine(true);
        step = Step::Idle;
        commandSucceeded(tr("The live log stopped: %1"));
        break;
    case Step::Idle:
        break; // stopped on purpose
    }
}

void logConsole::onCommandError(QProcess::ProcessError error)
{
    // Every other error is followed by finished(), which tells the outcome.
    if (error != QProcess::FailedToStart || step == Step::Idle) {
        return;
    }
    commandTimer.stop();
    step = Step::Idle;
    reportFailure(tr("Could not start adb (%1): %2")
                      .arg(QDir::toNativeSeparators(logProcess->program()), logProcess->errorString()));
}

void logConsole::onCommandTimeout()
{
    if (step == Step::Idle) {
        return;
    }
    stopCommand();
    reportFailure(tr("The device did not answer in time; no log file was written."));
}

bool logConsole::commandSucceeded(const QString &failureText)
{
    if (logProcess->exitStatus() == QProcess::NormalExit && logProcess->exitCode() == 0) {
        return true;
    }
    QString reason = QString::fromUtf8(logProcess->readAllStandardError()).trimmed();
    if (logProcess->exitStatus() == QProcess::CrashExit) {
        reason = tr("adb crashed");
    } else if (reason.isEmpty()) {
        reason = tr("adb ended with exit code %1").arg(logProcess->exitCode());
    }
    reportFailure(failureText.arg(reason));
    return false;
}

// Shows the complete lines received so far (with `all`, the unfinished one too), each as a
// paragraph of its own, so that a line split across two reads stays one line.
void logConsole::flushLiveLine(bool all)
{
    const int end = all ? livePending.size() : livePending.lastIndexOf('\n') + 1;
    if (end <= 0) {
        return;
    }
    QString lines = livePending.left(end);
    livePending.remove(0, end);
    if (lines.endsWith('\n')) {
        lines.chop(1);
    }
    lines.remove('\r');
    appendLine(lines);
}

// Inserted as plain text: a log line that looks like markup stays what it is.
void logConsole::appendLine(const QString &line)
{
    QScrollBar *bar = textBrowser->verticalScrollBar();
    const bool followEnd = bar->value() == bar->maximum();
    QTextCursor cursor(textBrowser->document());
    cursor.movePosition(QTextCursor::End);
    if (!textBrowser->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(line);
    if (followEnd) {
        bar->setValue(bar->maximum());
    }
}

// The dialog is shown without a nested event loop, so that closing the console (or deleting
// it with its device window) while the dialog is open takes the dialog with it safely.
void logConsole::askForFile(const QString &filter, bool chain)
{
    if (saveDialog) {
        // Only one question at a time: the newer save replaces an unanswered one.
        QObject::disconnect(saveDialog, nullptr, this, nullptr);
        delete saveDialog.data();
    }
    auto *dialog = new QFileDialog(this, tr("Save Log"), QDir::homePath(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (chain) {
        dialog->setDefaultSuffix("txt");
    }
    dialog->setWindowModality(Qt::WindowModal); // the console's own: other units go on
    saveDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, chain](int result) {
        saveDialog.clear();
        dialog->deleteLater();
        const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        qCDebug(lcDeviceWindow).noquote() << path;
        if (path.isEmpty()) {
            return; // cancelled: nothing is written
        }
        QByteArray content;
        if (chain) {
            QString text = logText;
            text.replace(QRegularExpression("\r\n"), "\n");
            content = text.toUtf8();
        } else {
            content = textBrowser->document()->toPlainText().toUtf8();
        }
        writeLogFile(path, content);
    });
    dialog->show();
}

// The log holds the unit's serial, its properties and its whole logcat: the file is this
// user's alone (0600), made so at its creation, and an existing file chosen again is narrowed
// before anything is written into it.
void logConsole::writeLogFile(const QString &path, const QByteArray &content)
{
    QFile file;
    const QString failure = tr("Could not save the log file %1: %2");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        reportFailure(failure.arg(QDir::toNativeSeparators(path), error));
        return;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reportFailure(failure.arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    if (file.write(content) != content.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        reportFailure(failure.arg(QDir::toNativeSeparators(path), error));
        return;
    }
    file.close();
    emit logsSaved(path);
}

void logConsole::reportFailure(const QString &text)
{
    qCWarning(lcDeviceWindow).noquote() << text;
    // Not a child of the console: the message stays readable when the console goes with its
    // device window.
    auto *box = new QMessageBox(QMessageBox::Warning, "Teskra View", text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText); // the reason is adb's own output
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal); // it blocks no unit's window
    box->show();
}
