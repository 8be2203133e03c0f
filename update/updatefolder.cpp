#include "updatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const runFolderPrefix = "install-";

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

// Checks an open folder: ours, a directory, writable by nobody else. Narrows the mode of
// a folder that others may only read.
bool checkFolder(int fd, const QString &path, QString *error)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = QString("The update folder %1 cannot be examined: %2").arg(path, systemError(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = QString("The update folder %1 is not a folder.").arg(path);
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = QString("The update folder %1 belongs to another user.").arg(path);
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *error = QString("The update folder %1 can be changed by other users; make it private (mode 700).").arg(path);
        return false;
    }
    if ((info.st_mode & 07777) != S_IRWXU && fchmod(fd, S_IRWXU) != 0) {
        *error = QString("The update folder %1 cannot be made private: %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

} // namespace

QString UpdateFolder::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

UniqueFd UpdateFolder::open(QString *error)
{
    const QString folder = path();
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(name.constData(), S_IRWXU);
    }
    // O_NOFOLLOW: the folder itself must not be a link to somewhere else.
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid()) {
        *error = errno == ELOOP || errno == ENOTDIR
            ? QString("The update folder %1 is not a folder.").arg(folder)
            : QString("The update folder %1 cannot be opened: %2").arg(folder, systemError(errno));
        return UniqueFd();
    }
    if (!checkFolder(fd.get(), folder, error)) {
        return UniqueFd();
    }
    return fd;
}

UniqueFd UpdateFolder::createFile(int folder, const QString &name, QString *error)
{
    if (!isPlainName(name)) {
        errno = EINVAL;
        *error = QString("%1 is not a plain file name.").arg(name);
        return UniqueFd();
    }
    const QByteArray encoded = QFile::encodeName(name);
    UniqueFd fd(
        openat(folder, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.isValid()) {
        const int cause = errno;
        *error = QString("Could not create %1: %2").arg(path() + "/" + name, systemError(cause));
        errno = cause;
    }
    return fd;
}

bool UpdateFolder::entryExists(const QString &name)
{
    struct stat info;
    return lstat(QFile::encodeName(path() + "/" + name).constData(), &info) == 0;
}

QString UpdateFolder::createRunFolder(QString *error)
{
    // Made and checked; the descriptor itself is not needed.
    if (!open(error).isValid()) {
        return QString();
    }
    QByteArray pattern = QFile::encodeName(path() + "/" + runFolderPrefix + "XXXXXX");
    // mkdtemp makes the folder 0700 whatever the umask.
    if (!mkdtemp(pattern.data())) {
        *error = QString("Could not create a folder in %1: %2").arg(path(), systemError(errno));
        return QString();
    }
    return QFile::decodeName(pattern);
}

bool UpdateFolder::removeLeftover(const QString &file)
{
    if (file.isEmpty()) {
        return false;
    }
    const QString folder = QFileInfo(path()).canonicalFilePath();
    const QFileInfo entry(file);
    const QString parent = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || parent.isEmpty() || !isPlainName(entry.fileName())) {
        return false;
    }
    const bool inRunFolder =
        QFileInfo(parent).absolutePath() == folder && QFileInfo(parent).fileName().startsWith(runFolderPrefix);
    if (parent != folder && !inRunFolder) {
        return false;
    }
    const QByteArray target = QFile::encodeName(parent + "/" + entry.fileName());
    struct stat info;
    if (lstat(target.constData(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        return false;
    }
    // unlink removes a link itself, never what it points to.
    const bool removed = unlink(target.constData()) == 0;
    if (removed && inRunFolder) {
        rmdir(QFile::encodeName(parent).constData());
    }
    return removed;
}
