#include "control/inputconvertbase.h"

#include "control/controller.h"
#include "control/controlmsg.h"

InputConvertBase::InputConvertBase(QObject *parent)
    : QObject(parent), controller(qobject_cast<Controller *>(parent))
{
}

InputConvertBase::~InputConvertBase() = default;

void InputConvertBase::forwardMessage(ControlMsg *msg)
{
    if (!msg) {
        return;
    }
    if (!controller) {
        delete msg;
        return;
    }
    controller->queueMessage(msg);
}
