#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the fuzz targets: one application object for the Qt classes that want one, and
// a message handler that drops the log lines every rejected input produces (they are still
// formatted, so the formatting runs on hostile text too).
namespace fuzz {

inline void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

inline void init()
{
    static int argc = 1;
    static char name[] = "teskra-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app)
    qInstallMessageHandler(dropMessage);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// A broken property is a finding like a crash: say which and abort, so libFuzzer keeps the input.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz

#define TESKRA_FUZZ_INIT()                                                                                             \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        fuzz::init();                                                                                                  \
        return 0;                                                                                                      \
    }

#endif // FUZZSUPPORT_H
