#include "updatefolder.h"

#include "app/privatefolder.h"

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
    // A slash or a dot entry could lead out of the folder, and a null character would cut the name
    // short at the system call.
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
    // Write access for others is refused rather than repaired, since they could already have
    // changed the contents: 0775 & 0022 leaves 0020 and fails, while 0755 leaves 0 and is narrowed
    // to 0700 below.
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
    // The user's data folder ($XDG_DATA_HOME) is theirs to place, through a link too; every
    // folder of ours below it (the organisation's, then the application's) is made 0700,
    // opened through the one above it and checked, so that none can be swapped for a link
    // or a folder of someone else's on the way down.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString below = QDir(base).relativeFilePath(folder);
    QString reached = base;
    const bool inBase = !below.startsWith("..") && !QDir::isAbsolutePath(below);
    if (!inBase) {
        below = folder; // not inside it: the whole path from the root, our two folders last
        reached = QString();
    }
    PrivateFolder::makeMissing(inBase ? base : QFileInfo(QFileInfo(folder).absolutePath()).absolutePath());
    UniqueFd at(::open(inBase ? QFile::encodeName(base).constData() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.isValid()) {
        *error = QString("The update folder %1 cannot be opened: %2").arg(folder, systemError(errno));
        return UniqueFd();
    }
    const QStringList parts = below.split('/', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        reached += "/" + parts.at(i);
        const bool ours = inBase || i >= parts.size() - 2;
        if (::mkdirat(at.get(), name.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            *error = QString("The update folder %1 cannot be made: %2").arg(reached, systemError(errno));
            return UniqueFd();
        }
        // O_NOFOLLOW: none of our folders may be a link to somewhere else.
        UniqueFd next(::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid()) {
            *error = errno == ELOOP || errno == ENOTDIR
                ? QString("The update folder %1 is not a folder.").arg(reached)
                : QString("The update folder %1 cannot be opened: %2").arg(reached, systemError(errno));
            return UniqueFd();
        }
        if (ours && !checkFolder(next.get(), reached, error)) {
            return UniqueFd();
        }
        at = std::move(next);
    }
    return at;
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
    // Only the parent is resolved, not the entry itself, so a link stays the thing to delete. A
    // missing folder resolves to an empty path and is refused.
    const QString parent = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || parent.isEmpty() || !isPlainName(entry.fileName())) {
        return false;
    }
    // For folder/install-Ab12Cd/setup the parent lies directly below the folder and counts as a
    // run folder; folder/install-Ab12Cd/sub/setup lies too deep and is refused.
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
        // rmdir fails on a folder that still holds something, so other files in it stay.
        rmdir(QFile::encodeName(parent).constData());
    }
    return removed;
}
