#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The command line `teskra-view [options]`. Parsing needs no application object and no
// display, so that --help, --version and bad values are answered before either exists.
// The options of a launch that opens a unit travel to a running instance as a request
// (toRequest/fromRequest) through the single-instance channel.
class CommandLine
{
public:
    struct Options {
        QString serial;         // open this unit (for --connect: the unit's serial after connecting)
        QString connectAddress; // HOST[:PORT] to connect to first; empty: none
        bool noMainWindow = false;
        QString recordFile; // absolute; ends in .mp4 or .mkv
        bool fullscreen = false;
        // The mirroring options given, by name (MirroringOptions::Option::name); a switch
        // given is 1. They are put over the stored choices.
        QMap<QString, qint64> mirroring;
        QString keyMapFile; // absolute; checked to load
        QString keyMapText;
        bool noControl = false;
        bool wall = false; // show the wall

        bool opensUnit() const { return !serial.isEmpty() || !connectAddress.isEmpty(); }
    };

    enum Outcome { Run, ShowHelp, ShowVersion, Error };

    // arguments include the program name first. On Error, *message says what is wrong in
    // one line; relative file names are taken from the current folder.
    static Outcome parse(const QStringList &arguments, Options *options, QString *message);
    // Needs a QCoreApplication (Qt reads the executable's name from it).
    static QString helpText();
    static QString versionText();

    // The serial adb lists a connected address under: the bare host for adb's default
    // port 5555 (as the device list shows it), else HOST:PORT. Empty for a bad address.
    static QString serialForAddress(const QString &address);

    static QByteArray toRequest(const Options &options);
    // False for anything that is not a request of toRequest (a plain second launch sends
    // a line feed).
    static bool fromRequest(const QByteArray &request, Options *options);

    // The exit codes (the help text and the README list them). A run with the main window
    // ends with exitSuccess; one without it (--no-main-window) with exitFailure when its
    // unit could not be opened, or its connection or recording failed.
    static constexpr int exitSuccess = 0;
    static constexpr int exitFailure = 1;
    static constexpr int exitBadArguments = 2;
};

#endif // COMMANDLINE_H
