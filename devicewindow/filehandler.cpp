#include "devicewindow/filehandler.h"

#include "adb/adbfailure.h"

FileHandler::FileHandler(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<FileHandler::FILE_HANDLER_RESULT>("FileHandler::FILE_HANDLER_RESULT");
}

// The processes are children of this object; deleting them kills the running ones without
// a report (AdbProcess blocks its signals while it dies).
FileHandler::~FileHandler() = default;

void FileHandler::installApk(const QString &serial, const QString &apkPath, const QString &fileName)
{
    startTransfer(fileName, true)->install(serial, apkPath);
}

void FileHandler::pushFile(const QString &serial, const QString &localPath, const QString &fileName,
                           const QString &devicePath)
{
    startTransfer(fileName, false)->push(serial, localPath, devicePath);
}

AdbProcess *FileHandler::startTransfer(const QString &fileName, bool isInstall)
{
    // A child of the handler, so that no adb process outlives the connection it works for.
    auto *process = new AdbProcess(this);
    fileNames.insert(process->adbProcessId(), fileName);
    // Connected before the command starts: a failure to start may be reported at once.
    connect(process, &AdbProcess::adbProcessResult, this,
            [this, process, isInstall](AdbProcess::ADB_EXEC_RESULT result, int id) {
                onAdbProcessResult(process, isInstall, result, id);
            });
    return process;
}

void FileHandler::onAdbProcessResult(AdbProcess *process, bool isInstall, AdbProcess::ADB_EXEC_RESULT processResult,
                                     int adbProcessId)
{
    FILE_HANDLER_RESULT kind;
    switch (processResult) {
    case AdbProcess::ADB_STARTED:
        kind = FAR_RUNNING;
        break;
    case AdbProcess::ADB_EXEC_OK:
        kind = FAR_SUCCESS;
        // Older adb prints an install failure with exit code 0; the runner recognises only a
        // bare code in the brackets, while the package manager may add a reason after it
        // ("Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package ... signatures do not match]").
        if (isInstall && !AdbFailure::installFailure(process->standardOutput()).isEmpty()) {
            kind = FAR_ERROR;
        }
        break;
    case AdbProcess::ADB_START_FAILED:
    case AdbProcess::ADB_EXEC_FAILED:
    case AdbProcess::ADB_NOT_FOUND:
        kind = FAR_ERROR;
        break;
    default:
        fileNames.remove(adbProcessId);
        process->deleteLater();
        return;
    }

    if (kind != FAR_RUNNING) {
        // The process has done its one command. After ADB_START_FAILED it may still be
        // running for a moment; its later end finds no entry and is not reported again.
        process->deleteLater();
    }
    const auto entry = fileNames.constFind(adbProcessId);
    if (entry == fileNames.constEnd()) {
        return; // the final result of this file has been reported already
    }
    // A copy, not a reference: the entry is removed below.
    const QString fileName = entry.value(); // NOLINT(performance-unnecessary-copy-initialization)
    if (kind != FAR_RUNNING) {
        fileNames.remove(adbProcessId);
    }
    const QString reason = kind == FAR_ERROR ? AdbFailure::reason(*process) : QString();
    // Last: a receiver may run a nested event loop in which this handler's owner ends.
    emit fileHandlerResult(kind, fileName, reason);
}
