// Start-up to the first window mapped: starts a program, watches the X server for the
// first top-level window of that process to be mapped (_NET_WM_PID), then ends the
// program. The application and a bare Qt widgets program are started in turns, with the
// same environment: a fresh settings folder per program and an `adb` on the PATH that
// lists no units (nothing to wait for, no server left behind).
//
//   bench_startup [--runs N] [--app PATH] [--bare PATH]
// Run under an X server (DISPLAY). Prints each pair, the medians and the median of the
// pair ratios.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// The _NET_WM_PID of a window, or 0.
pid_t windowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4) {
        pid = static_cast<pid_t>(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
    }
    free(reply);
    return pid;
}

// Starts `program` and returns the milliseconds until its first top-level window is mapped,
// or -1 after 30 s.
double startToMapped(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t pidAtom, const std::string &program,
                     const std::string &home)
{
    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    double mapped = -1;
    while (mapped < 0 && nowMs() - start < 30000) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                std::fprintf(stderr, "%s ended before showing a window\n", program.c_str());
                return -1;
            }
            usleep(200);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (map->event == root && windowPid(connection, map->window, pidAtom) == child) {
                mapped = nowMs() - start;
            }
        }
        free(event);
    }
    kill(child, SIGTERM);
    int status;
    waitpid(child, &status, 0);
    return mapped;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

bool writeFile(const std::string &path, const char *text, mode_t mode)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file) {
        return false;
    }
    std::fputs(text, file);
    std::fclose(file);
    return chmod(path.c_str(), mode) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    int runs = 10;
    std::string app = TESKRA_BUILD_DIR "/teskra-view";
    std::string bare = TESKRA_BUILD_DIR "/bench/startup/bench_startup_bare";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--app") {
            app = argv[i + 1];
        } else if (name == "--bare") {
            bare = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: bench_startup [--runs N] [--app PATH] [--bare PATH]\n");
            return 2;
        }
    }

    char work[] = "/tmp/bench-startup-XXXXXX";
    if (!mkdtemp(work)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string base = work;
    const std::string bin = base + "/bin";
    mkdir(bin.c_str(), 0700);
    // An adb that lists no units and leaves no server behind.
    if (!writeFile(bin + "/adb",
                   "#!/bin/sh\nif [ \"$1\" = devices ]; then echo 'List of devices attached'; echo; fi\nexit 0\n",
                   0755)) {
        std::perror("adb");
        return 1;
    }
    setenv("PATH", (bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    const std::string homes[2] = {base + "/bare", base + "/app"};
    for (const std::string &home : homes) {
        mkdir(home.c_str(), 0700);
        mkdir((home + "/runtime").c_str(), 0700);
        mkdir((home + "/config").c_str(), 0700);
        mkdir((home + "/config/Teskra").c_str(), 0700);
        // The application takes adb from the PATH, not from a platform-tools folder beside it.
        if (!writeFile(home + "/config/Teskra/Teskra View.conf", "[Preferences]\nUseSystemAdb=true\n", 0600)) {
            std::perror("settings");
            return 1;
        }
    }

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    xcb_flush(connection);

    std::printf("start -> first window mapped; %d pairs after a warm-up pair\n  bare: %s\n  app:  %s\n", runs,
                bare.c_str(), app.c_str());
    std::vector<double> bareMs, appMs, ratios;
    for (int run = -1; run < runs; ++run) {
        // Alternate which program goes first, so that neither always meets a warmer cache.
        const bool appFirst = run % 2 == 0;
        double times[2];
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn == 0) == appFirst ? 1 : 0;
            times[which] = startToMapped(connection, root, pidAtom, which ? app : bare, homes[which]);
        }
        if (times[0] < 0 || times[1] < 0) {
            return 1;
        }
        if (run < 0) {
            continue;
        }
        bareMs.push_back(times[0]);
        appMs.push_back(times[1]);
        ratios.push_back(times[1] / times[0]);
        std::printf("pair %d: bare %.1f ms, app %.1f ms, ratio %.2f\n", run + 1, times[0], times[1],
                    times[1] / times[0]);
    }
    std::printf("median: bare %.1f ms, app %.1f ms; median of pair ratios %.2f\n", median(bareMs), median(appMs),
                median(ratios));
    xcb_disconnect(connection);
    // The figures are printed: a temporary folder left behind does not change the result.
    const std::string cleanup = "rm -rf '" + base + "'";
    if (std::system(cleanup.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", base.c_str());
    }
    return 0;
}
