#ifndef INSTALLERLAUNCH_H
#define INSTALLERLAUNCH_H

#include "app/uniquefd.h"

#include <QString>

// Starts a downloaded update installer only when it is the one its publisher signed. The
// bytes checked are the bytes started: the download is copied into a fresh private run
// folder of the update folder (UpdateFolder::createRunFolder), the copy is checked through
// the descriptor it stays open on, and only a copy that passed is made executable and
// started. So a file swapped in at the download's path, or a link planted there, never runs.
//
// Life: construct, copy, check, start; each step returns false with the reason in error()
// (the words the user is shown) and does nothing unless the steps before it succeeded; the
// first failure's reason is the one kept. A
// copy that has not been started is removed with its run folder when the launch ends; a
// started one stays for the installer (the next start of the application removes it).
// GUI thread; no window of its own.
class InstallerLaunch
{
public:
    explicit InstallerLaunch(const QString &installerPath);
    ~InstallerLaunch();
    InstallerLaunch(const InstallerLaunch &) = delete;
    InstallerLaunch &operator=(const InstallerLaunch &) = delete;

    // Copies the download (a regular file of this user, not read through a link, at most
    // Downloader::installerLimit bytes) into a new run folder.
    bool copy();
    // Checks the copy against the detached signature at signaturePath (see
    // InstallerSignature::verify), then makes it executable.
    bool check(const QString &signaturePath, const QString &trustStorePath, const QString &publisher);
    // Starts the checked copy as a detached process without arguments.
    bool start();

    // The copy's path; empty before copy() succeeded.
    QString program() const { return copyPath; }
    QString error() const { return failure; }

private:
    bool fail(const QString &reason);
    void removeCopy();

    QString installerPath;
    QString copyPath;
    // The copy, open read-only from the check on: what was checked, and what a start from
    // the descriptor itself would run.
    UniqueFd checkedCopy;
    bool isChecked = false;
    bool isStarted = false;
    QString failure;
};

#endif // INSTALLERLAUNCH_H
