#ifndef MIRRORINGOPTIONS_H
#define MIRRORINGOPTIONS_H

#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

// The mirroring options of a connection: picture size, bit rate, frame-rate cap and the
// switches. Each option is declared once, as a field here and a row of options(): the
// settings store, the command line, the single-instance request, the server's options
// argument and the mirroring forms all go through the rows. Adding an option means its
// field, its row, and its widget in MirroringSettingsWidget.
struct MirroringOptions {
    // Every field at its row's default.
    MirroringOptions();

    // The defaults are the rows'; these initialisers only keep a field from ever being unset.
    int maxSize = 0;     // largest picture dimension; 0 = the unit's own size
    quint32 bitRate = 0; // bits per second; 0 = not chosen: the default of the unit's link
    int maxFps = 0;
    bool showTouches = false;
    bool screenOffOnStart = false;
    bool renderEveryFrame = false; // draw every decoded picture, not only the newest

    // One option. Values pass as qint64 whatever the field's type; a switch is 0 or 1.
    struct Option {
        const char *name = nullptr;        // the field's name; also its key in a single-instance request
        const char *settingsKey = nullptr; // in the group "Preferences"
        const char *commandLine = nullptr; // long option without "--"; nullptr: not on the command line
        const char *valueName = nullptr;   // the command line's value placeholder
        const char *help = nullptr;        // the option's --help line
        const char *badValue = nullptr;    // the command line's complaint; %1 is the text given
        // On or off: 0 or 1, a check box, a JSON boolean, a command-line option without value.
        bool isSwitch = false;
        // What the preferences offer and the store accepts; empty: minimum to maximum.
        QList<int> choices;
        // What the command line accepts (0 besides when zeroAllowed), and the store when
        // there are no choices.
        qint64 minimum = 0;
        qint64 maximum = 1;
        bool zeroAllowed = false;
        qint64 defaultValue = 0;
        // > 0: units on the network default to this instead, and 0 stands for "not chosen",
        // resolved per unit by forLink().
        qint64 networkDefault = 0;
        // Key in the server's options (a switch as a JSON boolean, a number as decimal
        // text); nullptr: not sent.
        const char *serverOption = nullptr;
        qint64 (*get)(const MirroringOptions &) = nullptr;
        void (*set)(MirroringOptions &, qint64) = nullptr;
        // A command-line value: a bit rate takes the units K and M. False for anything else.
        bool (*parse)(const QString &text, qint64 *value) = nullptr;

        // The command line's range (and the store's, without choices).
        bool inRange(qint64 value) const;
        // What the store and the forms take: one of the choices, else the range.
        bool isChoice(qint64 value) const;
    };

    // The rows. The command line's help lists those with a value first, then the switches,
    // each in this order.
    static const QVector<Option> &options();
    // The row of a field's name, or null.
    static const Option *option(const QString &name);

    // With every "not chosen" value replaced by the default for a unit on the network
    // (network true) or on USB.
    MirroringOptions forLink(bool network) const;

    // "8M", "8m", "2.5M", "8000K", "8000000" -> bits per second in the bit rate's range;
    // false for anything else.
    static bool parseBitRate(const QString &text, quint32 *bitRate);

    bool operator==(const MirroringOptions &other) const;
    bool operator!=(const MirroringOptions &other) const { return !(*this == other); }
};

#endif // MIRRORINGOPTIONS_H
