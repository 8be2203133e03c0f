#ifndef SESSIONDIRECTORY_H
#define SESSIONDIRECTORY_H

#include <QList>
#include <QObject>
#include <QPointer>

class Device;

// The connections that have a window, whichever registry opened them, for the views that
// show them all (the wall). A DeviceSession adds its connection when it has built the
// window; a connection leaves the list when it is destroyed.
// Life: one process-wide instance, from its first use to the end of the process.
// GUI thread only.
class SessionDirectory : public QObject
{
    Q_OBJECT
public:
    static SessionDirectory *instance();

    void add(Device *device);
    // The connections alive that have not ended, in the order they were added.
    QList<Device *> devices() const;

signals:
    void added(Device *device);

private:
    SessionDirectory() = default;
    ~SessionDirectory() override = default;

    QList<QPointer<Device>> entries;
};

#endif // SESSIONDIRECTORY_H
