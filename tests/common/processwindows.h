#ifndef PROCESSWINDOWS_H
#define PROCESSWINDOWS_H

#include <QList>
#include <QString>
#include <QtGlobal>

// The shown top-level windows of another process on the X display (found by the _NET_WM_PID
// its toolkit sets), and the close a title bar's close button asks for: a WM_DELETE_WINDOW
// message, which is what a window manager sends for it. For tests that run the application
// as a process of its own; without a window manager, top-level windows are the root's
// children.
class ProcessWindows
{
public:
    struct Window {
        unsigned long id = 0;
        QString title;
    };

    explicit ProcessWindows(qint64 pid);
    ~ProcessWindows();
    ProcessWindows(const ProcessWindows &) = delete;
    ProcessWindows &operator=(const ProcessWindows &) = delete;

    bool isOpen() const { return display != nullptr; }
    // The process's mapped top-level windows, in stacking order (bottom first).
    QList<Window> shown() const;
    // The titles of shown(), joined, for a failing check's message.
    QString describe() const;
    // Asks the window to close, as its title bar's close button does.
    void close(const Window &window) const;

private:
    qint64 pid = 0;
    struct _XDisplay *display = nullptr;
};

#endif // PROCESSWINDOWS_H
