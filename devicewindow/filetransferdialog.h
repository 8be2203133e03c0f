#ifndef FILETRANSFERDIALOG_H
#define FILETRANSFERDIALOG_H

#include <QDialog>

namespace Ui {
class FileTransferDialog;
}

// A small non-modal dialog that counts the transfers of dropped files: "(done/total)", a
// busy bar while some are outstanding, and "Transfer complete." with a full bar once every
// announced file has finished, successfully or not. Closing it only hides it.
class FileTransferDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FileTransferDialog(QWidget *parent = nullptr);
    ~FileTransferDialog() override;

    // Both counts to 0; the display is refreshed by the next addFiles.
    void reset();
    void addFiles(int count);
    void fileDone();
    // One announced file has finished without reaching the unit.
    void fileFailed();
    // Takes back one announced file that was never started (it does not exist).
    void decrementTotal();

    int totalCount() const { return total; }
    int doneCount() const { return done; }

private:
    void showCount();
    void showComplete();

    Ui::FileTransferDialog *ui = nullptr;
    int total = 0; // files announced
    int done = 0;  // files finished, successfully or not
    int failed = 0; // of them, files that did not reach the unit
};

#endif // FILETRANSFERDIALOG_H
