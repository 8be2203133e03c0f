// adb's printed output, as the device list, the Wi-Fi address query and the push and install
// commands give it, through the parsers that read it.
#include <QHostAddress>

#include "adb/adbprocess.h"
#include "fuzzsupport.h"

TESKRA_FUZZ_INIT()

namespace {
// White space as the device list separates its fields by it.
bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

bool hasSpace(const QStringRef &text)
{
    return std::any_of(text.begin(), text.end(), isSpace);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));

    // Each entry is "serial:model": a serial free of white space and not empty, and the model
    // from the "model:" field (no white space) or "Unknown Device".
    const QStringList devices = AdbProcess::devicesFromText(text);
    // (A serial may hold colons itself: "192.168.1.20:5555".)
    const QLatin1String unknown(":Unknown Device");
    for (const QString &device : devices) {
        const QStringRef serialAndModel =
            device.endsWith(unknown) ? device.leftRef(device.size() - unknown.size()) : QStringRef(&device);
        fuzz::check(!hasSpace(serialAndModel), "serial and model have no white space");
        fuzz::check(device.indexOf(QLatin1Char(':'), 1) > 0, "entry starts with a serial and a colon");
    }

    // The address is made of digits and dots only (the caller checks it is an address).
    const QString address = AdbProcess::deviceIpFromText(text);
    fuzz::check(
        std::all_of(address.begin(), address.end(),
                    [](QChar c) { return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')); }),
        "address has only digits and dots");
    QHostAddress(address).isNull();

    const bool refused = AdbProcess::textHasRefused(text);
    const bool timedOut = AdbProcess::textHasTimedOut(text);
    // A refused or timed-out connect is also a failed command.
    fuzz::check(!(refused || timedOut) || AdbProcess::textHasFailure(text), "socket errors are failures");
    return 0;
}
