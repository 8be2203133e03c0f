/*
 * Works out where the device-side server package and adb are, from the executable's folder, the
 * environment and a few fixed folders. One ordered list of candidates serves the search, and the
 * message for a missing package builds its list from the same two helpers, so both name the same
 * places. The short forms only fill in the running program's folder and environment and pass on to
 * the full ones. Nothing is cached: each call looks at the disk again, so a package put in place
 * while the program runs is found at the next call.
 */
#include "installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef TESKRA_DATA_RELATIVE
// A build for another layout can define this itself. It has to be a string literal, because
// QStringLiteral is applied to it.
#define TESKRA_DATA_RELATIVE "../share/teskra-view"
#endif

const char *const InstallPaths::serverPackageName = "TeskraViewServer.apk";
const char *const InstallPaths::serverPathVariable = "TESKRA_VIEW_SERVER_PATH";
const char *const InstallPaths::localDataDir = "/usr/local/share/teskra-view";

namespace {
bool isFile(const QString &path)
{
    // QFileInfo follows symbolic links: a link to a file counts, a dangling link or a folder does
    // not.
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile();
}

QString besideExecutable(const QString &appDir)
{
    return appDir + "/" + QString::fromLatin1(InstallPaths::serverPackageName);
}

// The folders searched after the executable's own, in order, each once.
QStringList serverPackageFolders(const QString &appDir, const QString &localDir)
{
    // All three paths are cleaned, since removeDuplicates compares plain text. For an executable
    // in /usr/local/bin the data folder equals the local one, and the first of the two keeps its
    // place.
    QStringList folders{InstallPaths::userDataDir(), QDir::cleanPath(localDir), InstallPaths::dataDir(appDir)};
    folders.removeDuplicates();
    return folders;
}
} // namespace

QString InstallPaths::dataDir()
{
    return dataDir(QCoreApplication::applicationDirPath());
}

QString InstallPaths::dataDir(const QString &appDir)
{
    // The executable's folder /usr/bin gives /usr/bin/../share/teskra-view, cleaned to
    // /usr/share/teskra-view.
    return QDir::cleanPath(appDir + "/" + QStringLiteral(TESKRA_DATA_RELATIVE));
}

bool InstallPaths::isInstalled(const QString &appDir)
{
    return QFileInfo(dataDir(appDir)).isDir();
}

QString InstallPaths::userDataDir()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // A relative value would depend on the current directory, so it is ignored like an unset one.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + "/.local/share";
    }
    return QDir::cleanPath(base + "/teskra-view");
}

QStringList InstallPaths::serverPackageCandidates(const QString &appDir, const QByteArray &envValue,
                                                  const QString &localDir)
{
    QStringList candidates;
    const QString named = QString::fromLocal8Bit(envValue);
    // An unset and an empty variable look alike here. The named path is used as given, and when it
    // is not a file the search simply goes on with the next candidate.
    if (!named.isEmpty()) {
        candidates << named;
    }
    candidates << besideExecutable(appDir);
    const QStringList folders = serverPackageFolders(appDir, localDir);
    for (const QString &folder : folders) {
        candidates << folder + "/" + QString::fromLatin1(serverPackageName);
    }
    return candidates;
}

QString InstallPaths::serverPackage()
{
    return serverPackage(QCoreApplication::applicationDirPath(), qgetenv(serverPathVariable));
}

QString InstallPaths::serverPackage(const QString &appDir, const QByteArray &envValue, const QString &localDir)
{
    const QStringList candidates = serverPackageCandidates(appDir, envValue, localDir);
    for (const QString &candidate : candidates) {
        if (isFile(candidate)) {
            return candidate;
        }
    }
    return besideExecutable(appDir);
}

bool InstallPaths::serverPackageFound()
{
    return serverPackageFound(QCoreApplication::applicationDirPath(), qgetenv(serverPathVariable));
}

bool InstallPaths::serverPackageFound(const QString &appDir, const QByteArray &envValue, const QString &localDir)
{
    // When nothing was found, serverPackage() returns the path beside the executable, which has
    // then already failed this same test.
    return isFile(serverPackage(appDir, envValue, localDir));
}

QString InstallPaths::missingServerPackageText()
{
    return missingServerPackageText(QCoreApplication::applicationDirPath(), qgetenv(serverPathVariable));
}

// Meant for the case that no package was found: the text says that the path named by the variable
// is not a file without testing it again.
QString InstallPaths::missingServerPackageText(const QString &appDir, const QByteArray &envValue,
                                               const QString &localDir)
{
    const QString name = QString::fromLatin1(serverPackageName);
    const QString variable = QString::fromLatin1(serverPathVariable);
    QStringList lines;
    lines << QString("The glasses cannot be shown: the device-side server package %1 was not found.").arg(name)
          << QString() << "Teskra View looked for it here, in this order:";
    const QString named = QString::fromLocal8Bit(envValue);
    if (named.isEmpty()) {
        lines << QString("- %1: not set").arg(variable);
    } else {
        // Both values go into one arg() call, so a "%2" inside the path stays as it is.
        lines << QString("- %1 names \"%2\", which is not a file").arg(variable, QDir::toNativeSeparators(named));
    }
    lines << "- " + QDir::toNativeSeparators(besideExecutable(appDir));
    const QStringList folders = serverPackageFolders(appDir, localDir);
    for (const QString &folder : folders) {
        lines << "- " + QDir::toNativeSeparators(folder + "/" + name);
    }
    // The data folder of a packaged install belongs to the package manager: the advice names
    // the folders that are the user's and the local administrator's to fill.
    lines << QString()
          << QString("Install %1 (it comes from Teskra with the glasses' software) into %2 for yourself, or into "
                     "%3 for every user of this computer, or name its path in %4, and press VIEW again.")
                 .arg(name, QDir::toNativeSeparators(userDataDir()),
                      QDir::toNativeSeparators(QDir::cleanPath(localDir)), variable);
    return lines.join('\n');
}

QString InstallPaths::installedAdb()
{
    return installedAdb(QCoreApplication::applicationDirPath(), qgetenv("PATH"));
}

QString InstallPaths::installedAdb(const QString &appDir, const QByteArray &searchPath)
{
    // A build folder gets an empty answer even when adb is on the search path.
    if (!isInstalled(appDir)) {
        return QString();
    }
    // Empty entries are skipped because they would turn into "/adb" in the root folder.
    const QStringList entries = QString::fromLocal8Bit(searchPath).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QFileInfo candidate(entry + "/adb");
        // A folder can have the executable bit as well, so isFile is needed too.
        if (candidate.isFile() && candidate.isExecutable()) {
            return candidate.filePath();
        }
    }
    // Reached when the search path is empty or holds no usable adb.
    const QFileInfo debianAdb(QStringLiteral("/usr/bin/adb"));
    return debianAdb.isFile() && debianAdb.isExecutable() ? debianAdb.filePath() : QString();
}
