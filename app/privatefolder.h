#ifndef PRIVATEFOLDER_H
#define PRIVATEFOLDER_H

#include <QString>

// The folders this program makes for its own data: each one this user's alone (0700)
// whatever the umask, as the XDG base directory rules ask of the data folders, so that no
// other user can plant or swap anything inside. Folders that exist already are left as they
// are: checking and narrowing them is for the one who reads them (UpdateFolder).
// Any thread; it keeps no state.
class PrivateFolder
{
public:
    // Makes each missing folder of the absolute path, outermost first, mode 0700. False
    // with errno set when one cannot be made.
    static bool makeMissing(const QString &path);
};

#endif // PRIVATEFOLDER_H
