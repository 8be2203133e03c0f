#include "privatefolder.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

bool PrivateFolder::makeMissing(const QString &path)
{
    const QByteArray whole = QFile::encodeName(path);
    if (!whole.startsWith('/')) {
        errno = EINVAL;
        return false;
    }
    // Each prefix ending before a separator, then the whole path.
    for (int end = 1; end <= whole.size(); ++end) {
        if (end < whole.size() && whole.at(end) != '/') {
            continue;
        }
        if (whole.at(end - 1) == '/') {
            continue; // the root, or a doubled separator
        }
        const QByteArray prefix = whole.left(end);
        struct stat info;
        if (::stat(prefix.constData(), &info) == 0) {
            continue;
        }
        // The umask can only take bits away from 0700: the new folder is never wider.
        if (::mkdir(prefix.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}
