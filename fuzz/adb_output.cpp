// adb's printed output, as the device list, the Wi-Fi address query and the push and install
// commands give it, through the parsers that read it.
#include <QHostAddress>
#include <QRegularExpression>

#include "adb/adbprocess.h"
#include "fuzzsupport.h"

TESKRA_FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));

    // Each entry is "serial:model": a serial free of white space and not empty, and the model
    // from the "model:" field or "Unknown Device".
    static const QRegularExpression entry(QStringLiteral("^\\S+:(\\S*|Unknown Device)$"));
    const QStringList devices = AdbProcess::devicesFromText(text);
    for (const QString &device : devices) {
        fuzz::check(entry.match(device).hasMatch(), "device entry is serial:model");
    }

    // The address is made of digits and dots only (the caller checks it is an address).
    static const QRegularExpression digitsAndDots(QStringLiteral("^[\\d.]*$"));
    const QString address = AdbProcess::deviceIpFromText(text);
    fuzz::check(digitsAndDots.match(address).hasMatch(), "address has only digits and dots");
    QHostAddress(address).isNull();

    AdbProcess::textHasRefused(text);
    AdbProcess::textHasTimedOut(text);
    AdbProcess::textHasFailure(text);
    return 0;
}
