/*
 * Turns the launch arguments into a checked CommandLine::Options and converts that to and from the
 * JSON request sent to a running instance. parse() lets Qt split the arguments, answers help and
 * version, then checks the values one after another and stops at the first problem. toRequest()
 * packs the options on the sending side; fromRequest() unpacks them on the receiving side and
 * tests them before accepting. Both parse() and fromRequest() fill a local result and assign
 * *options only on success, so a caller's options stay unchanged on failure.
 */
#include "ui/commandline.h"

#include "app/config.h"
#include "control/keymapfile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {
const int minimumMaxSize = 64;
const int maximumMaxSize = 8192;
const int maximumFps = 120;
// Written by toRequest() and required by fromRequest(), which refuses JSON of any other kind.
const char *const requestKind = "teskra-view-open";

// Keeps Qt's parser together with its options, so that parse() and helpText() work from the same
// set. The members are initialised before the constructor body registers them; a new option needs
// both a member and an entry in addOptions().
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    QCommandLineOption helpAll{"help-all", "Show this help and exit."};
    QCommandLineOption version{{"v", "version"}, "Show the program's name and version and exit."};
    QCommandLineOption serial{"serial", "Open the unit with this adb serial.", "S"};
    QCommandLineOption connect{"connect",
                               "Connect to the unit at this address over the network (adb's port 5555 "
                               "when none is given), then open it.",
                               "HOST[:PORT]"};
    QCommandLineOption noMainWindow{"no-main-window", "Open only the unit's window, not the main window."};
    QCommandLineOption record{"record", "Record the unit's stream into FILE (.mp4 or .mkv).", "FILE"};
    QCommandLineOption fullscreen{"fullscreen", "Show the unit's window on the whole screen."};
    QCommandLineOption maxSize{"max-size", "Largest picture dimension in pixels; 0 is the unit's own size.", "N"};
    QCommandLineOption bitRate{"bit-rate", "Video bit rate, 1M to 32M (8M or 8000000).", "R"};
    QCommandLineOption maxFps{"max-fps", "Largest number of pictures per second, 1 to 120.", "F"};
    QCommandLineOption keyMap{"key-map", "Use the game key map in FILE for the unit.", "FILE"};
    QCommandLineOption noControl{"no-control", "View only: no input is sent to the unit."};
    QCommandLineOption showTouches{"show-touches", "Show touches on the glasses."};
    QCommandLineOption turnScreenOff{"turn-screen-off", "Turn the glasses' display off while mirroring."};

    Parser()
    {
        parser.setApplicationDescription(
            "Shows the live screen of Teskra smart glasses connected through adb and lets you operate them "
            "with mouse and keyboard.");
        // Makes -record mean --record. Qt's default would read it as the short options r, e, c and
        // so on.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, helpAll, version, serial, connect, noMainWindow, record, fullscreen, maxSize, bitRate,
                           maxFps, keyMap, noControl, showTouches, turnScreenOff});
    }
};

// Blanks around the number are allowed. Text that is no number or does not fit an int fails
// through ok, and *value is then left alone.
bool parseInteger(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (!ok || number < minimum || number > maximum) {
        return false;
    }
    *value = number;
    return true;
}

// File names are resolved in the launching process, because a running instance that receives the
// request may have another current folder.
QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}
} // namespace

QString CommandLine::helpText()
{
    Parser p;
    return p.parser.helpText();
}

QString CommandLine::versionText()
{
    return QCoreApplication::applicationName() + " " + QCoreApplication::applicationVersion() + "\n";
}

// Splits the text into number and unit: "2.5M" gives 2.5 and M, so 2.5 times 1e6, or 2500000. The
// pattern is anchored at both ends, so a sign, an exponent or a longer suffix such as "8Mbit" does
// not match.
bool CommandLine::parseBitRate(const QString &text, quint32 *bitRate)
{
    static const QRegularExpression form("^([0-9]+(?:\\.[0-9]+)?)([kKmM]?)$");
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    const QString unit = match.captured(2).toUpper();
    const bool fraction = match.captured(1).contains('.');
    // A fraction needs a unit, as there are no parts of a bit: "8000000.5" is refused here, where
    // it would otherwise be rounded.
    if (fraction && unit.isEmpty()) {
        return false;
    }
    const double factor = unit == "M" ? 1e6 : unit == "K" ? 1e3 : 1.0;
    const double value = match.captured(1).toDouble() * factor;
    // Written as a negated range test so that NaN, which fails every comparison, would be refused
    // too. It comes before the rounding and the narrowing cast.
    if (!(value >= Config::minimumBitRate() && value <= Config::maximumBitRate())) {
        return false;
    }
    *bitRate = static_cast<quint32>(std::lround(value));
    return true;
}

// "glasses" and "glasses:5555" both give "glasses", while "glasses:5556" stays as it is. The host
// may hold letters, digits, dots and hyphens only, so an IPv6 address does not match and gives an
// empty string.
QString CommandLine::serialForAddress(const QString &address)
{
    static const QRegularExpression form("^([A-Za-z0-9.-]+)(?::([0-9]{1,5}))?$");
    const QRegularExpressionMatch match = form.match(address.trimmed());
    if (!match.hasMatch()) {
        return QString();
    }
    QString host = match.captured(1);
    if (match.captured(2).isEmpty()) {
        return host;
    }
    const int port = match.captured(2).toInt();
    // The pattern lets through 0 and five-digit numbers up to 99999, which are no valid ports.
    if (port < 1 || port > 65535) {
        return QString();
    }
    // The port is printed from the number, so leading zeros vanish: "glasses:05556" becomes
    // "glasses:5556".
    return port == 5555 ? host : host + ":" + QString::number(port);
}

// The order of the checks decides which message the user sees when several things are wrong.
CommandLine::Outcome CommandLine::parse(const QStringList &arguments, Options *options, QString *message)
{
    Parser p;
    QCommandLineParser &parser = p.parser;
    // Stores the message and yields Error, so that a check can report and leave in one statement.
    const auto fail = [message](const QString &text) {
        *message = text;
        return Error;
    };
    // Unlike process(), QCommandLineParser::parse() neither prints nor exits. Unknown options and
    // missing values are caught here.
    if (!parser.parse(arguments)) {
        return fail(parser.errorText());
    }
    // Placed before the value checks, so that --help is answered even beside a bad value. An
    // unknown option still wins, as it has already failed above.
    if (parser.isSet(p.help) || parser.isSet(p.helpAll)) {
        return ShowHelp;
    }
    if (parser.isSet(p.version)) {
        return ShowVersion;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail("Unexpected argument: " + parser.positionalArguments().constFirst());
    }
    // An option given twice would silently take one of its values.
    for (const QString &name : parser.optionNames()) {
        // optionNames() lists a name once for each time it was given, so a count of 2 means a
        // repetition.
        if (parser.optionNames().count(name) > 1) {
            return fail("The option --" + name + " is given more than once.");
        }
    }

    Options result;
    if (parser.isSet(p.serial) && parser.isSet(p.connect)) {
        return fail("Give either --serial or --connect, not both.");
    }
    if (parser.isSet(p.serial)) {
        result.serial = parser.value(p.serial).trimmed();
        if (result.serial.isEmpty()) {
            return fail("--serial needs the unit's serial (see \"adb devices\").");
        }
    }
    if (parser.isSet(p.connect)) {
        result.connectAddress = parser.value(p.connect).trimmed();
        // With --connect both fields are filled: "glasses:5555" stays as typed in connectAddress
        // for adb, and serial becomes "glasses", under which the unit is looked up afterwards.
        result.serial = serialForAddress(result.connectAddress);
        if (result.serial.isEmpty()) {
            return fail("--connect: \"" + parser.value(p.connect) + "\" is not HOST or HOST:PORT.");
        }
    }
    result.noMainWindow = parser.isSet(p.noMainWindow);
    result.fullscreen = parser.isSet(p.fullscreen);
    result.noControl = parser.isSet(p.noControl);
    result.showTouches = parser.isSet(p.showTouches);
    result.turnScreenOff = parser.isSet(p.turnScreenOff);

    if (parser.isSet(p.record)) {
        const QString file = parser.value(p.record);
        // The recorder picks the container from these lower-case suffixes only.
        if (!file.endsWith(".mp4") && !file.endsWith(".mkv")) {
            return fail("--record: \"" + file + "\" must end in .mp4 or .mkv.");
        }
        // A folder may carry such a suffix as well, so the name alone does not settle it.
        if (QFileInfo(file).isDir()) {
            return fail("--record: \"" + file + "\" is a folder.");
        }
        result.recordFile = absolute(file);
    }
    if (parser.isSet(p.maxSize)) {
        const QString text = parser.value(p.maxSize);
        // The valid values have a gap: 0, then 64 to 8192. parseInteger() lets 48 through, and the
        // second test refuses it.
        if (!parseInteger(text, 0, maximumMaxSize, &result.maxSize) ||
            (result.maxSize != 0 && result.maxSize < minimumMaxSize)) {
            return fail(
                QString("--max-size: \"%1\" is not 0 (the unit's own size) or a number of pixels from %2 to %3.")
                    .arg(text)
                    .arg(minimumMaxSize)
                    .arg(maximumMaxSize));
        }
    }
    if (parser.isSet(p.bitRate)) {
        const QString text = parser.value(p.bitRate);
        if (!parseBitRate(text, &result.bitRate)) {
            return fail("--bit-rate: \"" + text + "\" is not a bit rate from 1M to 32M (for example 8M or 8000000).");
        }
    }
    if (parser.isSet(p.maxFps)) {
        const QString text = parser.value(p.maxFps);
        if (!parseInteger(text, 1, maximumFps, &result.maxFps)) {
            return fail(QString("--max-fps: \"%1\" is not a number from 1 to %2.").arg(text).arg(maximumFps));
        }
    }
    if (parser.isSet(p.keyMap)) {
        QString error;
        result.keyMapFile = absolute(parser.value(p.keyMap));
        // The map is read at launch and its text kept, so a bad file is reported to whoever typed
        // the command, and the text can travel in the request.
        if (!KeyMapFile::load(result.keyMapFile, &result.keyMapText, &error)) {
            return fail("--key-map: " + error);
        }
    }

    // Without a unit these options would have no effect, so they are refused. The names must match
    // those in Parser, and a new unit option belongs in this list too; otherwise it would be
    // accepted alone and ignored.
    if (!result.opensUnit()) {
        for (const char *name : {"no-main-window", "record", "fullscreen", "max-size", "bit-rate", "max-fps", "key-map",
                                 "no-control", "show-touches", "turn-screen-off"}) {
            if (parser.isSet(name)) {
                return fail("--" + QString::fromLatin1(name) +
                            " applies to a unit: give --serial or --connect as well.");
            }
        }
    }
    *options = result;
    return Run;
}

// noMainWindow is not sent, so it is false in the options that fromRequest() returns.
QByteArray CommandLine::toRequest(const Options &options)
{
    QJsonObject object;
    object.insert("kind", requestKind);
    object.insert("serial", options.serial);
    object.insert("connect", options.connectAddress);
    object.insert("record", options.recordFile);
    object.insert("fullscreen", options.fullscreen);
    object.insert("maxSize", options.maxSize);
    // QJsonValue has no constructor for quint32, and passing one directly would be ambiguous.
    object.insert("bitRate", static_cast<qint64>(options.bitRate));
    object.insert("maxFps", options.maxFps);
    object.insert("keyMapFile", options.keyMapFile);
    object.insert("keyMapText", options.keyMapText);
    object.insert("noControl", options.noControl);
    object.insert("showTouches", options.showTouches);
    object.insert("turnScreenOff", options.turnScreenOff);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Missing keys or values of the wrong type do not fail by themselves: they turn into empty texts,
// false, 0 for the bit rate and -1 for maxSize and maxFps, and then go through the test below.
bool CommandLine::fromRequest(const QByteArray &request, Options *options)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject object = document.object();
    if (object.value("kind").toString() != requestKind) {
        return false;
    }
    Options result;
    result.serial = object.value("serial").toString();
    result.connectAddress = object.value("connect").toString();
    result.recordFile = object.value("record").toString();
    result.fullscreen = object.value("fullscreen").toBool();
    result.maxSize = object.value("maxSize").toInt(-1);
    // Stays a double until its range is tested, because casting a negative or too large double to
    // quint32 is undefined.
    const double bitRate = object.value("bitRate").toDouble();
    result.maxFps = object.value("maxFps").toInt(-1);
    result.keyMapFile = object.value("keyMapFile").toString();
    result.keyMapText = object.value("keyMapText").toString();
    result.noControl = object.value("noControl").toBool();
    result.showTouches = object.value("showTouches").toBool();
    result.turnScreenOff = object.value("turnScreenOff").toBool();
    // Another program could write to the channel: the same bounds as on the command line.
    if (result.serial.trimmed().isEmpty() || result.maxSize < -1 || result.maxSize > maximumMaxSize ||
        result.maxFps < -1 || result.maxFps > maximumFps ||
        (bitRate != 0 && (bitRate < Config::minimumBitRate() || bitRate > Config::maximumBitRate()))) {
        return false;
    }
    result.bitRate = static_cast<quint32>(bitRate);
    *options = result;
    return true;
}
