#include "elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

ElidedLabel::ElidedLabel(const QString &text, Qt::TextElideMode elideMode, QWidget *parent)
    : QLabel(parent)
    , mode(elideMode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    if (text == this->text()) {
        return;
    }
    setText(text);
    updateShownText();
    updateGeometry();
}

// One line of text: as high as the font, and as wide as a short cut text ("A…Z") at the
// least. The preferred width is that of the whole text, but at most a few dozen characters,
// so that the layout does not measure a text of any length.
QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    return QSize(metrics.horizontalAdvance(QStringLiteral("W\u2026W")) + margins.left() + margins.right() + extra,
                 metrics.height() + margins.top() + margins.bottom() + extra);
}

QSize ElidedLabel::sizeHint() const
{
    static const int longestMeasured = 64; // characters
    const QFontMetrics metrics = fontMetrics();
    const QString measured = text().left(longestMeasured);
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    const QSize least = minimumSizeHint();
    return QSize(qMax(least.width(), metrics.horizontalAdvance(measured) + margins.left() + margins.right() + extra),
                 least.height());
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    updateShownText(); // at no cost unless the text was set through QLabel::setText
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        shownWidth = -1;
        updateShownText();
        updateGeometry();
    }
}

void ElidedLabel::updateShownText()
{
    const int width = contentsRect().width() - 2 * margin();
    if (shownFrom == text() && shownWidth == width) {
        return;
    }
    shownFrom = text();
    shownWidth = width;
    // One line: a line break in outside text would otherwise be drawn as a second line,
    // cut off by the row's height.
    QString line = shownFrom;
    line.replace(QChar('\n'), QChar(' ')).replace(QChar('\r'), QChar(' '));
    shownText = fontMetrics().elidedText(line, mode, qMax(0, width));
    elided = shownText != line;
    // The tool tip is rich text whenever it looks like markup: give it the text escaped, so
    // that what the unit sent is shown as it is.
    setToolTip(elided ? Qt::convertFromPlainText(shownFrom, Qt::WhiteSpaceNormal) : QString());
}
