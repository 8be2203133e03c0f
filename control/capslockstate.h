#ifndef CAPSLOCKSTATE_H
#define CAPSLOCKSTATE_H

// Whether Caps Lock is toggled on and not held down at this moment. On Windows this is
// GetKeyState(VK_CAPITAL) == 1; on X11 the Lock modifier is locked in the XKB state and not
// set in its base (pressed) modifiers; on other platforms it counts as off.
// Tests pin the state with setOverride. GUI thread only.
class CapsLockState
{
public:
    enum Override {
        UsePlatform,
        ForceOff,
        ForceOn,
    };

    static bool isOn();
    static void setOverride(Override value);

private:
    static bool platformIsOn();

    static Override override;
};

#endif // CAPSLOCKSTATE_H
