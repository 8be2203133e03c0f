#ifndef GROUPCONTROL_H
#define GROUPCONTROL_H

#include <QList>
#include <QObject>
#include <QPointer>

class VideoForm;

// The device windows that share their input: what the user does on any member (touches,
// wheel, keys, text, the buttons) goes to the units of all members, so that one operator
// drives a whole group of glasses at once. A window outside the group sends only to its
// own unit.
// Life: one process-wide instance, from its first use to the end of the process. A member
// leaves when it is turned off, or when its window is destroyed (held through QPointer).
// GUI thread only.
class GroupControl : public QObject
{
    Q_OBJECT
public:
    static GroupControl *instance();

    // Adds or removes one window; the others stay as they are.
    void setMember(VideoForm *form, bool member);
    bool isMember(const VideoForm *form) const;
    // The windows that input on origin reaches: origin itself first, then, when origin is
    // a member, the other members in the order they joined.
    QList<VideoForm *> targets(VideoForm *origin) const;

private:
    GroupControl() = default;
    ~GroupControl() override = default;

    QList<QPointer<VideoForm>> members;
};

#endif // GROUPCONTROL_H
