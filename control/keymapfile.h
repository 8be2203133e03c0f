#ifndef KEYMAPFILE_H
#define KEYMAPFILE_H

#include "control/keymap.h"

#include <QString>
#include <QStringList>

// A key-map file as the user chooses it: read whole (up to maximumFileSize) and checked
// with the key-map loader before any converter takes it, so that a broken file is told in
// words and never half-applied.
class KeyMapFile
{
public:
    // On success *text is the file's text, *switchKey the switch key's name as the user
    // sees it, and *skipped why nodes were left out (empty when none were). On failure
    // *error names the file and what is wrong with it.
    static bool load(const QString &path, QString *text, QString *error, QString *switchKey = nullptr,
                     QStringList *skipped = nullptr);
    // The switch key of a key-map text that loads, else empty.
    static QString switchKeyName(const QString &text);
    // "`", "F1", "Right mouse button": what the user presses for a binding.
    static QString bindingName(const KeyMap::KeyBinding &binding);

    static constexpr qint64 maximumFileSize = 1024 * 1024;
};

#endif // KEYMAPFILE_H
