#ifndef VIDEOSOCKETEVENT_H
#define VIDEOSOCKETEVENT_H

#include "control/qpixtunevent.h"

// Posted by the stream thread to its VideoSocket: "look at the bytes already buffered".
class VideoSocketEvent : public QPixtunEvent
{
public:
    VideoSocketEvent();
    ~VideoSocketEvent() override;
};

#endif // VIDEOSOCKETEVENT_H
