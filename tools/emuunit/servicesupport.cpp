/*
 * Small helpers for the services, none of which keeps state. The word splitter walks the line
 * once, collecting characters into a word and noting separately whether a word has begun, so that
 * '' still yields an empty word. A quote left open runs to the end of the line.
 */
#include "servicesupport.h"

#include <QFile>

bool isOn(const QJsonValue &fault)
{
    // Other values count as set, even 0, an empty string or an empty object.
    return !(fault.isUndefined() || fault.isNull() || (fault.isBool() && !fault.toBool()));
}

// A device shell's split of one command line: words at unquoted white space, quotes
// consumed, backslash escapes; an unquoted ';' ends a command and becomes a word of its own.
QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    auto endWord = [&]() {
        if (inWord) {
            words << word;
            word.clear();
            inWord = false;
        }
    };
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            ++i;
            // A backslash before a line break joins the two lines and adds nothing.
            if (line.at(i) != '\n') {
                word += line.at(i);
                inWord = true;
            }
        } else if (c == '\'') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '\''; ++i) {
                word += line.at(i);
            }
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '"'; ++i) {
                // Inside double quotes a backslash escapes only these characters; before others it
                // stays, so "a\n" typed with a letter n keeps both characters.
                if (line.at(i) == '\\' && i + 1 < line.size() && QString("$`\"\\\n").contains(line.at(i + 1))) {
                    ++i;
                    if (line.at(i) == '\n') {
                        continue;
                    }
                }
                word += line.at(i);
            }
        } else if (c == ';') {
            endWord();
            words << ";";
        } else if (c == ' ' || c == '\t' || c == '\n') {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    return words;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
