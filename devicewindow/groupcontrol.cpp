/*
 * Keeps the list of windows that share input and answers which of them one input must reach.
 * setMember changes the list; isMember and targets only read it.
 */
#include "devicewindow/groupcontrol.h"

#include "devicewindow/videoform.h"

GroupControl *GroupControl::instance()
{
    static GroupControl group;
    return &group;
}

void GroupControl::setMember(VideoForm *form, bool member)
{
    // Windows destroyed meanwhile have left already.
    members.removeAll(QPointer<VideoForm>());
    // Asking for the state a window already has changes nothing, so no window is listed twice.
    if (!form || member == isMember(form)) {
        return;
    }
    if (member) {
        members.append(form);
    } else {
        members.removeAll(form);
    }
}

bool GroupControl::isMember(const VideoForm *form) const
{
    if (!form) {
        return false;
    }
    for (const QPointer<VideoForm> &member : members) {
        if (member.data() == form) {
            return true;
        }
    }
    return false;
}

QList<VideoForm *> GroupControl::targets(VideoForm *origin) const
{
    QList<VideoForm *> result;
    if (!origin) {
        return result;
    }
    result.append(origin);
    if (!isMember(origin)) {
        return result;
    }
    for (const QPointer<VideoForm> &member : members) {
        // Null pointers are windows destroyed since the last setMember call.
        if (member && member.data() != origin) {
            result.append(member.data());
        }
    }
    return result;
}
