// The result callback of one device request: called at most once, on the
// GUI thread, with a QVariant (a bool for commands, a text for serial number
// and firmware version, -1 for an upload to a key without image slot, an
// invalid QVariant when nothing was done). Progress callbacks of the same
// type receive a QPair<int, int> (value, maximum).
#pragma once

#include <QVariant>

#include <functional>

using KTXCommCallback = std::function<void(QVariant)>;
