/*
 * Chooses what the notice says from the age of the newest picture, using one single-shot timer.
 * pictureArrived stores the time and starts the timer if it is idle; when the timer runs out,
 * refresh works out the age, picks between hidden, catching up and the age text, and sets the
 * timer for the next moment that can change the choice. stopWatching ends this cycle by setting
 * the stored time to -1.
 */
#include "devicewindow/stalenotice.h"

#include <QElapsedTimer>
#include <QEvent>

namespace {

// The clock starts with the first call, so readings begin near 0 and cannot be mistaken for the -1
// that means not watching.
qint64 steadyMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return clock.elapsed();
}

} // namespace

StaleNotice::StaleNotice(QWidget *parent)
    : QLabel(parent)
    , now(steadyMs)
{
    setObjectName("staleNotice");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    // Opaque, so that the text reads on any picture and a new text repaints only the label.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0, 0, 0));
    colours.setColor(QPalette::WindowText, QColor(255, 255, 255));
    setPalette(colours);
    setMargin(6);
    hide();
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &StaleNotice::refresh);
    if (parent) {
        // The notice is placed by hand and not by a layout, so it has to learn of the picture's
        // size changes itself.
        parent->installEventFilter(this);
    }
}

void StaleNotice::setClock(std::function<qint64()> clock)
{
    now = std::move(clock);
}

QString StaleNotice::describe(qint64 ageMs)
{
    if (ageMs < staleAfterMs) {
        return QString();
    }
    return tr("No picture from the glasses for %1 s").arg(ageMs / 1000);
}

void StaleNotice::setCatchUpSource(std::function<VideoStats()> source)
{
    catchUpSource = std::move(source);
}

QString StaleNotice::catchingUpText()
{
    return tr("Catching up with the glasses\u2026");
}

void StaleNotice::pictureArrived(bool catchingUp)
{
    lastPictureMs = now();
    if (catchingUp) {
        if (!isCatchingUp) {
            isCatchingUp = true;
            // The count at the start of the backlog is what backlogGoesOn compares with at its
            // first look.
            decodedAtLook = catchUpSource ? catchUpSource().decoded : 0;
        }
        showText(catchingUpText());
    } else if (isCatchingUp || !isHidden()) {
        isCatchingUp = false;
        hide();
    }
    // A picture stream keeps the timer as it is: when it runs out, refresh() looks at the
    // newest picture's age and plans again, so sixty pictures a second cost no timer calls.
    if (!timer.isActive()) {
        timer.start(int(staleAfterMs));
    }
}

void StaleNotice::stopWatching()
{
    lastPictureMs = -1;
    isCatchingUp = false;
    timer.stop();
    hide();
}

void StaleNotice::refresh()
{
    if (!isWatching()) {
        return;
    }
    // A clock that has gone back gives an age of 0, not a negative one.
    const qint64 age = std::max<qint64>(0, now() - lastPictureMs);
    if (isCatchingUp && age >= staleAfterMs && !backlogGoesOn()) {
        isCatchingUp = false;
    }
    if (isCatchingUp) {
        showText(catchingUpText());
        // At an age of 500 ms the next look comes after 1500 ms. From 2000 ms on, the decoded
        // count is looked at once a second.
        timer.start(int(age < staleAfterMs ? staleAfterMs - age : 1000));
        return;
    }
    // At an age of 500 ms the notice hides and looks again after 1500 ms. At 2300 ms it says 2 s
    // and looks again after 700 ms, when the age reaches 3 s.
    const QString text = describe(age);
    if (text.isEmpty()) {
        hide();
        timer.start(int(staleAfterMs - age));
        return;
    }
    showText(text);
    // The next whole second of the age.
    timer.start(int(1000 - age % 1000));
}

bool StaleNotice::backlogGoesOn()
{
    if (!catchUpSource) {
        return false;
    }
    const VideoStats stats = catchUpSource();
    // The source's flag alone is not enough: the count must also have moved since the last look,
    // so a decoder that stands still ends the catch-up.
    const bool goesOn = stats.catchingUp && stats.decoded != decodedAtLook;
    decodedAtLook = stats.decoded;
    return goesOn;
}

void StaleNotice::showText(const QString &text)
{
    if (text != this->text()) {
        setText(text);
    }
    place();
    show();
    raise();
}

bool StaleNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize && !isHidden()) {
        place();
    }
    return QLabel::eventFilter(watched, event);
}

void StaleNotice::place()
{
    const QWidget *picture = parentWidget();
    if (!picture) {
        adjustSize();
        return;
    }
    // For a text 250 pixels wide and no frame, one line needs 250 + 12 + 2 = 264. A picture 800
    // wide holds that, with 268 free on either side; one 200 wide leaves 192, and the text wraps.
    const int room = std::max(1, picture->width() - 8);
    const int oneLine = fontMetrics().horizontalAdvance(text()) + 2 * (margin() + frameWidth()) + 2;
    const int width = std::min(oneLine, room);
    const int height = heightForWidth(width);
    resize(width, height > 0 ? height : sizeHint().height());
    move((picture->width() - this->width()) / 2, std::max(0, picture->height() - this->height() - 12));
}
