/*
 * Flattens text into a one-line window title in a single pass, keeping ordinary spaces as they
 * are: "a\r\n\tb" comes out as "a b".
 */
#include "displaytext.h"

QString DisplayText::windowTitle(const QString &text)
{
    QString title;
    title.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const bool control = category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph;
        if (control) {
            if (!inRun) {
                title += QLatin1Char(' ');
            }
            inRun = true;
            continue;
        }
        inRun = false;
        title += c;
    }
    // Also removes the space that a run at either end left.
    return title.trimmed();
}
