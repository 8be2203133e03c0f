// A published update manifest read as the update check reads it (the JSON document, its
// "Version" compared with the application's own), and the version comparison on two
// arbitrary version texts (the input split at its first NUL byte).
#include <QJsonDocument>
#include <QJsonObject>

#include "fuzzsupport.h"
#include "update/version_checker.h"

TESKRA_FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);

    QJsonParseError status;
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(input).toUtf8(), &status);
    const QString published = document.isObject() ? document.object().value("Version").toString() : QString();
    const int answer = version_checker::compareVersions(version_checker::currentVersion(), published);
    fuzz::check(answer >= -1 && answer <= 1, "comparison is -1, 0 or 1");

    const int split = input.indexOf('\0');
    const QString first = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));
    const int forward = version_checker::compareVersions(first, second);
    // Between two versions the order is antisymmetric; a text that is no version is never
    // newer, whichever side it is on.
    if (version_checker::isVersion(first) && version_checker::isVersion(second)) {
        fuzz::check(forward == -version_checker::compareVersions(second, first), "comparison is antisymmetric");
    } else if (!version_checker::isVersion(second)) {
        fuzz::check(forward == -1, "a published text that is no version is never newer");
    }
    if (version_checker::isVersion(first)) {
        fuzz::check(version_checker::compareVersions(first, first) == 0, "a version equals itself");
    }
    return 0;
}
