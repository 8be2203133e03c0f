#include "devicewindow/filehandler.h"

#include "adb/adbfailure.h"

#include <QPointer>
#include <QTimer>

FileHandler::FileHandler(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<FileHandler::FILE_HANDLER_RESULT>("FileHandler::FILE_HANDLER_RESULT");
    qRegisterMetaType<FileHandler::Failure>("FileHandler::Failure");
    qRegisterMetaType<QList<FileHandler::Failure>>("QList<FileHandler::Failure>");
}

// The processes are children of this object; deleting them kills the running ones without
// a report (AdbProcess blocks its signals while it dies). The waiting transfers are dropped
// here, and the pending start of the next one goes with this object (its timer's context).
FileHandler::~FileHandler()
{
    waiting.clear();
    drops.clear();
}

void FileHandler::beginDrop()
{
    endDrop();
    openDropId = ++lastDropId;
    drops.insert(openDropId, Drop());
}

void FileHandler::endDrop()
{
    if (openDropId == 0) {
        return;
    }
    const int dropId = openDropId;
    openDropId = 0;
    drops[dropId].isOpen = false;
    finishDropIfDone(dropId);
}

void FileHandler::installApk(const QString &serial, const QString &apkPath, const QString &fileName)
{
    Transfer transfer;
    transfer.serial = serial;
    transfer.localPath = apkPath;
    transfer.fileName = fileName;
    transfer.isInstall = true;
    enqueue(transfer);
}

void FileHandler::pushFile(const QString &serial, const QString &localPath, const QString &fileName,
                           const QString &devicePath)
{
    Transfer transfer;
    transfer.serial = serial;
    transfer.localPath = localPath;
    transfer.fileName = fileName;
    transfer.devicePath = devicePath;
    enqueue(transfer);
}

void FileHandler::enqueue(Transfer transfer)
{
    if (openDropId != 0) {
        transfer.dropId = openDropId;
    } else {
        transfer.dropId = ++lastDropId;
        Drop single;
        single.isOpen = false;
        drops.insert(transfer.dropId, single);
    }
    ++drops[transfer.dropId].fileCount;
    // Those already waiting go first.
    if (!waiting.isEmpty() || fileNames.size() >= maxRunningTransfers) {
        waiting.enqueue(transfer);
        emit fileHandlerResult(FAR_WAITING, transfer.fileName);
        return;
    }
    start(transfer);
}

void FileHandler::startWaiting()
{
    if (isStarting) {
        return; // the loop below, further up the stack, goes on
    }
    isStarting = true;
    // A start that fails at once reports from inside start(), and a receiver may end this
    // object then.
    QPointer<FileHandler> self(this);
    while (self && !waiting.isEmpty() && fileNames.size() < maxRunningTransfers) {
        start(waiting.dequeue());
    }
    if (self) {
        isStarting = false;
    }
}

void FileHandler::start(const Transfer &transfer)
{
    // A child of the handler, so that no adb process outlives the connection it works for.
    auto *process = new AdbProcess(this);
    fileNames.insert(process->adbProcessId(), transfer.fileName);
    dropOfProcess.insert(process->adbProcessId(), transfer.dropId);
    const bool isInstall = transfer.isInstall;
    // Connected before the command starts: a failure to start may be reported at once.
    connect(process, &AdbProcess::adbProcessResult, this,
            [this, process, isInstall](AdbProcess::ADB_EXEC_RESULT result, int id) {
                onAdbProcessResult(process, isInstall, result, id);
            });
    if (isInstall) {
        process->install(transfer.serial, transfer.localPath);
    } else {
        process->push(transfer.serial, transfer.localPath, transfer.devicePath);
    }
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
        // Not a code of the runner: the transfer is forgotten without a report, but its
        // place and its drop are given back.
        if (fileNames.remove(adbProcessId) > 0) {
            process->deleteLater();
            const int dropId = dropOfProcess.take(adbProcessId);
            countInDrop(dropId, nullptr);
            QTimer::singleShot(0, this, &FileHandler::startWaiting);
            finishDropIfDone(dropId);
        }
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
    if (kind == FAR_RUNNING) {
        emit fileHandlerResult(kind, fileName);
        return;
    }

    fileNames.remove(adbProcessId);
    const int dropId = dropOfProcess.take(adbProcessId);
    QString reason;
    if (kind == FAR_ERROR) {
        reason = AdbFailure::reason(*process);
    }
    // A place is free: the next waiting transfer starts from the event loop, so that a start
    // that fails at once does not report from inside this one's report, and the queue moves
    // on even while a receiver below holds a nested event loop.
    if (!waiting.isEmpty()) {
        QTimer::singleShot(0, this, &FileHandler::startWaiting);
    }
    Failure failure;
    if (kind == FAR_ERROR) {
        failure.fileName = fileName;
        failure.reason = reason;
        failure.isInstall = isInstall;
    }
    countInDrop(dropId, kind == FAR_ERROR ? &failure : nullptr);

    // The reports come last: a receiver may run a nested event loop in which this handler's
    // owner ends.
    QPointer<FileHandler> self(this);
    emit fileHandlerResult(kind, fileName, reason);
    if (self) {
        finishDropIfDone(dropId);
    }
}

void FileHandler::countInDrop(int dropId, const Failure *failure)
{
    const auto drop = drops.find(dropId);
    if (drop == drops.end()) {
        return;
    }
    ++drop->endedCount;
    if (failure) {
        drop->failures << *failure;
    }
}

void FileHandler::finishDropIfDone(int dropId)
{
    const auto drop = drops.find(dropId);
    if (drop == drops.end() || drop->isOpen || drop->endedCount < drop->fileCount) {
        return;
    }
    const Drop ended = drop.value();
    drops.erase(drop);
    if (ended.fileCount > 0) {
        emit dropFinished(ended.fileCount, ended.failures);
    }
}
