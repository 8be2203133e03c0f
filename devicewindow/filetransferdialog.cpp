/*
 * Counts the files of a batch and shows the state as a "(done/total)" label, a log and a progress
 * bar. expectPush() and expectInstall() note what a file's log line will say, addFiles() raises
 * the total and makes the bar busy, and fileDone() counts each end until done equals total. The
 * counts run on over further addFiles() calls until reset().
 */
#include "devicewindow/filetransferdialog.h"

#include "devicewindow/filetransferdialogui.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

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
    destinations.clear();
    ui->transferLog->clear();
}

void FileTransferDialog::expectPush(const QString &fileName, const QString &devicePath)
{
    // Keyed by name alone, so a second file of the same name replaces the first one's destination.
    destinations.insert(fileName, devicePath);
}

void FileTransferDialog::expectInstall(const QString &fileName)
{
    // The empty destination is what marks an install for fileDone().
    destinations.insert(fileName, QString());
}

void FileTransferDialog::addFiles(int count)
{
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
    // A file without a name is counted but gets no log line.
    if (!fileName.isEmpty()) {
        // A name never announced also yields an empty string and would read as installed, so
        // expectPush() must come before a push ends.
        const QString destination = destinations.value(fileName);
        QString line;
        if (!succeeded) {
            line = tr("%1 failed to transfer.").arg(fileName);
        } else if (destination.isEmpty()) {
            line = tr("%1 installed on the glasses.").arg(fileName);
        } else {
            line = tr("%1 copied to %2").arg(fileName, destination);
        }
        ui->transferLog->appendPlainText(line);
    }
    if (!succeeded) {
        ++failed;
    }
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
    // With 2 files and 1 done, taking one back gives 1 of 1 and completes the batch; taking back
    // the only file gives 0 of 0, which is not reported as complete.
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
    // A maximum above 0 ends the busy display, and value 1 of 1 shows a full bar.
    ui->transferProgressBar->setMaximum(1);
    ui->transferProgressBar->setValue(1);
}
