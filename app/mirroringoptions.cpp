#include "app/mirroringoptions.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace {
bool parseWhole(const QString &text, qint64 *value)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (ok) {
        *value = number;
    }
    return ok;
}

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

} // namespace

const QVector<MirroringOptions::Option> &MirroringOptions::options()
{
    // name, settings key, command line, value name, help, complaint,
    // choices, minimum, maximum, zero allowed, default, network default, server option,
    // get, set, parse
    static const QVector<Option> rows{
        {"maxSize", "MaxSize", "max-size", "N", "Largest picture dimension in pixels; 0 is the unit's own size.",
         "\"%1\" is not 0 (the unit's own size) or a number of pixels from 64 to 8192.",
         {0, 1920, 1280, 1080, 720, 480}, 64, 8192, true, 1080, 0, "maxSize",
         [](const Options &o) -> qint64 { return o.maxSize; },
         [](Options &o, qint64 v) { o.maxSize = static_cast<int>(v); }, parseWhole},
        {"bitRate", "BitRate", "bit-rate", "R", "Video bit rate, 1M to 32M (8M or 8000000).",
         "\"%1\" is not a bit rate from 1M to 32M (for example 8M or 8000000).", {}, 1000000, 32000000, false,
         8000000, 4000000, "bitRate", [](const Options &o) -> qint64 { return o.bitRate; },
         [](Options &o, qint64 v) { o.bitRate = static_cast<quint32>(v); }, parseBitRateValue},
        {"maxFps", "MaxFps", "max-fps", "F", "Largest number of pictures per second, 1 to 120.",
         "\"%1\" is not a number from 1 to 120.", {15, 30, 60}, 1, 120, false, 60, 0, "maxFps",
         [](const Options &o) -> qint64 { return o.maxFps; },
         [](Options &o, qint64 v) { o.maxFps = static_cast<int>(v); }, parseWhole},
        {"showTouches", "ShowTouches", "show-touches", nullptr, "Show touches on the glasses.", nullptr, {}, 0, 1,
         false, 0, 0, "showTouches", [](const Options &o) -> qint64 { return o.showTouches; },
         [](Options &o, qint64 v) { o.showTouches = v != 0; }, nullptr},
        {"screenOffOnStart", "ScreenOffOnStart", "turn-screen-off", nullptr,
         "Turn the glasses' display off while mirroring.", nullptr, {}, 0, 1, false, 0, 0, nullptr,
         [](const Options &o) -> qint64 { return o.screenOffOnStart; },
         [](Options &o, qint64 v) { o.screenOffOnStart = v != 0; }, nullptr},
        {"renderEveryFrame", "RenderEveryFrame", nullptr, nullptr, nullptr, nullptr, {}, 0, 1, false, 0, 0, nullptr,
         [](const Options &o) -> qint64 { return o.renderEveryFrame; },
         [](Options &o, qint64 v) { o.renderEveryFrame = v != 0; }, nullptr},
    };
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
    if (fraction && unit.isEmpty()) {
        return false;
    }
    const double factor = unit == "M" ? 1e6 : unit == "K" ? 1e3 : 1.0;
    const double value = match.captured(1).toDouble() * factor;
    const Option *row = option("bitRate");
    if (!(value >= row->minimum && value <= row->maximum)) {
        return false;
    }
    *bitRate = static_cast<quint32>(std::lround(value));
    return true;
}

bool MirroringOptions::operator==(const MirroringOptions &other) const
{
    for (const Option &row : options()) {
        if (row.get(*this) != row.get(other)) {
            return false;
        }
    }
    return true;
}
