/*
 * Finds the Xft.dpi number in the resource text that an X server holds. xftDpi opens a connection,
 * readResourceManager joins the property's pieces into one string, and xftDpiFromResources parses
 * that string without needing a server. A missing connection, screen or property ends in an empty
 * optional, not in an error.
 */
#include "platform/XResources.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace platform {
namespace x11 {
namespace {

struct ReplyDeleter
{
    // xcb hands out replies as malloc memory that the caller must release with free, so the
    // default deleter would not do.
    void operator()(void* reply) const { free(reply); }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The whole RESOURCE_MANAGER text of the connection's first screen.
std::string readResourceManager(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return std::string();
    const xcb_window_t root = screens.data->root;

    std::string text;
    uint32_t offset = 0; // in 32-bit units
    for (;;) {
        std::unique_ptr<xcb_get_property_reply_t, ReplyDeleter> reply(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, offset, 1u << 14),
            nullptr));
        // A property that does not exist comes back as a reply of type None, so it ends the loop
        // here just as a failed request does.
        if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8)
            break;
        const int length = xcb_get_property_value_length(reply.get());
        if (length > 0)
            text.append(static_cast<const char*>(xcb_get_property_value(reply.get())), size_t(length));
        if (reply->bytes_after == 0 || length <= 0)
            break;
        // The offset counts 4-byte units: a full piece of 16384 units is 65536 bytes and moves the
        // offset on by 16384.
        offset += uint32_t(length) / 4;
    }
    return text;
}

} // namespace

std::optional<double> xftDpiFromResources(const std::string& resources)
{
    std::optional<double> found;
    size_t start = 0;
    while (start < resources.size()) {
        size_t end = resources.find('\n', start);
        if (end == std::string::npos)
            end = resources.size();
        const std::string line = resources.substr(start, end - start);
        start = end + 1;

        const size_t colon = line.find(':');
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        const std::string value = trimmed(line.substr(colon + 1));
        double number = 0;
        // from_chars ignores the locale: the value always uses a point.
        const auto result = std::from_chars(value.data(), value.data() + value.size(), number);
        // The number must fill the whole value: for "96dpi" parsing stops at the d and the line is
        // rejected. A rejected line also clears an earlier good one, since the last line counts.
        // from_chars accepts inf and nan, hence the finite check.
        if (result.ec != std::errc() || result.ptr != value.data() + value.size() || !std::isfinite(number) ||
            number <= 0)
            found.reset();
        else
            found = number;
    }
    return found;
}

std::optional<double> xftDpi()
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return std::nullopt;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    std::optional<double> dpi;
    if (!xcb_connection_has_error(connection))
        dpi = xftDpiFromResources(readResourceManager(connection));
    // xcb_connect returns an object even when it fails, and that object has to be released too.
    xcb_disconnect(connection);
    return dpi;
}

} // namespace x11
} // namespace platform
