#ifndef FILETRANSFERDIALOGUI_H
#define FILETRANSFERDIALOGUI_H

class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace Ui {

// The transfer dialog's widget set: the tree, names and settings of the form, built by hand.
class FileTransferDialog
{
public:
    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);

    QGridLayout *gridLayout = nullptr;
    QLabel *transferLabel = nullptr;
    QLabel *transferCount = nullptr;
    QProgressBar *transferProgressBar = nullptr;
    QPlainTextEdit *transferLog = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

} // namespace Ui

#endif // FILETRANSFERDIALOGUI_H
