#include "device/hid/IDHidApiLock.h"

std::mutex& IDHidApiMutex()
{
    // Never destroyed, so that a call made during process exit still finds it.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
