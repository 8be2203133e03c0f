#ifndef INPUTCONVERTNORMAL_H
#define INPUTCONVERTNORMAL_H

#include "control/inputconvertbase.h"

// The plain conversion: the left button is a single-pointer touch that drags, the right
// and middle buttons press Back and Home (or, with the preference for it, touch like the
// left one), the wheel scrolls, and keys become Android key events with a meta state.
// Characters the key table cannot express are typed as text. The state kept is which of
// Back and Home a button holds down, so that each up follows its own down, and the
// buttons' preference (Config), followed as it changes.
class InputConvertNormal : public InputConvertBase
{
    Q_OBJECT
public:
    explicit InputConvertNormal(QObject *parent);
    ~InputConvertNormal() override;

    void handleMouse(const PointerEvent &event) override;
    void handleWheel(const PointerEvent &event) override;
    void handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize) override;

    // The text a key press types as a text message instead of a key event: characters
    // beyond the key table (ä, é, €, 漢, emoji) and characters the table refuses because of
    // the modifiers that produce them (AltGr). Empty when the key goes as a key event.
    static QString textOfKey(const QKeyEvent *event, int keycode);

    // Android key code of a Qt key, 0 for a key that is not sent.
    static int convertKeyCode(int key, Qt::KeyboardModifiers modifiers);
    // Android meta state of a key event before the keyboard-layout correction.
    static int convertMetastate(Qt::KeyboardModifiers modifiers, bool capsLockOn, int keycode);
    // Android motion-event button bits of the held Qt buttons.
    static int convertMouseButtons(Qt::MouseButtons buttons);

private:
    // Back or Home for the right and middle buttons, unless they are sent as touches;
    // true when the event is taken.
    bool handleButtonKey(const PointerEvent &event);

    Qt::MouseButtons buttonKeysDown; // the buttons whose key down went without its up
    bool buttonsAsTouches = true;    // Config::mouseButtonsAsTouches, kept up to date
};

#endif // INPUTCONVERTNORMAL_H
