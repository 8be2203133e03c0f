#ifndef DISPLAYTEXT_H
#define DISPLAYTEXT_H

#include <QString>

// Text from outside (a unit's name or serial, adb's output) made fit for the places where
// it is shown. Labels and message boxes show such text with Qt::PlainText; window titles,
// which are always plain, need the line breaks and other control characters taken out.
class DisplayText
{
public:
    // Every run of control characters (newline, tab, escape, ...) and line or paragraph
    // separators becomes one space; the ends are trimmed.
    static QString windowTitle(const QString &text);
};

#endif // DISPLAYTEXT_H
