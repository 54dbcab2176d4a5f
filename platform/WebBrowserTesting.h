// Test seams of platform/WebBrowser.h: stand-ins for the desktop's opener,
// so that tests follow the addresses the program opens instead of starting
// a real browser. The program never includes this header.
#pragma once

#include "platform/WebBrowser.h"

namespace platform {

// From now on every address goes to opener instead of the desktop's opener;
// what it hands to its done is reported as the desktop's opener would
// report it. An empty function puts the desktop's opener back.
void setWebBrowserOpenerForTesting(std::function<void(const QUrl& url, WebBrowserDone done)> opener);

// From now on every address openAddress gets goes to opener instead of the
// desktop's opener, and its answer is openAddress's. An empty function puts
// the desktop's opener back. Returns the one it replaces, so that nested
// stand-ins can put it back.
using AddressOpener = std::function<bool(const QUrl& url)>;
AddressOpener setAddressOpenerForTesting(AddressOpener opener);

} // namespace platform
