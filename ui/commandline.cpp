/*
 * Turns the program's arguments into checked Options, and turns Options into a JSON request and
 * back for an instance that is already running. parse() works through a fresh Parser, whose option
 * objects both define the help text and serve as keys for reading the values. The mirroring
 * options come from the table in MirroringOptions, which also supplies their parsing and bounds,
 * so the command line and the request accept the same values. Both parse() and fromRequest() fill
 * a local result and copy it out only on success, so the caller's Options stay untouched on
 * failure.
 */
#include "ui/commandline.h"

#include "app/mirroringoptions.h"
#include "control/keymapfile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <utility>
#include <vector>

namespace {
// Written by toRequest() and demanded by fromRequest(), so that other JSON on the channel is not
// taken for a request.
const char *const requestKind = "teskra-view-open";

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
    QCommandLineOption keyMap{"key-map", "Use the game key map in FILE for the unit.", "FILE"};
    QCommandLineOption noControl{"no-control", "View only: no input is sent to the unit."};
    QCommandLineOption wall{"wall", "Show the wall: every open unit in one window."};
    // The mirroring options the command line takes, with their rows.
    std::vector<std::pair<const MirroringOptions::Option *, QCommandLineOption>> mirroring;
    // The options that need a unit, in the order of the help text.
    QStringList unitOptions{"no-main-window", "record", "fullscreen"};

    // The order in which options are added is their order in the help text, which is why the
    // mirroring rows go in with two calls around --key-map and --no-control.
    Parser()
    {
        parser.setApplicationDescription(
            "Shows the live screen of Teskra smart glasses connected through adb and lets you operate them "
            "with mouse and keyboard.");
        // Makes "-record" mean --record; by default Qt would read it as a row of one-letter
        // options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, helpAll, version, serial, connect, noMainWindow, record, fullscreen, wall});
        // The mirroring values, the unit's input, then the mirroring switches.
        addMirroring(false);
        parser.addOptions({keyMap, noControl});
        unitOptions << "key-map"
                    << "no-control";
        addMirroring(true);
    }

    // Adds either the rows that take a value or the switches. Pointers to the rows are kept, so
    // the table from MirroringOptions::options() must outlive this object.
    void addMirroring(bool switches)
    {
        for (const MirroringOptions::Option &row : MirroringOptions::options()) {
            // A row without a commandLine name cannot be given by the user; fromRequest() refuses
            // such a row as well.
            if (!row.commandLine || row.isSwitch != switches) {
                continue;
            }
            const QCommandLineOption option = row.isSwitch
                ? QCommandLineOption(row.commandLine, row.help)
                : QCommandLineOption(row.commandLine, row.help, row.valueName);
            parser.addOption(option);
            mirroring.emplace_back(&row, option);
            // Lets parse() refuse this option when no unit is named.
            unitOptions << row.commandLine;
        }
    }
};

// Resolves against the current folder of this process. It has to happen before a request is sent,
// since the instance that receives it may run in another folder. The file need not exist.
QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}
} // namespace

QString CommandLine::helpText()
{
    Parser p;
    return p.parser.helpText() +
        QStringLiteral("\n"
                       "Exit status:\n"
                       "  0  success\n"
                       "  1  with --no-main-window: the unit could not be opened, "
                       "or its connection or its\n"
                       "     recording failed; without a display: the program could "
                       "not start\n"
                       "  2  a bad command line\n");
}

QString CommandLine::versionText()
{
    return QCoreApplication::applicationName() + " " + QCoreApplication::applicationVersion() + "\n";
}

// Examples: "glasses" and "glasses:5555" both give "glasses", "glasses:5556" stays as it is, and
// "glasses:0" or "glasses:70000" give an empty string.
QString CommandLine::serialForAddress(const QString &address)
{
    // At most five digits keep the port within an int; the range check below deals with 65536 to
    // 99999. A host holds only letters, digits, dots and hyphens, so an IPv6 address does not
    // match.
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
    if (port < 1 || port > 65535) {
        return QString();
    }
    // The port is written back from its number, so "glasses:05556" gives "glasses:5556" and one
    // address has one serial.
    return port == 5555 ? host : host + ":" + QString::number(port);
}

// Checks run from the general to the particular and stop at the first fault, so *message describes
// a single problem. For help, version and errors *options is left alone.
CommandLine::Outcome CommandLine::parse(const QStringList &arguments, Options *options, QString *message)
{
    Parser p;
    QCommandLineParser &parser = p.parser;
    // Stores the text and hands back Error, so that each check can report and leave in one
    // statement.
    const auto fail = [message](const QString &text) {
        *message = text;
        return Error;
    };
    if (!parser.parse(arguments)) {
        return fail(parser.errorText());
    }
    // Comes after the syntax check but before all others: --help with an unknown option is an
    // error, while --help next to options that contradict each other still shows the help.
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
        // optionNames() lists an option once for each time it was given, so "--serial A --serial
        // B" holds "serial" twice.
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
        // The unit's serial is known before connecting because it follows from the address. An
        // empty one doubles as the sign of a malformed address.
        result.serial = serialForAddress(result.connectAddress);
        if (result.serial.isEmpty()) {
            return fail("--connect: \"" + parser.value(p.connect) + "\" is not HOST or HOST:PORT.");
        }
    }
    result.noMainWindow = parser.isSet(p.noMainWindow);
    result.fullscreen = parser.isSet(p.fullscreen);
    result.noControl = parser.isSet(p.noControl);
    result.wall = parser.isSet(p.wall);

    if (parser.isSet(p.record)) {
        const QString file = parser.value(p.record);
        // The recorder picks the container from these lower-case suffixes only.
        if (!file.endsWith(".mp4") && !file.endsWith(".mkv")) {
            return fail("--record: \"" + file + "\" must end in .mp4 or .mkv.");
        }
        if (QFileInfo(file).isDir()) {
            return fail("--record: \"" + file + "\" is a folder.");
        }
        // Found now rather than when the unit has connected and the recorder opens the file.
        const QFileInfo folder(QFileInfo(absolute(file)).absolutePath());
        // For "clips/a.mp4" this is the folder clips below the current one, for a bare "a.mp4" the
        // current folder itself. The three checks go from missing to wrong kind to not writable,
        // so that the message names the actual cause.
        if (!folder.exists()) {
            return fail("--record: the folder \"" + folder.filePath() + "\" does not exist.");
        }
        if (!folder.isDir()) {
            return fail("--record: \"" + folder.filePath() + "\" is not a folder.");
        }
        if (!folder.isWritable()) {
            return fail("--record: the folder \"" + folder.filePath() + "\" is not writable.");
        }
        result.recordFile = absolute(file);
    }
    for (const auto &entry : p.mirroring) {
        const MirroringOptions::Option &row = *entry.first;
        // Options not given get no entry in the map, which leaves the stored choice in force for
        // them.
        if (!parser.isSet(entry.second)) {
            continue;
        }
        if (row.isSwitch) {
            result.mirroring.insert(row.name, 1);
            continue;
        }
        const QString text = parser.value(entry.second);
        qint64 value = 0;
        // The range is looked at only once the text has parsed, as `value` means nothing before
        // that.
        if (!row.parse(text, &value) || !row.inRange(value)) {
            return fail("--" + QString::fromLatin1(row.commandLine) + ": " +
                        QString::fromLatin1(row.badValue).arg(text));
        }
        result.mirroring.insert(row.name, value);
    }
    if (parser.isSet(p.keyMap)) {
        QString error;
        result.keyMapFile = absolute(parser.value(p.keyMap));
        // The map's text is kept along with its path: it travels in the request, and whoever opens
        // the unit uses the text without reading the file again.
        if (!KeyMapFile::load(result.keyMapFile, &result.keyMapText, &error)) {
            return fail("--key-map: " + error);
        }
    }

    // Left until the end because it needs the serial worked out above. The wall is not in
    // unitOptions, so --wall may stand alone; "--fullscreen" alone is refused.
    if (!result.opensUnit()) {
        for (const QString &name : p.unitOptions) {
            if (parser.isSet(name)) {
                return fail("--" + name + " applies to a unit: give --serial or --connect as well.");
            }
        }
    }
    *options = result;
    return Run;
}

// Keys and value types must match what fromRequest() reads. noMainWindow is not sent, as it
// concerns only the process that was started with it.
QByteArray CommandLine::toRequest(const Options &options)
{
    QJsonObject object;
    object.insert("kind", requestKind);
    object.insert("serial", options.serial);
    object.insert("connect", options.connectAddress);
    object.insert("record", options.recordFile);
    object.insert("fullscreen", options.fullscreen);
    for (auto it = options.mirroring.begin(); it != options.mirroring.end(); ++it) {
        const MirroringOptions::Option *row = MirroringOptions::option(it.key());
        if (row) {
            // Switches go out as true or false and values as numbers; fromRequest() refuses one in
            // place of the other.
            object.insert(it.key(), row->isSwitch ? QJsonValue(it.value() != 0) : QJsonValue(it.value()));
        }
    }
    object.insert("keyMapFile", options.keyMapFile);
    object.insert("keyMapText", options.keyMapText);
    object.insert("noControl", options.noControl);
    object.insert("wall", options.wall);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Apart from the kind and the serial, a missing key simply leaves its default: an empty text,
// false, or no mirroring entry.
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
    result.keyMapFile = object.value("keyMapFile").toString();
    result.keyMapText = object.value("keyMapText").toString();
    result.noControl = object.value("noControl").toBool();
    result.wall = object.value("wall").toBool();
    // parse() sets a serial for --serial and --connect alike, so a request to open a unit carries
    // one in both cases.
    if (result.serial.trimmed().isEmpty()) {
        return false;
    }
    // Another program could write to the channel: the same bounds as on the command line.
    for (const MirroringOptions::Option &row : MirroringOptions::options()) {
        const QJsonValue value = object.value(row.name);
        if (value.isUndefined()) {
            continue;
        }
        if (!row.commandLine) {
            return false;
        }
        if (row.isSwitch) {
            if (!value.isBool()) {
                return false;
            }
            // A switch sent as false is accepted but not stored, which makes it the same as one
            // that was not given.
            if (value.toBool()) {
                result.mirroring.insert(row.name, 1);
            }
            continue;
        }
        const double number = value.toDouble(-1);
        // The bounds are tested on the double, before the cast: converting a number too large for
        // qint64 would be undefined. Anything that is not a number became -1 above and fails here,
        // as does 2.5, while 3.0 passes.
        const bool whole = number >= 0 && number <= double(row.maximum) && number == std::floor(number);
        if (!value.isDouble() || !whole || !row.inRange(static_cast<qint64>(number))) {
            return false;
        }
        result.mirroring.insert(row.name, static_cast<qint64>(number));
    }
    *options = result;
    return true;
}
