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

// Key codes. The digits 0 to 9 and the letters A to Z are consecutive.
constexpr int keycodeHome = 3;
constexpr int keycodeBack = 4;
constexpr int keycode0 = 7;
constexpr int keycode1 = 8;
constexpr int keycode2 = 9;
constexpr int keycode3 = 10;
constexpr int keycode4 = 11;
constexpr int keycode5 = 12;
constexpr int keycode6 = 13;
constexpr int keycode7 = 14;
constexpr int keycode8 = 15;
constexpr int keycode9 = 16;
constexpr int keycodeDpadUp = 19;
constexpr int keycodeDpadDown = 20;
constexpr int keycodeDpadLeft = 21;
constexpr int keycodeDpadRight = 22;
constexpr int keycodeVolumeUp = 24;
constexpr int keycodeVolumeDown = 25;
constexpr int keycodePower = 26;
constexpr int keycodeA = 29;
constexpr int keycodeZ = 54;
constexpr int keycodeComma = 55;
constexpr int keycodePeriod = 56;
constexpr int keycodeTab = 61;
constexpr int keycodeSpace = 62;
constexpr int keycodeEnter = 66;
constexpr int keycodeDel = 67; // backspace
constexpr int keycodeGrave = 68;
constexpr int keycodeMinus = 69;
constexpr int keycodeEquals = 70;
constexpr int keycodeLeftBracket = 71;
constexpr int keycodeRightBracket = 72;
constexpr int keycodeBackslash = 73;
constexpr int keycodeSemicolon = 74;
constexpr int keycodeApostrophe = 75;
constexpr int keycodeSlash = 76;
constexpr int keycodeMenu = 82;
constexpr int keycodePageUp = 92;
constexpr int keycodePageDown = 93;
constexpr int keycodeForwardDel = 112; // delete
constexpr int keycodeMoveHome = 122;
constexpr int keycodeMoveEnd = 123;
constexpr int keycodeNumpadEnter = 160;

} // namespace AndroidInput

#endif // ANDROIDINPUT_H
