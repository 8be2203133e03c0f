/*
 * Shows the progress of dropped files as a log with one line per file, a count and a bar, and
 * words the failures of a drop for a message box. A drop first raises the total with addFiles,
 * then announces each file just before its transfer is queued; later reports find the file's row
 * by name and state and rewrite its line. A row's index is also its block number in the log, so
 * rows are only appended, and reset() clears rows and log together.
 */
#include "devicewindow/filetransferdialog.h"

#include "devicewindow/filetransferdialogui.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

FileTransferDialog::FileTransferDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FileTransferDialog)
{
    ui->setupUi(this);
}

FileTransferDialog::~FileTransferDialog()
{
    delete ui;
}

void FileTransferDialog::reset()
{
    total = 0;
    done = 0;
    failed = 0;
    rows.clear();
    rowsOfName.clear();
    ui->transferLog->clear();
}

void FileTransferDialog::expectPush(const QString &fileName, const QString &devicePath)
{
    addRow(fileName, devicePath);
}

void FileTransferDialog::expectInstall(const QString &fileName)
{
    // The empty destination marks the row as an install: setRowState picks the "installed" wording
    // by it.
    addRow(fileName, QString());
}

void FileTransferDialog::fileWaiting(const QString &fileName)
{
    // The file was announced just before it was queued, so the newest row of that name is meant.
    // With a running a.txt in row 0 and another just added as row 3, a search from the front would
    // mark row 0 as waiting.
    const int row = findRow(fileName, RowState::Transferring, true);
    if (row >= 0) {
        setRowState(row, RowState::Waiting);
    }
}

void FileTransferDialog::fileStarted(const QString &fileName)
{
    // The queue starts files in the order given, so the first waiting row of the name is the right
    // one. A file that started without waiting has no such row, and its line already reads
    // "transferring...".
    const int row = findRow(fileName, RowState::Waiting);
    if (row >= 0) {
        setRowState(row, RowState::Transferring);
    }
}

void FileTransferDialog::addFiles(int count)
{
    // The whole drop is counted before its first transfer starts. If the first of three files
    // fails at once, the count is 1 of 3 and the dialog does not report the end too early.
    total += count;
    showCount();
    if (total != done) {
        ui->transferLabel->setText(tr("Transferring..."));
        ui->transferProgressBar->setValue(0);
        ui->transferProgressBar->setMaximum(0); // a busy indicator
    }
}

void FileTransferDialog::fileDone(const QString &fileName, bool succeeded)
{
    if (!fileName.isEmpty()) {
        // The one that ended was running; a name never announced gets a line of its own.
        int row = findRow(fileName, RowState::Transferring);
        if (row < 0) {
            // A queued file whose adb process cannot start ends without ever having been reported
            // as running, so its row is still Waiting.
            row = findRow(fileName, RowState::Waiting);
        }
        if (row < 0) {
            addRow(fileName, QString());
            row = rows.size() - 1;
        }
        setRowState(row, RowState::Finished, succeeded);
    }
    if (!succeeded) {
        ++failed;
    }
    // Failed files count as done too, otherwise the count would never reach the total.
    ++done;
    showCount();
    if (done == total) {
        showComplete();
    }
}

void FileTransferDialog::fileFailed(const QString &fileName)
{
    fileDone(fileName, false);
}

void FileTransferDialog::decrementTotal()
{
    --total;
    // The display follows, so that a file taken back never leaves the dialog busy: when the
    // others have finished already, this makes the transfer complete.
    showCount();
    // When the only file of a drop is taken back, total and done are both 0; nothing was
    // transferred, so no completion is shown, and the drop's code hides the dialog.
    if (total > 0 && done == total) {
        showComplete();
    }
}

void FileTransferDialog::showCount()
{
    ui->transferCount->setText(QStringLiteral("(%1/%2)").arg(done).arg(total));
}

void FileTransferDialog::showComplete()
{
    // A failed file is not "complete": say how many did not arrive.
    ui->transferLabel->setText(failed == 0 ? tr("Transfer complete.")
                                           : tr("Transfer finished: %1 of %2 failed.").arg(failed).arg(total));
    // A maximum above 0 ends the busy indicator; value 1 of 1 then shows a full bar.
    ui->transferProgressBar->setMaximum(1);
    ui->transferProgressBar->setValue(1);
}

namespace {
// A line break in a name (names come from outside) would split its line in two.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}
} // namespace

void FileTransferDialog::addRow(const QString &fileName, const QString &destination)
{
    Row row;
    row.fileName = fileName;
    row.destination = destination;
    rows << row;
    // Names may repeat, so each keeps a list of its row indexes. They are added in ascending
    // order, which findRow relies on to return the oldest match, or the newest when asked for the
    // last.
    rowsOfName[fileName] << rows.size() - 1;
    ui->transferLog->appendPlainText(tr("%1: transferring...").arg(oneLine(fileName)));
}

int FileTransferDialog::findRow(const QString &fileName, RowState state, bool last) const
{
    const QVector<int> candidates = rowsOfName.value(fileName);
    if (last) {
        for (auto row = candidates.crbegin(); row != candidates.crend(); ++row) {
            if (rows.at(*row).state == state) {
                return *row;
            }
        }
        return -1;
    }
    for (int row : candidates) {
        if (rows.at(row).state == state) {
            return row;
        }
    }
    return -1;
}

void FileTransferDialog::setRowState(int row, RowState state, bool succeeded)
{
    Row &entry = rows[row];
    entry.state = state;
    const QString name = oneLine(entry.fileName);
    QString line;
    switch (state) {
    case RowState::Transferring:
        line = tr("%1: transferring...").arg(name);
        break;
    case RowState::Waiting:
        line = tr("%1: waiting").arg(name);
        break;
    case RowState::Finished:
        if (!succeeded) {
            line = tr("%1 failed to transfer.").arg(name);
        } else if (entry.destination.isEmpty()) {
            line = tr("%1 installed on the glasses.").arg(name);
        } else {
            line = tr("%1 copied to %2").arg(name, oneLine(entry.destination));
        }
        break;
    }
    // Each row is one block of the log: names are kept on one line for that.
    QTextCursor cursor(ui->transferLog->document()->findBlockByNumber(row));
    cursor.movePosition(QTextCursor::StartOfBlock);
    // The selection ends before the block separator, so the insertion replaces only this line's
    // text and the block numbers of the other rows stay valid.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
}

// Gives an empty text for no failures, one sentence for a single one, and otherwise a heading with
// a list. For 7 failures among 10 files, 2 of them installs, the heading says "7 of 10 files could
// not be copied to or installed on", five files follow with their reasons, and the last line is
// "and 2 more."
QString FileTransferDialog::failureText(const QString &unit, int fileCount, const QList<FileHandler::Failure> &failures)
{
    if (failures.isEmpty()) {
        return QString();
    }
    if (failures.size() == 1) {
        const FileHandler::Failure &failure = failures.first();
        QString text = (failure.isInstall ? tr("Could not install %1 on %2") : tr("Could not copy %1 to %2"))
                           .arg(failure.fileName, unit);
        if (!failure.reason.isEmpty()) {
            text += ": " + failure.reason;
        }
        return text;
    }
    const int installs = int(std::count_if(failures.cbegin(), failures.cend(),
                                           [](const FileHandler::Failure &failure) { return failure.isInstall; }));
    QString heading;
    if (installs == 0) {
        heading = tr("%1 of %2 files could not be copied to %3:");
    } else if (installs == failures.size()) {
        heading = tr("%1 of %2 files could not be installed on %3:");
    } else {
        heading = tr("%1 of %2 files could not be copied to or installed on %3:");
    }
    // The unit's name is filled in last, so a "%1" inside it is not taken for a placeholder.
    QStringList lines{heading.arg(failures.size()).arg(fileCount).arg(unit)};
    // A few are enough to see the cause; a box of hundreds of lines would not fit the screen.
    const int shown = qMin(int(failures.size()), 5);
    for (int i = 0; i < shown; ++i) {
        const FileHandler::Failure &failure = failures.at(i);
        lines << (failure.reason.isEmpty() ? failure.fileName : failure.fileName + ": " + failure.reason);
    }
    if (failures.size() > shown) {
        lines << tr("and %1 more.").arg(failures.size() - shown);
    }
    return lines.join(QLatin1Char('\n'));
}
