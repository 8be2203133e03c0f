#include "devicewindow/connectionfeedback.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

ConnectionFeedback::ConnectionFeedback(const QString &unitName, QObject *parent)
    : QObject(parent)
    , unit(unitName)
{ }

ConnectionFeedback::~ConnectionFeedback()
{
    // The QPointer is null if no dialog was made or it has gone already, and deleting null does
    // nothing.
    delete dialog.data();
}

void ConnectionFeedback::showConnecting()
{
    if (!dialog) {
        dialog = new QProgressDialog();
        dialog->setWindowTitle(QStringLiteral("Teskra View"));
        auto *bar = new QProgressBar(dialog);
        bar->setTextVisible(false);
        bar->setMaximum(0);
        dialog->setBar(bar);
        // The unit's name comes from outside: a label of our own, in plain text.
        auto *label = new QLabel(dialog);
        label->setTextFormat(Qt::PlainText);
        label->setText(headline + '\n' + unit);
        dialog->setLabel(label);
        dialog->setCancelButtonText(tr("Cancel"));
        dialog->setMinimumDuration(0);
        dialog->setRange(0, 0);
        // The dialog would reset itself (and hide) on its own after a cancel; the connection
        // decides what follows.
        dialog->setAutoReset(false);
        dialog->setAutoClose(false);
        connect(dialog.data(), &QProgressDialog::canceled, this, &ConnectionFeedback::cancelled);
    }
    dialog->show();
}

void ConnectionFeedback::hideConnecting()
{
    if (dialog) {
        dialog->hide();
    }
}

void ConnectionFeedback::raiseConnecting()
{
    if (dialog && dialog->isVisible()) {
        dialog->raise();
        dialog->activateWindow();
    }
}

QMessageBox *ConnectionFeedback::showFailure(const QString &text, const QString &title, QWidget *window)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A box without a parent that were window-modal would take the active window as its
    // own, which may be another unit's.
    box->setWindowModality(window ? Qt::WindowModal : Qt::NonModal);
    box->show();
    return box;
}

QMessageBox *ConnectionFeedback::showSaved(const QString &what, const QString &path, QWidget *window)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Teskra View"));
    box->setTextFormat(Qt::PlainText);
    box->setText(what + QStringLiteral(" saved to: ") + path);
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Open);
    box->setDefaultButton(QMessageBox::Ok);
    // With two buttons that both accept, a message box has no escape button of its own and
    // ignores a close.
    box->setEscapeButton(QMessageBox::Ok);
    connect(box, &QMessageBox::finished, box, [box, path]() {
        if (box->clickedButton() == box->button(QMessageBox::Open)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        }
    });
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
