#ifndef PICTUREWAIT_H
#define PICTUREWAIT_H

class Device;
class VideoForm;

// Whether the window shows a picture: it is visible, and so is its video view, which has
// been given a picture.
bool showsPicture(const VideoForm *form);

// Waits (bounded) until the connection's window shows a picture, then settleMs more (a few
// more pictures, for a test that reads the view). False when the time ran out or the
// connection ended.
bool waitForPicture(Device *device, int timeoutMs = 15000, int settleMs = 0);

#endif // PICTUREWAIT_H
