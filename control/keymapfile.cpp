/*
 * Reads a key-map file in one go, tests it with the KeyMap loader and hands back its raw text. The
 * checks run from cheap to costly (file kind, size, opening, reading, parsing), and the first that
 * fails words the error and ends the load. The parsed map is local and is dropped once the switch
 * key's name and the skipped nodes are taken from it.
 */
#include "control/keymapfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMetaEnum>

bool KeyMapFile::load(const QString &path, QString *text, QString *error, QString *switchKey, QStringList *skipped)
{
    // error and text are written without a null check, so both must be given; switchKey and
    // skipped may be null.
    const auto fail = [error, &path](const QString &what) {
        *error = QString("Key map %1: %2").arg(QDir::toNativeSeparators(path), what);
        return false;
    };
    const QFileInfo info(path);
    if (!info.isFile()) {
        return fail(info.exists() ? QStringLiteral("not a file") : QStringLiteral("the file does not exist"));
    }
    if (info.size() > maximumFileSize) {
        return fail(QString("the file is larger than %1 KiB").arg(maximumFileSize / 1024));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail("could not be read: " + file.errorString());
    }
    // Read no further than the limit even if the file grew since it was measured.
    const QByteArray bytes = file.read(maximumFileSize + 1);
    // The one extra byte requested tells a full file from an oversized one: 1048576 bytes pass,
    // 1048577 are refused.
    if (bytes.size() > maximumFileSize) {
        return fail(QString("the file is larger than %1 KiB").arg(maximumFileSize / 1024));
    }
    const QString json = QString::fromUtf8(bytes);
    KeyMap map;
    // The outputs are filled only past this check, so a failed load changes nothing but error.
    if (!map.loadKeyMap(json)) {
        return fail(map.errorString());
    }
    *text = json;
    if (switchKey) {
        *switchKey = bindingName(map.switchKey());
    }
    if (skipped) {
        *skipped = map.skippedNodeErrors();
    }
    return true;
}

QString KeyMapFile::switchKeyName(const QString &text)
{
    KeyMap map;
    return map.loadKeyMap(text) ? bindingName(map.switchKey()) : QString();
}

QString KeyMapFile::bindingName(const KeyMap::KeyBinding &binding)
{
    switch (binding.type) {
    case KeyMap::AT_KEY:
        return QKeySequence(binding.code).toString(QKeySequence::NativeText);
    case KeyMap::AT_MOUSE: {
        const char *name = QMetaEnum::fromType<Qt::MouseButtons>().valueToKey(binding.code);
        // A code that matches no single button name is shown as its number.
        QString text = name ? QString::fromLatin1(name) : QString::number(binding.code);
        // "RightButton" -> "Right mouse button"
        if (text.endsWith("Button")) {
            text = text.left(text.size() - 6) + " mouse button";
        }
        return text;
    }
    default:
        return QString();
    }
}
