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
        const char *name;        // the field's name; also its key in a single-instance request
        const char *settingsKey; // in the group "Preferences"
        const char *commandLine; // long option without "--"; nullptr: not on the command line
        const char *valueName;   // the command line's value placeholder; nullptr: a switch
        const char *help;        // the option's --help line
        const char *badValue;    // the command line's complaint; %1 is the text given
        // What the preferences offer and the store accepts; empty: minimum to maximum.
        QList<int> choices;
        // What the command line accepts (0 besides when zeroAllowed), and the store when
        // there are no choices.
        qint64 minimum;
        qint64 maximum;
        bool zeroAllowed;
        qint64 defaultValue;
        // > 0: units on the network default to this instead, and 0 stands for "not chosen",
        // resolved per unit by forLink().
        qint64 networkDefault;
        const char *serverOption; // key in the server's options (a switch as a JSON boolean,
                                  // a number as decimal text); nullptr: not sent
        qint64 (*get)(const MirroringOptions &);
        void (*set)(MirroringOptions &, qint64);
        // A command-line value: a bit rate takes the units K and M. False for anything else.
        bool (*parse)(const QString &text, qint64 *value);

        bool isSwitch() const { return valueName == nullptr; }
        // The command line's range (and the store's, without choices).
        bool inRange(qint64 value) const;
        // What the store and the forms take: one of the choices, else the range.
        bool isChoice(qint64 value) const;
    };

    // The rows, in the order the command line's help lists them.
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
