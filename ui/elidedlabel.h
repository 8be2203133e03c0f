#ifndef ELIDEDLABEL_H
#define ELIDEDLABEL_H

#include <QLabel>
#include <QString>

// A one-line plain-text label that shows as much of its text as fits its width, with an
// ellipsis where the elide mode puts it, and the whole text as tool tip while it is cut.
// Its size hints do not follow the length of the text, so that a long text from outside
// (a serial, a model name) cannot widen the layout it sits in. text() is always the whole
// text; set it with setFullText so that the cut and the tool tip follow.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    ElidedLabel(const QString &text, Qt::TextElideMode elideMode, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    bool isElided() const { return elided; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Cuts the text for the current width and sets the tool tip to match.
    void updateShownText();

    Qt::TextElideMode mode = Qt::ElideRight;
    QString shownText;   // the text as painted: whole or cut
    QString shownFrom;   // the text that shownText was cut from
    int shownWidth = -1; // the width it was cut for
    bool elided = false;
};

#endif // ELIDEDLABEL_H
