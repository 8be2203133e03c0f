/*
 * Constructs the event with its type fixed to QPixtunEvent::VideoSocket.
 */
#include "video/videosocketevent.h"

VideoSocketEvent::VideoSocketEvent()
    : QPixtunEvent(QPixtunEvent::VideoSocket)
{
}

VideoSocketEvent::~VideoSocketEvent() = default;
