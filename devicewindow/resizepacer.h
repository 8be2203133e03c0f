#ifndef RESIZEPACER_H
#define RESIZEPACER_H

#include <QSize>

// When the device window follows a new picture size: at once for a turn between portrait
// and landscape (the sides swap their order), otherwise at most once per intervalMs, so that
// a unit that changes its picture size many times a second does not make the window jump
// about. Until the window follows, the picture area letterboxes the new shape in the window
// as it is. Pure: the caller gives the times, runs the timer for dueMs() and sizes the window.
class ResizePacer
{
public:
    static constexpr qint64 intervalMs = 1000;

    // The window was sized for `size` at nowMs (or keeps its size for it): the interval
    // counts from here, and nothing is owed.
    void sized(const QSize &size, qint64 nowMs);
    // Forgets the last sizing: the next size is followed at once.
    void reset();

    // A picture of `size` came at nowMs. True: size the window for it now (then call sized).
    // False: nothing to do now; if dueMs() is set the window is to follow then.
    bool offer(const QSize &size, qint64 nowMs);
    // When the window is to follow the newest size offered, or -1 when nothing is owed.
    qint64 dueMs() const { return owed.isValid() ? sizedAtMs + intervalMs : -1; }
    // At dueMs() or later: the size to size the window for now, or an invalid size when the
    // window already has the newest one (the unit went back to it). Clears what is owed.
    QSize takeDue();

    // Portrait against landscape; a square turns into neither.
    static bool turns(const QSize &from, const QSize &to);

private:
    QSize sizedFor; // invalid: never sized
    qint64 sizedAtMs = 0;
    QSize owed; // the newest size the window has not followed yet
};

#endif // RESIZEPACER_H
