#ifndef QPIXTUNEVENT_H
#define QPIXTUNEVENT_H

#include <QEvent>

// Base of the application's own Qt events; it only fixes their type numbers.
class QPixtunEvent : public QEvent
{
public:
    enum Type {
        VideoSocket = QEvent::User + 1, // 1001
        Control = QEvent::User + 2,     // 1002
    };

    explicit QPixtunEvent(Type type)
        : QEvent(static_cast<QEvent::Type>(type))
    { }
    ~QPixtunEvent() override = default;
};

#endif // QPIXTUNEVENT_H
