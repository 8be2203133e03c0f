/*
 * Hands the converters' messages to the Controller and splits long texts into pieces that one
 * message can hold.
 */
#include "control/inputconvertbase.h"

#include "control/controller.h"
#include "control/controlmsg.h"

InputConvertBase::InputConvertBase(QObject *parent)
    : QObject(parent)
    , controller(qobject_cast<Controller *>(parent))
{ }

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

void InputConvertBase::handleText(const QString &text)
{
    forwardText(text);
}

void InputConvertBase::forwardText(const QString &text)
{
    int start = 0;
    while (start < text.size()) {
        // 650 units go out as 300, 300 and 50. Using the limit of setText() means that it cuts
        // nothing off.
        int length = qMin(ControlMsg::textMaxLength, text.size() - start);
        // A chunk that would end between the two halves of a pair ends before the pair.
        if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate() && length > 1) {
            --length;
        }
        auto *msg = new ControlMsg(ControlMsg::CMK_TEXT);
        msg->setText(text.mid(start, length));
        forwardMessage(msg);
        start += length;
    }
}
