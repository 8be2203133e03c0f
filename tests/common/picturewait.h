#ifndef PICTUREWAIT_H
#define PICTUREWAIT_H

#include <QPointer>
#include <QSize>
#include <QString>

class Device;
class VideoForm;

// Whether the window shows a picture: it is visible, and so is its video view, which has
// been given a picture.
bool showsPicture(const VideoForm *form);

// The bound of a wait for a picture. It is long because the sanitizer build, with two other
// tests on two cores, can take more than 15 s from the server start to the first picture; a
// unit that shows its picture ends the wait at once.
constexpr int pictureWaitMs = 45000;

// What a wait for a connection's window is to see.
struct WindowWanted {
    bool picture = true;   // false: the window open and visible is enough
    QSize size;            // the picture's size, when it matters
    int settleMs = 0;      // waited after it is seen: a few more pictures, for a test that reads the view
    bool activate = false; // make it the active window and wait until it is exposed
    int timeoutMs = pictureWaitMs;
};

// What the wait saw. False when the window did not come as wanted; `seen` then says why in
// the words a failing check prints: the connection's end with its reason and cause, or what
// the window showed when the time ran out.
struct PictureWait {
    bool shown = false;
    QString seen;
    QPointer<VideoForm> window; // the window, once seen as wanted
    explicit operator bool() const { return shown; }
};

// Waits (bounded) until the connection's window is as wanted. Follows the connection's end
// through its signal, since an ended connection deletes itself soon after.
PictureWait waitForWindow(Device *device, const WindowWanted &wanted);
// Waits until the window shows a picture of any size, then settleMs more.
PictureWait waitForPicture(Device *device, int timeoutMs = pictureWaitMs, int settleMs = 0);

// Verifies that a wait saw what it waited for; a failure names the wait and says what it saw.
#define QVERIFY_SEEN(wait)                                                                                             \
    do {                                                                                                               \
        const PictureWait seen_ = (wait);                                                                              \
        if (!QTest::qVerify(seen_.shown, #wait, qPrintable(seen_.seen), __FILE__, __LINE__)) {                         \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

#endif // PICTUREWAIT_H
