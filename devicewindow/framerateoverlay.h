#ifndef FRAMERATEOVERLAY_H
#define FRAMERATEOVERLAY_H

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <functional>

#include "video/videobuffer.h"

// A small line over the top left corner of a device window's picture: pictures received,
// decoded, shown and skipped per second over the last second, from the connection's
// counters. Mouse events pass through to the picture. Off (hidden, no timer) until
// setActive(true). GUI thread only.
// Life: made hidden with the window; setSource; setActive on/off; destroyed with the window.
class FrameRateOverlay : public QLabel
{
    Q_OBJECT
public:
    explicit FrameRateOverlay(QWidget *parent);

    // Where the counters come from; read once a second while active.
    void setSource(std::function<VideoStats()> source);
    void setActive(bool active);
    bool isActive() const;

    // The line shown for the counters `before` and `after`, `seconds` apart.
    static QString describe(const VideoStats &before, const VideoStats &after, double seconds);

private:
    void sample();

    std::function<VideoStats()> statsSource;
    QTimer timer;
    QElapsedTimer clock;
    VideoStats last;
};

#endif // FRAMERATEOVERLAY_H
