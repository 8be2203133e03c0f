/*
 * Works out paths from the executable's folder and environment values: the data folder, the server
 * package and an adb program. The short forms read the running program's folder and environment
 * and pass them to the longer ones, which do the work and keep no state. The package search and
 * the message for a missing package each spell out the same places, so a change to the search
 * order has to be made in both.
 */
#include "installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef TESKRA_DATA_RELATIVE
// Joined to the executable's folder, so it has to be relative; a build may define another value.
#define TESKRA_DATA_RELATIVE "../share/teskra-view"
#endif

const char *const InstallPaths::serverPackageName = "TeskraViewServer.apk";
const char *const InstallPaths::serverPathVariable = "TESKRA_VIEW_SERVER_PATH";

namespace {
bool isFile(const QString &path)
{
    const QFileInfo info(path);
    // A folder of the same name does not count, so the search goes on past it.
    return !path.isEmpty() && info.exists() && info.isFile();
}

QString besideExecutable(const QString &appDir)
{
    return appDir + "/" + QString::fromLatin1(InstallPaths::serverPackageName);
}
} // namespace

QString InstallPaths::dataDir()
{
    return dataDir(QCoreApplication::applicationDirPath());
}

QString InstallPaths::dataDir(const QString &appDir)
{
    // cleanPath() resolves ".." in the text alone, without the disk: "/usr/bin" gives
    // "/usr/share/teskra-view".
    return QDir::cleanPath(appDir + "/" + QStringLiteral(TESKRA_DATA_RELATIVE));
}

bool InstallPaths::isInstalled(const QString &appDir)
{
    return QFileInfo(dataDir(appDir)).isDir();
}

QStringList InstallPaths::serverPackageCandidates(const QString &appDir, const QByteArray &envValue)
{
    QStringList candidates;
    const QString named = QString::fromLocal8Bit(envValue);
    // An unset and an empty variable look the same here and add no candidate.
    if (!named.isEmpty()) {
        candidates << named;
    }
    candidates << besideExecutable(appDir) << dataDir(appDir) + "/" + QString::fromLatin1(serverPackageName);
    return candidates;
}

QString InstallPaths::serverPackage()
{
    return serverPackage(QCoreApplication::applicationDirPath(), qgetenv(serverPathVariable));
}

QString InstallPaths::serverPackage(const QString &appDir, const QByteArray &envValue)
{
    const QStringList candidates = serverPackageCandidates(appDir, envValue);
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

bool InstallPaths::serverPackageFound(const QString &appDir, const QByteArray &envValue)
{
    // The fallback path has already failed this test during the search, so testing the result
    // again gives false when no candidate was a file.
    return isFile(serverPackage(appDir, envValue));
}

QString InstallPaths::missingServerPackageText()
{
    return missingServerPackageText(QCoreApplication::applicationDirPath(), qgetenv(serverPathVariable));
}

QString InstallPaths::missingServerPackageText(const QString &appDir, const QByteArray &envValue)
{
    const QString name = QString::fromLatin1(serverPackageName);
    const QString variable = QString::fromLatin1(serverPathVariable);
    QStringList lines;
    lines << QString("The glasses cannot be shown: the device-side server package %1 was not found.").arg(name)
          << QString() << "Teskra View looked for it here:";
    const QString named = QString::fromLocal8Bit(envValue);
    if (named.isEmpty()) {
        lines << QString("- %1: not set").arg(variable);
    } else {
        // Both values go in through one arg() call, so a "%1" inside the path is not replaced.
        lines << QString("- %1 names \"%2\", which is not a file").arg(variable, QDir::toNativeSeparators(named));
    }
    lines << "- " + QDir::toNativeSeparators(besideExecutable(appDir))
          << "- " + QDir::toNativeSeparators(dataDir(appDir) + "/" + name) << QString()
          << QString("Install %1 (it comes from Teskra with the glasses' software) into %2, or name its path "
                     "in %3, and press VIEW again.")
                 .arg(name, QDir::toNativeSeparators(dataDir(appDir)), variable);
    return lines.join('\n');
}

QString InstallPaths::installedAdb()
{
    return installedAdb(QCoreApplication::applicationDirPath(), qgetenv("PATH"));
}

QString InstallPaths::installedAdb(const QString &appDir, const QByteArray &searchPath)
{
    if (!isInstalled(appDir)) {
        return QString();
    }
    // Empty entries are dropped, since "" + "/adb" would look in the root folder.
    const QStringList entries = QString::fromLocal8Bit(searchPath).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QFileInfo candidate(entry + "/adb");
        if (candidate.isFile() && candidate.isExecutable()) {
            return candidate.filePath();
        }
    }
    const QFileInfo debianAdb(QStringLiteral("/usr/bin/adb"));
    return debianAdb.isFile() && debianAdb.isExecutable() ? debianAdb.filePath() : QString();
}
