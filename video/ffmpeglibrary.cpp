#include "ffmpeglibrary.h"

#include "video/videolog.h"

extern "C" {
#include <libavutil/macros.h>
}

#include <cerrno>
#include <dlfcn.h>
#include <type_traits>

namespace {

// What a forwarder returns when FFmpeg could not be loaded: no object, or an error code.
// Opening a unit checks the load first, so this only keeps a stray call from crashing.
template <typename Result> Result unavailable()
{
    if constexpr (std::is_void_v<Result>) {
        return;
    } else if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return AVERROR(ENOSYS);
    }
}

QString dlerrorText()
{
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString("no reason was given");
}

} // namespace

FfmpegLibrary::FfmpegLibrary(const QStringList &sonames)
    : names(sonames)
{ }

FfmpegLibrary::~FfmpegLibrary()
{
    {
        std::lock_guard<std::mutex> lock(backgroundMutex);
        if (background.joinable()) {
            background.join();
        }
    }
    unload();
}

FfmpegLibrary &FfmpegLibrary::shared()
{
    static FfmpegLibrary library;
    return library;
}

QStringList FfmpegLibrary::defaultSonames()
{
    // In the order of Library.
    return {
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    };
}

bool FfmpegLibrary::load()
{
    std::call_once(loadFlag, [this]() { loadOnce(); });
    return loaded;
}

void FfmpegLibrary::loadInBackground()
{
    std::lock_guard<std::mutex> lock(backgroundMutex);
    if (!background.joinable()) {
        background = std::thread([this]() { load(); });
    }
}

QString FfmpegLibrary::errorText()
{
    load();
    return error;
}

void FfmpegLibrary::setLogCallback(LogCallback callback)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logCallback = callback;
    if (resolved.av_log_set_callback && callback) {
        resolved.av_log_set_callback(callback);
    }
}

const FfmpegLibrary::Functions &FfmpegLibrary::functions()
{
    load();
    return resolved;
}

void FfmpegLibrary::loadOnce()
{
    if (names.size() != LibraryCount) {
        error = QString("FFmpeg could not be loaded: %1 library names given, %2 needed")
                    .arg(names.size())
                    .arg(int(LibraryCount));
        return;
    }
    // Each library with its own dependencies, kept out of the global scope; RTLD_NOW binds
    // everything here rather than on the stream thread's first calls. RTLD_NODELETE keeps
    // the code mapped after dlclose: FFmpeg's dependencies set up state in their
    // constructors (and thread-local destructors) that is not made to be unmapped.
    for (int library = 0; library < LibraryCount; ++library) {
        handles[library] = dlopen(names.at(library).toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handles[library]) {
            error = QString("FFmpeg could not be loaded: %1").arg(dlerrorText());
            unload();
            return;
        }
    }
    Functions found;
    QStringList missing;
#define TESKRA_FFMPEG_RESOLVE(library, result, name, parameters, arguments)                                            \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handles[library], #name));                               \
    if (!found.name) {                                                                                                 \
        missing << dlerrorText();                                                                                      \
    }
    TESKRA_FFMPEG_FUNCTIONS(TESKRA_FFMPEG_RESOLVE)
#undef TESKRA_FFMPEG_RESOLVE
    if (!missing.isEmpty()) {
        error = QString("FFmpeg could not be loaded: %1").arg(missing.join("; "));
        unload();
        return;
    }
    // Network protocols are set up once, here, and taken down by unload().
    isNetworkInitialised = found.avformat_network_init() == 0;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        resolved = found;
        if (logCallback) {
            resolved.av_log_set_callback(logCallback);
        }
    }
    loaded = true;
    qCInfo(lcVideo, "FFmpeg loaded (%s)", qUtf8Printable(names.join(", ")));
}

void FfmpegLibrary::unload()
{
    if (isNetworkInitialised && resolved.avformat_network_deinit) {
        resolved.avformat_network_deinit();
    }
    isNetworkInitialised = false;
    resolved = Functions();
    for (int library = LibraryCount - 1; library >= 0; --library) {
        if (handles[library]) {
            dlclose(handles[library]);
            handles[library] = nullptr;
        }
    }
}

// The functions the rest of the program calls, under FFmpeg's own names: each hands its
// arguments on to the function resolved from the loaded library.
#define TESKRA_FFMPEG_FORWARD(library, result, name, parameters, arguments)                                            \
    extern "C" result name parameters                                                                                  \
    {                                                                                                                  \
        const auto function = FfmpegLibrary::shared().functions().name;                                                \
        if (!function) {                                                                                               \
            return unavailable<result>();                                                                              \
        }                                                                                                              \
        return function arguments;                                                                                     \
    }
TESKRA_FFMPEG_FUNCTIONS(TESKRA_FFMPEG_FORWARD)
#undef TESKRA_FFMPEG_FORWARD
