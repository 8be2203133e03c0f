#ifndef FILETRANSFERDIALOG_H
#define FILETRANSFERDIALOG_H

#include <QDialog>
#include <QHash>
#include <QString>

namespace Ui {
class FileTransferDialog;
}

// A small non-modal dialog that counts the transfers of dropped files: "(done/total)", a
// busy bar while some are outstanding, and "Transfer complete." with a full bar once every
// announced file has finished, successfully or not. Below, one line per finished file says
// where it went on the glasses, that a package was installed, or that it failed. Closing it
// only hides it.
class FileTransferDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FileTransferDialog(QWidget *parent = nullptr);
    ~FileTransferDialog() override;

    // Both counts to 0; the display is refreshed by the next addFiles.
    void reset();
    void addFiles(int count);
    // Where a file that is about to be transferred goes: pushed to a path, or installed.
    void expectPush(const QString &fileName, const QString &devicePath);
    void expectInstall(const QString &fileName);
    // One file finished; with its name, its line is added to the list.
    void fileDone(const QString &fileName = QString(), bool succeeded = true);
    // One announced file has finished without reaching the unit.
    void fileFailed(const QString &fileName = QString());
    // Takes back one announced file that was never started (it does not exist).
    void decrementTotal();

    int totalCount() const { return total; }
    int doneCount() const { return done; }

private:
    void showCount();
    void showComplete();

    Ui::FileTransferDialog *ui = nullptr;
    int total = 0;                        // files announced
    int done = 0;                         // files finished, successfully or not
    QHash<QString, QString> destinations; // file name -> path on the glasses; empty: installed
    int failed = 0;                       // of them, files that did not reach the unit
};

#endif // FILETRANSFERDIALOG_H
