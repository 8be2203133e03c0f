/*
 * Asks the X server over a private xcb connection for visibility events of the watched windows and
 * turns them into changed() signals. watch() enters a window as not covered and selects the event;
 * the socket notifier then runs readEvents(), which keeps the table current and signals only real
 * changes. Without a connection watch() enters nothing, so isFullyObscured() answers false.
 */
#include "video/windowvisibility.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

#include "video/videolog.h"

WindowVisibility *WindowVisibility::instance()
{
    static QPointer<WindowVisibility> only;
    if (!only) {
        only = new WindowVisibility(QCoreApplication::instance());
    }
    return only;
}

WindowVisibility::WindowVisibility(QObject *parent)
    : QObject(parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even when it fails, and that object too must be released
    // with xcb_disconnect().
    if (xcb_connection_has_error(connection)) {
        qCInfo(lcVideo, "No connection to the X server for window visibility: covered windows are drawn");
        closeConnection();
        return;
    }
    notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &WindowVisibility::readEvents);
}

WindowVisibility::~WindowVisibility()
{
    closeConnection();
}

void WindowVisibility::closeConnection()
{
    // The notifier goes first, because it watches the descriptor that xcb_disconnect() closes.
    delete notifier;
    notifier = nullptr;
    if (connection) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
}

void WindowVisibility::watch(WId window)
{
    if (!connection || window == 0 || watched.contains(window)) {
        return;
    }
    watched.insert(window, false);
    // A window that is gone by now gives an error event, which readEvents() passes over.
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask);
    // xcb only queues requests; without the flush the server might not see this one for a long
    // time.
    xcb_flush(connection);
}

void WindowVisibility::unwatch(WId window)
{
    // The entry goes first, so events still on their way for this window find nothing in
    // readEvents() and are dropped.
    if (!watched.remove(window) || !connection) {
        return;
    }
    const uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

bool WindowVisibility::isFullyObscured(WId window) const
{
    return watched.value(window, false);
}

void WindowVisibility::readEvents()
{
    // Drains the whole queue: events xcb has already read from the socket would not make the
    // notifier fire again.
    while (connection) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            break;
        }
        // The top bit only marks events sent by another client, so it is masked off. Errors have
        // type 0 and fall through to the free.
        if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
            const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
            const WId window = visibility->window;
            const bool fully = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
            const auto entry = watched.find(window);
            if (entry != watched.end() && entry.value() != fully) {
                entry.value() = fully;
                emit changed(window, fully);
            }
        }
        std::free(event);
    }
    if (connection && xcb_connection_has_error(connection)) {
        qCWarning(lcVideo, "The connection to the X server for window visibility broke: covered windows are drawn");
        closeConnection();
        // The list is a copy, taken before the reset, so slots may call unwatch() during the
        // signals below.
        const QList<WId> covered = watched.keys(true);
        for (auto entry = watched.begin(); entry != watched.end(); ++entry) {
            entry.value() = false;
        }
        for (WId window : covered) {
            emit changed(window, false);
        }
    }
}
