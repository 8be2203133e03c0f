#ifndef DROPHANDLER_H
#define DROPHANDLER_H

#include "devicewindow/filehandler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class Device;
class FileTransferDialog;
class QDragEnterEvent;
class QDropEvent;
class QWidget;

// Takes files dropped on a device window to its unit. A drag that brings at least one local
// file or folder is accepted, with the drop hint over the window. Each dropped file is pushed
// to the unit's push folder, an APK installed, through the window's FileHandler; the
// FileTransferDialog shows their progress, and once the files of a drop have all ended one
// box on the window tells the drop's failures.
// GUI thread only.
// Life: a child of its window, made with it. The dialog, a window of its own made by the
// first drop, goes with it; a box it opened is a child of the window and goes with the
// window. The Device and the FileHandler are not owned; the handler is held through QPointer.
class DropHandler : public QObject
{
    Q_OBJECT
public:
    // window: the device window the files are dropped on; device: its connection.
    DropHandler(QWidget *window, Device *device);
    ~DropHandler() override;

    // The handler that transfers the dropped files; its results reach the dialog.
    void setFileHandler(FileHandler *handler);

    void dragEnter(QDragEnterEvent *event);
    void dragLeave();
    void drop(QDropEvent *event);

private:
    void onFileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, const QString &fileName,
                             const QString &reason);
    // One box for the failures of one drop.
    void showTransferFailures(int fileCount, const QList<FileHandler::Failure> &failures);
    // A warning box on the window, modal to it but without an event loop of its own.
    void openWarning(const QString &title, const QString &text);

    QWidget *window = nullptr;                        // the parent
    Device *device = nullptr;                         // not owned
    QPointer<FileHandler> fileHandler;                // not owned
    FileTransferDialog *fileTransferDialog = nullptr; // created by the first drop; owned
};

#endif // DROPHANDLER_H
