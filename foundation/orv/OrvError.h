// The text of the calling thread's last system error.
#pragma once

#include <string>

// "<code>: <message>" for the current errno, for example
// "2: No such file or directory"; the empty text when errno is 0. errno is
// left as it was.
std::string OrvError_GetLastErrorText();
