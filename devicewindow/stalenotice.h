#ifndef STALENOTICE_H
#define STALENOTICE_H

#include "video/videobuffer.h"

#include <QLabel>
#include <QTimer>

#include <functional>

// A line over a device window's picture that says the picture is old: once no new picture
// has come for staleAfterMs, "No picture from the glasses for N s", N counting up once a
// second; the next picture takes it away. While the stream catches up with a backlog (the
// picture that comes says so) it reads "Catching up with the glasses…" instead, for as long
// as the source shows the backlog still being decoded; a picture that is not of a backlog
// takes it away, and a backlog that stops coming for staleAfterMs is told as an old picture.
// It watches only from a picture on, until stopWatching(): before a connection's first
// picture the connecting dialog speaks, and after its end (or while it restarts) no picture
// is owed. Plain text on an opaque dark box, so it
// reads on any picture; mouse events pass through to the picture. GUI thread only.
// Life: made hidden with the window; pictureArrived per picture; stopWatching; goes with the
// window.
class StaleNotice : public QLabel
{
    Q_OBJECT
public:
    static constexpr qint64 staleAfterMs = 2000;

    explicit StaleNotice(QWidget *parent);

    // Monotonic milliseconds; the default is the process's steady clock. For tests.
    void setClock(std::function<qint64()> clock);

    // Where the notice sees whether a backlog is still being decoded; without one, a
    // catch-up is told until staleAfterMs after its last picture.
    void setCatchUpSource(std::function<VideoStats()> source);

    // A new picture reached the window: the notice goes (or, for a picture of a backlog,
    // says so), and the wait for the next begins.
    void pictureArrived(bool catchingUp = false);
    // No picture is owed any more (the connection ended or restarts): the notice goes and
    // stays away until the next picture.
    void stopWatching();
    bool isWatching() const { return lastPictureMs >= 0; }

    // Brings the notice up to date with the clock and plans the next look at it. Its timer
    // calls it; a test with a clock of its own calls it after moving the clock.
    void refresh();

    // The text for a picture this old; empty while it is not stale yet.
    static QString describe(qint64 ageMs);
    static QString catchingUpText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Centred near the bottom of the picture, as wide as the text or the picture allows.
    void place();
    void showText(const QString &text);
    // Whether the source shows the backlog still being decoded since the last look.
    bool backlogGoesOn();

    std::function<qint64()> now;
    std::function<VideoStats()> catchUpSource;
    bool isCatchingUp = false; // the newest picture was of a backlog
    quint64 decodedAtLook = 0; // the source's decoded count at the last look
    qint64 lastPictureMs = -1; // -1: not watching
    QTimer timer;              // single shot: when the text next changes
};

#endif // STALENOTICE_H
