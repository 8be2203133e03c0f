#ifndef UPDATEFOLDER_H
#define UPDATEFOLDER_H

#include "app/uniquefd.h"

#include <QString>

// The application-data folder that holds downloaded update files, and the only place
// update files are created in or deleted from. The folder must be a real directory owned
// by this user that nobody else may write to: a folder another user can write to would let
// them plant links or swap a checked installer. A new folder is made 0700; an existing
// one of ours that others can only read is narrowed to 0700.
// Every function is safe to call from any thread; none keeps state.
class UpdateFolder
{
public:
    static QString path();

    // Creates the folder when missing and checks it. Returns an open descriptor of the
    // folder (O_DIRECTORY, close-on-exec), or an empty one with the reason in error.
    static UniqueFd open(QString *error);

    // Creates name inside the folder exclusively (never through an existing entry or a
    // link), mode 0600. Returns the descriptor, or an empty one with the reason in error;
    // errno is EEXIST when the name is taken.
    static UniqueFd createFile(int folder, const QString &name, QString *error);

    // Whether an entry of that name exists in the folder, a dangling link included.
    static bool entryExists(const QString &name);

    // A fresh private folder (0700) inside the update folder for an installer about to
    // be started; empty with the reason in error on failure.
    static QString createRunFolder(QString *error);

    // Deletes a file left over by an update, but only when it lies in the update folder
    // or in one of its run folders; a link is removed, never followed. An emptied run
    // folder goes as well. Returns whether the file was deleted.
    static bool removeLeftover(const QString &file);
};

#endif // UPDATEFOLDER_H
