/*
 * Builds the widget tree of the transfer dialog in code: a two-column grid with the label and the
 * count side by side, then the bar, the log and the button box, each across both columns. The
 * widgets and the layout are children of the dialog, so Qt deletes them with it and this class
 * needs no clean-up of its own. The visible texts are set in retranslateUi, which setupUi calls
 * once the labels exist.
 */
#include "devicewindow/filetransferdialogui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

namespace Ui {

void FileTransferDialog::setupUi(QDialog *dialog)
{
    dialog->setObjectName("FileTransferDialog");
    dialog->resize(400, 230);
    // Minimum and maximum are equal, so the dialog cannot be resized.
    dialog->setMinimumSize(400, 230);
    dialog->setMaximumSize(400, 230);

    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName("gridLayout");

    QFont labelFont;
    labelFont.setPointSize(10);

    transferLabel = new QLabel(dialog);
    transferLabel->setObjectName("transferLabel");
    transferLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    transferLabel->setFont(labelFont);
    gridLayout->addWidget(transferLabel, 0, 0);

    transferCount = new QLabel(dialog);
    transferCount->setObjectName("transferCount");
    transferCount->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    transferCount->setFont(labelFont);
    gridLayout->addWidget(transferCount, 0, 1);

    transferProgressBar = new QProgressBar(dialog);
    transferProgressBar->setObjectName("transferProgressBar");
    // With minimum and maximum both 0, QProgressBar shows a busy indicator instead of a
    // percentage.
    transferProgressBar->setMaximum(0);
    transferProgressBar->setValue(1);
    transferProgressBar->setTextVisible(false);
    gridLayout->addWidget(transferProgressBar, 1, 0, 1, 2);

    // What became of each finished file; names and paths are shown as they are.
    transferLog = new QPlainTextEdit(dialog);
    transferLog->setObjectName("transferLog");
    transferLog->setReadOnly(true);
    transferLog->setFont(labelFont);
    gridLayout->addWidget(transferLog, 2, 0, 1, 2);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Close);
    gridLayout->addWidget(buttonBox, 3, 0, 1, 2);

    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // Close has the reject role, so a click on it arrives as rejected and ends in QDialog::reject,
    // which hides the dialog.
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void FileTransferDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("FileTransferDialog", "File Transfer"));
    transferLabel->setText(QCoreApplication::translate("FileTransferDialog", "Transferring..."));
    transferCount->setText(QCoreApplication::translate("FileTransferDialog", "(0/0)"));
}

} // namespace Ui
