/*
 * Keeps one table of option rows and derives defaults, range checks, link-dependent values and
 * comparison from it. Each row pairs its limits with a getter and a setter, so the loops below
 * reach the fields as qint64 without naming them. Construction writes the defaults through the
 * setters, and forLink() later replaces a 0 that stands for "not chosen" in a copy. Text parsing
 * is separate: a row's parser yields a number, and inRange() or isChoice() judges it.
 */
#include "app/mirroringoptions.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace {
// Fails on empty text, on anything but a whole number and on a number too large for int, leaving
// *value untouched. The range is not looked at here: "63" parses, though inRange() of the maxSize
// row refuses it.
bool parseWhole(const QString &text, qint64 *value)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (ok) {
        *value = number;
    }
    return ok;
}

// Adapts parseBitRate() to the signature a row's parse needs. Unlike parseWhole(), it has the
// range checked already when it succeeds.
bool parseBitRateValue(const QString &text, qint64 *value)
{
    quint32 bitRate = 0;
    if (!MirroringOptions::parseBitRate(text, &bitRate)) {
        return false;
    }
    *value = bitRate;
    return true;
}

using Options = MirroringOptions;
using Option = MirroringOptions::Option;

QVector<Option> makeRows()
{
    Option maxSize;
    maxSize.name = "maxSize";
    maxSize.settingsKey = "MaxSize";
    maxSize.commandLine = "max-size";
    maxSize.valueName = "N";
    maxSize.help = "Largest picture dimension in pixels; 0 is the unit's own size.";
    maxSize.badValue = "\"%1\" is not 0 (the unit's own size) or a number of pixels from 64 to 8192.";
    // The 0 must be listed here as well: with choices present, isChoice() looks at nothing else,
    // not even zeroAllowed.
    maxSize.choices = {0, 1920, 1280, 1080, 720, 480};
    maxSize.minimum = 64;
    maxSize.maximum = 8192;
    maxSize.zeroAllowed = true;
    maxSize.defaultValue = 1080;
    maxSize.serverOption = "maxSize";
    maxSize.get = [](const Options &o) -> qint64 { return o.maxSize; };
    maxSize.set = [](Options &o, qint64 v) { o.maxSize = static_cast<int>(v); };
    maxSize.parse = parseWhole;

    Option bitRate;
    bitRate.name = "bitRate";
    bitRate.settingsKey = "BitRate";
    bitRate.commandLine = "bit-rate";
    bitRate.valueName = "R";
    bitRate.help = "Video bit rate, 1M to 32M (8M or 8000000).";
    bitRate.badValue = "\"%1\" is not a bit rate from 1M to 32M (for example 8M or 8000000).";
    bitRate.minimum = 1000000;
    bitRate.maximum = 32000000;
    bitRate.defaultValue = 8000000;
    // Being above 0, this makes a new object hold 0 until forLink() picks 4000000 for the network
    // or 8000000 for USB.
    bitRate.networkDefault = 4000000;
    bitRate.serverOption = "bitRate";
    bitRate.get = [](const Options &o) -> qint64 { return o.bitRate; };
    bitRate.set = [](Options &o, qint64 v) { o.bitRate = static_cast<quint32>(v); };
    bitRate.parse = parseBitRateValue;

    Option maxFps;
    maxFps.name = "maxFps";
    maxFps.settingsKey = "MaxFps";
    maxFps.commandLine = "max-fps";
    maxFps.valueName = "F";
    maxFps.help = "Largest number of pictures per second, 1 to 120.";
    maxFps.badValue = "\"%1\" is not a number from 1 to 120.";
    maxFps.choices = {15, 30, 60};
    maxFps.minimum = 1;
    maxFps.maximum = 120;
    maxFps.defaultValue = 60;
    maxFps.serverOption = "maxFps";
    maxFps.get = [](const Options &o) -> qint64 { return o.maxFps; };
    maxFps.set = [](Options &o, qint64 v) { o.maxFps = static_cast<int>(v); };
    maxFps.parse = parseWhole;

    Option showTouches;
    showTouches.name = "showTouches";
    // A switch keeps the row's initial limits 0 and 1 and its default 0, so it starts off.
    showTouches.isSwitch = true;
    showTouches.settingsKey = "ShowTouches";
    showTouches.commandLine = "show-touches";
    showTouches.help = "Show touches on the glasses.";
    showTouches.serverOption = "showTouches";
    showTouches.get = [](const Options &o) -> qint64 { return o.showTouches; };
    showTouches.set = [](Options &o, qint64 v) { o.showTouches = v != 0; };

    // Sent to the unit as a control message once connected, not as a server option.
    Option screenOff;
    screenOff.name = "screenOffOnStart";
    screenOff.isSwitch = true;
    screenOff.settingsKey = "ScreenOffOnStart";
    screenOff.commandLine = "turn-screen-off";
    screenOff.help = "Turn the glasses' display off while mirroring.";
    screenOff.get = [](const Options &o) -> qint64 { return o.screenOffOnStart; };
    screenOff.set = [](Options &o, qint64 v) { o.screenOffOnStart = v != 0; };

    // The frame buffer's mode, on this computer only.
    Option renderEveryFrame;
    renderEveryFrame.name = "renderEveryFrame";
    renderEveryFrame.isSwitch = true;
    renderEveryFrame.settingsKey = "RenderEveryFrame";
    renderEveryFrame.get = [](const Options &o) -> qint64 { return o.renderEveryFrame; };
    renderEveryFrame.set = [](Options &o, qint64 v) { o.renderEveryFrame = v != 0; };

    return {maxSize, bitRate, maxFps, showTouches, screenOff, renderEveryFrame};
}
} // namespace

const QVector<MirroringOptions::Option> &MirroringOptions::options()
{
    // Built once, at the first call, and never changed, so the pointers option() returns stay
    // valid. makeRows() must not create a MirroringOptions: its constructor calls options() and
    // would re-enter this initialisation.
    static const QVector<Option> rows = makeRows();
    return rows;
}

const MirroringOptions::Option *MirroringOptions::option(const QString &name)
{
    for (const Option &row : options()) {
        if (name == QLatin1String(row.name)) {
            return &row;
        }
    }
    return nullptr;
}

bool MirroringOptions::Option::inRange(qint64 value) const
{
    return (zeroAllowed && value == 0) || (value >= minimum && value <= maximum);
}

bool MirroringOptions::Option::isChoice(qint64 value) const
{
    if (choices.isEmpty()) {
        return inRange(value);
    }
    // The int bounds come before the cast, which could otherwise turn 4294968376 into the valid
    // choice 1080.
    return value >= INT_MIN && value <= INT_MAX && choices.contains(static_cast<int>(value));
}

MirroringOptions::MirroringOptions()
{
    for (const Option &row : options()) {
        row.set(*this, row.networkDefault > 0 ? 0 : row.defaultValue);
    }
}

MirroringOptions MirroringOptions::forLink(bool network) const
{
    MirroringOptions resolved = *this;
    for (const Option &row : options()) {
        // A maxSize of 0 is left alone, as its row has no networkDefault. A bit rate already
        // chosen also stays, whatever the link.
        if (row.networkDefault > 0 && row.get(resolved) == 0) {
            row.set(resolved, network ? row.networkDefault : row.defaultValue);
        }
    }
    return resolved;
}

bool MirroringOptions::parseBitRate(const QString &text, quint32 *bitRate)
{
    static const QRegularExpression form("^([0-9]+(?:\\.[0-9]+)?)([kKmM]?)$");
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    const QString unit = match.captured(2).toUpper();
    const bool fraction = match.captured(1).contains('.');
    // A fraction needs a unit: "2.5M" gives 2500000, while "2.5" is refused.
    if (fraction && unit.isEmpty()) {
        return false;
    }
    const double factor = unit == "M" ? 1e6 : unit == "K" ? 1e3 : 1.0;
    const double value = match.captured(1).toDouble() * factor;
    const Option *row = option("bitRate");
    // Checked before rounding, so "999.9999K" (999999.9) is refused, and the cast below only sees
    // values that fit quint32.
    if (!(value >= row->minimum && value <= row->maximum)) {
        return false;
    }
    *bitRate = static_cast<quint32>(std::lround(value));
    return true;
}

bool MirroringOptions::operator==(const MirroringOptions &other) const
{
    // Compares stored values, not resolved ones: a bit rate of 0 differs from 8000000 even where
    // forLink(false) makes them equal. A field without a row would go unnoticed.
    for (const Option &row : options()) {
        if (row.get(*this) != row.get(other)) {
            return false;
        }
    }
    return true;
}
