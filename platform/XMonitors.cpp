/*
 * Counts the active monitors of the X server at $DISPLAY over a connection opened for this call
 * alone, falling back to 1.
 */
#include "platform/XMonitors.h"

#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace platform {
namespace x11 {

int monitorCount()
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return 1;
    // A failed connect still returns an object, in an error state, so the xcb_disconnect below
    // runs on both paths.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    int count = 0;
    if (!xcb_connection_has_error(connection)) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        if (extension && extension->present && screens.rem) {
            // GetMonitors came with RandR 1.5.
            xcb_randr_query_version_reply_t* version =
                xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr);
            // The server may answer with a lower version than the 1.5 asked for: 1.4 fails this
            // test, 2.0 passes.
            const bool hasMonitors =
                version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
            free(version);
            if (hasMonitors) {
                xcb_randr_get_monitors_reply_t* monitors = xcb_randr_get_monitors_reply(
                    connection, xcb_randr_get_monitors(connection, screens.data->root, 1), nullptr);
                if (monitors)
                    count = int(monitors->nMonitors);
                free(monitors);
            }
        }
    }
    xcb_disconnect(connection);
    // A count of 0 covers the failures above as well as an empty monitor list, so the result is at
    // least 1.
    return count > 0 ? count : 1;
}

} // namespace x11
} // namespace platform
