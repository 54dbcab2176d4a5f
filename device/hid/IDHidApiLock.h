// hidapi keeps process-wide state (its initialisation, the device list it
// builds while enumerating, the global error text) without any lock of its
// own. Every call that touches that state (hid_init, hid_exit, hid_enumerate,
// hid_free_enumeration, hid_open, hid_open_path and hid_error(NULL)) is made
// while holding this one mutex, whichever thread makes it. hid_close is made
// under it too, so that the input descriptor of a handle being opened
// (IDHidInput.h) is never mistaken for one being closed. A handle's own
// calls (reads, writes, feature reports, hid_close) all come from the one
// thread that uses it: no read can be waiting while it is closed.
#pragma once

#include <mutex>

std::mutex& IDHidApiMutex();
