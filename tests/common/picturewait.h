#ifndef PICTUREWAIT_H
#define PICTUREWAIT_H

class Device;
class VideoForm;

// Whether the window shows a picture: it is visible, and so is its video view, which has
// been given a picture.
bool showsPicture(const VideoForm *form);

// Waits (bounded) until the connection's window shows a picture, then settleMs more (a few
// more pictures, for a test that reads the view). False when the time ran out or the
// connection ended. The bound is long because the sanitizer build, with two other tests on
// two cores, can take more than 15 s from the server start to the first picture; a unit that
// shows its picture ends the wait at once.
constexpr int pictureWaitMs = 45000;
bool waitForPicture(Device *device, int timeoutMs = pictureWaitMs, int settleMs = 0);

#endif // PICTUREWAIT_H
