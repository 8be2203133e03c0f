#ifndef ANDROIDINPUT_H
#define ANDROIDINPUT_H

// Android's input constants as the unit's server takes them in key and touch messages
// (android.view.KeyEvent and MotionEvent).
namespace AndroidInput {

// Key event actions.
constexpr int keyActionDown = 0;
constexpr int keyActionUp = 1;

// Motion event actions.
constexpr int motionActionDown = 0;
constexpr int motionActionUp = 1;
constexpr int motionActionMove = 2;

// Meta state bits.
constexpr int metaShiftOn = 0x01;
constexpr int metaAltOn = 0x02;
constexpr int metaShiftLeftOn = 0x40;
constexpr int metaCtrlOn = 0x1000;
constexpr int metaMetaOn = 0x10000;

// Key codes.
constexpr int keycodeHome = 3;
constexpr int keycodeBack = 4;
constexpr int keycode0 = 7;
constexpr int keycodeVolumeUp = 24;
constexpr int keycodeVolumeDown = 25;
constexpr int keycodePower = 26;
constexpr int keycodeA = 29;
constexpr int keycodeZ = 54;
constexpr int keycodeMenu = 82;

} // namespace AndroidInput

#endif // ANDROIDINPUT_H
