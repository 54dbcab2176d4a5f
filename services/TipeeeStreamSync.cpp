#include "services/TipeeeStreamSync.h"

namespace {

TipeeeStreamSync* gTipeeeStreamSync = nullptr;
int gCreations = 0;

} // namespace

TipeeeStreamSync* TipeeeStreamSync::instance()
{
    if (!gTipeeeStreamSync) {
        gTipeeeStreamSync = new TipeeeStreamSync();
        ++gCreations;
    }
    return gTipeeeStreamSync;
}

int TipeeeStreamSync::CreationCount()
{
    return gCreations;
}
