#ifndef MESSAGETAP_H
#define MESSAGETAP_H

#include "control/controlmsg.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>

// Collects the wire form of every control message delivered to the watched Controller.
class MessageTap : public QObject
{
public:
    explicit MessageTap(QObject *watched) { watched->installEventFilter(this); }
    QList<QByteArray> messages;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == static_cast<QEvent::Type>(QPixtunEvent::Control)) {
            messages.append(static_cast<ControlMsg *>(event)->toBytes());
        }
        return QObject::eventFilter(watched, event);
    }
};

#endif // MESSAGETAP_H
