#ifndef WINDOWVISIBILITY_H
#define WINDOWVISIBILITY_H

#include <QHash>
#include <QObject>
#include <QWidget>

class QSocketNotifier;
struct xcb_connection_t;

// Tells whether top-level windows are fully covered by other windows, so that video views
// can stop drawing what nobody sees. Without a compositing manager Qt gets no such news; the
// X server sends VisibilityNotify (unobscured, partially, fully obscured) to a client that
// asks for it on a window. This class asks on a connection of its own to the application's
// display, so that the event mask Qt keeps for its windows is left as it is. Under a
// compositing manager windows are always reported unobscured, and on other platforms (or
// without a display) nothing is ever reported covered: drawing then goes on as before.
// Life: made on first use as a child of the application; its connection ends with it.
// GUI thread only.
class WindowVisibility : public QObject
{
    Q_OBJECT
public:
    static WindowVisibility *instance();
    ~WindowVisibility() override;

    // Starts and ends watching a native top-level window; watching it again changes nothing.
    void watch(WId window);
    void unwatch(WId window);
    bool isFullyObscured(WId window) const;

signals:
    void changed(WId window, bool fullyObscured);

private:
    explicit WindowVisibility(QObject *parent);
    void readEvents();
    void closeConnection();

    xcb_connection_t *connection = nullptr;
    QSocketNotifier *notifier = nullptr;
    QHash<WId, bool> watched; // window -> fully obscured
};

#endif // WINDOWVISIBILITY_H
