#include "devicewindow/drophandler.h"

#include "app/config.h"
#include "device/device.h"
#include "devicewindow/devicewindowlog.h"
#include "devicewindow/drophint.h"
#include "devicewindow/filetransferdialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>

DropHandler::DropHandler(QWidget *parentWindow, Device *connection)
    : QObject(parentWindow)
    , window(parentWindow)
    , device(connection)
{ }

DropHandler::~DropHandler()
{
    delete fileTransferDialog;
}

void DropHandler::setFileHandler(FileHandler *handler)
{
    fileHandler = handler;
    if (handler) {
        connect(handler, &FileHandler::fileHandlerResult, this, &DropHandler::onFileHandlerResult);
        connect(handler, &FileHandler::dropFinished, this, &DropHandler::showTransferFailures);
    }
}

void DropHandler::dragEnter(QDragEnterEvent *event)
{
    // Only drags that bring at least one local file or folder can be transferred.
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool hasLocalFile =
        std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
    if (hasLocalFile) {
        event->acceptProposedAction();
        DropHint::showOver(window);
    } else {
        event->ignore();
    }
}

void DropHandler::dragLeave()
{
    DropHint::hideFrom(window);
}

void DropHandler::drop(QDropEvent *event)
{
    DropHint::hideFrom(window);
    if (!fileHandler || !device) {
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    if (!fileTransferDialog) {
        fileTransferDialog = new FileTransferDialog();
    }
    if (!fileTransferDialog->isVisible()) {
        fileTransferDialog->reset();
        fileTransferDialog->show();
    }
    // A drop while the dialog is still visible adds to the running counts.
    fileTransferDialog->addFiles(urls.size());

    const QString serial = device->deviceParams().serial;
    // The files of one drop are told of in one box, once they have all ended.
    fileHandler->beginDrop();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.exists()) {
            openWarning("Teskra View", tr("File does not exist"));
            fileTransferDialog->decrementTotal();
            continue;
        }
        if (info.isFile() && info.suffix() == QLatin1String("apk")) {
            fileTransferDialog->expectInstall(info.fileName());
            fileHandler->installApk(serial, path, info.fileName());
        } else {
            // The push folder is used as written: the name is appended without a separator.
            const QString devicePath = Config::instance().pushFilePath() + info.fileName();
            fileTransferDialog->expectPush(info.fileName(), devicePath);
            fileHandler->pushFile(serial, path, info.fileName(), devicePath);
        }
    }
    fileHandler->endDrop();
    if (fileTransferDialog->totalCount() == 0) {
        fileTransferDialog->hide(); // nothing of this drop could be transferred
    }
}

void DropHandler::onFileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, const QString &fileName,
                                      const QString &reason)
{
    switch (processResult) {
    case FileHandler::FAR_WAITING:
        if (fileTransferDialog) {
            fileTransferDialog->fileWaiting(fileName);
        }
        break;
    case FileHandler::FAR_RUNNING:
        qCDebug(lcDeviceWindow, "FAR RUNNING");
        if (fileTransferDialog) {
            fileTransferDialog->fileStarted(fileName);
        }
        break;
    case FileHandler::FAR_SUCCESS:
        qCDebug(lcDeviceWindow).noquote() << QStringLiteral("FAR SUCCESS: ") + fileName;
        if (fileTransferDialog) {
            fileTransferDialog->fileDone(fileName);
        }
        break;
    case FileHandler::FAR_ERROR:
        Q_UNUSED(reason) // told with the drop's other failures, in showTransferFailures
        qCDebug(lcDeviceWindow).noquote() << QStringLiteral("FAR ERROR: ") + fileName;
        // Counted at once; the box comes with the end of the whole drop.
        if (fileTransferDialog) {
            fileTransferDialog->fileFailed(fileName);
        }
        break;
    }
}

void DropHandler::showTransferFailures(int fileCount, const QList<FileHandler::Failure> &failures)
{
    if (failures.isEmpty()) {
        return;
    }
    const QString unit = device ? device->unitName() : QString();
    const QString text = FileTransferDialog::failureText(unit, fileCount, failures);
    // A child of the window, modal to it but without an event loop of its own (the
    // connection may end while it is up, and the box goes with the window).
    auto *box = new QMessageBox(QMessageBox::Warning, "Transfer Failure", text, QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DropHandler::openWarning(const QString &title, const QString &text)
{
    // A child of the window: the drop goes on behind it, the connection may end while it is
    // up, and the box goes with the window.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText); // file names come from outside
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
