/*
 * Turns the growing counters of a statistics source into rates by keeping the previous reading and
 * comparing it with a new one on each timer tick. setActive takes the first reading and starts the
 * clock, sample replaces both, and describe formats the difference without touching any state.
 */
#include "devicewindow/framerateoverlay.h"

#include <QtMath>

FrameRateOverlay::FrameRateOverlay(QWidget *parent)
    : QLabel(parent)
{
    setObjectName("frameRateOverlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);
    // Opaque, so that a new line repaints only the label and not the picture under it.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0, 0, 0));
    colours.setColor(QPalette::WindowText, QColor(255, 255, 255));
    setPalette(colours);
    setMargin(3);
    move(4, 4);
    hide();
    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, &FrameRateOverlay::sample);
}

void FrameRateOverlay::setSource(std::function<VideoStats()> source)
{
    statsSource = std::move(source);
}

void FrameRateOverlay::setActive(bool active)
{
    // Switching on twice would otherwise replace the base reading and restart the second under
    // way.
    if (active == isActive()) {
        return;
    }
    if (!active) {
        timer.stop();
        hide();
        return;
    }
    last = statsSource ? statsSource() : VideoStats();
    clock.start();
    // No time has passed yet, so 0 seconds makes each rate a dash until the first tick.
    setText(describe(last, last, 0));
    adjustSize();
    show();
    raise();
    timer.start();
}

bool FrameRateOverlay::isActive() const
{
    return timer.isActive();
}

QString FrameRateOverlay::describe(const VideoStats &before, const VideoStats &after, double seconds)
{
    auto rate = [seconds](quint64 from, quint64 to) {
        // Counters only grow; a smaller one (a new connection's) counts from zero.
        const quint64 count = to >= from ? to - from : to;
        // 60 pictures in 1.004 seconds give 59.76, shown as 60.
        return seconds > 0 ? QString::number(qRound(count / seconds)) : QStringLiteral("-");
    };
    return tr("received %1/s, decoded %2/s, shown %3/s, skipped %4/s")
        .arg(rate(before.received, after.received), rate(before.decoded, after.decoded),
             rate(before.shown, after.shown), rate(before.skipped, after.skipped));
}

void FrameRateOverlay::sample()
{
    const VideoStats now = statsSource ? statsSource() : VideoStats();
    // The measured time is used because ticks can come late; restart returns it and begins the
    // next span at once.
    const double seconds = clock.restart() / 1000.0;
    setText(describe(last, now, seconds));
    adjustSize();
    raise();
    last = now;
}
