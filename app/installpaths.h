#ifndef INSTALLPATHS_H
#define INSTALLPATHS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where the files the application needs at run time are found, both in a build folder
// (everything beside the executable) and in an installed copy (the executable in
// <prefix>/bin, its data in <prefix>/share/teskra-view).
//
// Each lookup has a form that takes the executable's folder and the environment value, so
// that tests can lay out a prefix of their own; the short forms use the running program's.
class InstallPaths
{
public:
    // The installed data folder: the data folder relative to the executable's folder
    // ("../share/teskra-view" for the GNU layout), cleaned. It need not exist.
    static QString dataDir();
    static QString dataDir(const QString &appDir);
    // True when the data folder exists, that is when the program runs from an installed copy.
    static bool isInstalled(const QString &appDir);

    // The user's folder for the server package: $XDG_DATA_HOME/teskra-view, or
    // ~/.local/share/teskra-view when the variable is unset, empty or not absolute.
    static QString userDataDir();

    // The places searched for the device-side server package, in order: the file named by
    // serverPathVariable (when it is set), the one beside the executable, then one in each
    // of the user's folder, the local administrator's folder (localDir) and the data folder.
    // A copy that someone put in place wins over the one that came with the install; a
    // folder named twice (an install into ~/.local or /usr/local) is searched once.
    static QStringList serverPackageCandidates(const QString &appDir, const QByteArray &envValue,
                                               const QString &localDir = QString::fromLatin1(localDataDir));
    // The first candidate that is an existing file; when none is, the one beside the
    // executable, so that a missing package still fails where it is pushed.
    static QString serverPackage();
    static QString serverPackage(const QString &appDir, const QByteArray &envValue,
                                 const QString &localDir = QString::fromLatin1(localDataDir));
    static bool serverPackageFound();
    static bool serverPackageFound(const QString &appDir, const QByteArray &envValue,
                                   const QString &localDir = QString::fromLatin1(localDataDir));
    // Plain text for the user when no package is found: where it was looked for, where to
    // put it and where it comes from.
    static QString missingServerPackageText();
    static QString missingServerPackageText(const QString &appDir, const QByteArray &envValue,
                                            const QString &localDir = QString::fromLatin1(localDataDir));

    // The adb of an installed copy, which has no platform-tools folder beside it: the
    // first adb on the search path, else /usr/bin/adb. Empty when the program does not run
    // from an installed copy or no adb exists.
    static QString installedAdb();
    static QString installedAdb(const QString &appDir, const QByteArray &searchPath);

    static const char *const serverPackageName;  // "TeskraViewServer.apk"
    static const char *const serverPathVariable; // "TESKRA_VIEW_SERVER_PATH"
    static const char *const localDataDir;       // "/usr/local/share/teskra-view"
};

#endif // INSTALLPATHS_H
