#ifndef FILETRANSFERDIALOG_H
#define FILETRANSFERDIALOG_H

#include "devicewindow/filehandler.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

namespace Ui {
class FileTransferDialog;
}

// A small non-modal dialog that counts the transfers of dropped files: "(done/total)", a
// busy bar while some are outstanding, and "Transfer complete." with a full bar once every
// announced file has finished, successfully or not. Below, one line per file: waiting for
// its turn, transferring, and once finished where it went on the glasses, that a package
// was installed, or that it failed. Closing it only hides it.
class FileTransferDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FileTransferDialog(QWidget *parent = nullptr);
    ~FileTransferDialog() override;

    // Both counts to 0; the display is refreshed by the next addFiles.
    void reset();
    void addFiles(int count);
    // Where a file that is about to be transferred goes: pushed to a path, or installed. Its
    // line shows it transferring until fileWaiting says otherwise.
    void expectPush(const QString &fileName, const QString &devicePath);
    void expectInstall(const QString &fileName);
    // The file announced last under this name waits for its turn; fileStarted ends the wait
    // of the first waiting one.
    void fileWaiting(const QString &fileName);
    void fileStarted(const QString &fileName);
    // One file finished; with its name, its line is added to the list.
    void fileDone(const QString &fileName = QString(), bool succeeded = true);
    // One announced file has finished without reaching the unit.
    void fileFailed(const QString &fileName = QString());
    // Takes back one announced file that was never started (it does not exist).
    void decrementTotal();

    int totalCount() const { return total; }
    int doneCount() const { return done; }

    // The text of the one box that tells the failures of a drop of `fileCount` files to
    // `unit`: for one failure what failed and why, for more how many and the first few.
    static QString failureText(const QString &unit, int fileCount, const QList<FileHandler::Failure> &failures);

private:
    enum class RowState { Transferring, Waiting, Finished };
    struct Row {
        QString fileName;
        QString destination; // path on the glasses; empty: installed
        RowState state = RowState::Transferring;
    };

    void addRow(const QString &fileName, const QString &destination);
    // The first row of this name in this state, or -1.
    int findRow(const QString &fileName, RowState state, bool last = false) const;
    void setRowState(int row, RowState state, bool succeeded = true);
    void showCount();
    void showComplete();

    Ui::FileTransferDialog *ui = nullptr;
    int total = 0;                           // files announced
    int done = 0;                            // files finished, successfully or not
    int failed = 0;                          // of them, files that did not reach the unit
    QVector<Row> rows;                       // one per line of the transfer log, in its order
    QHash<QString, QVector<int>> rowsOfName; // file name -> its rows, in order
};

#endif // FILETRANSFERDIALOG_H
