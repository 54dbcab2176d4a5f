#include "services/KTXServiceClientIds.h"

#include "KTXServiceClientValues.h"

#if !defined(TP_TWITTER_CLIENT_ID) || !defined(TP_YOUTUBE_CLIENT_ID) || !defined(TP_STREAMLABS_CLIENT_ID) ||           \
    !defined(TP_TWITCH_CLIENT_ID) || !defined(TP_TIPEEESTREAM_CLIENT_ID)
#error "The services' client ids come from the build configuration (services/CMakeLists.txt)"
#endif

namespace KTXServiceClientIds {

const char* Twitter()
{
    return TP_TWITTER_CLIENT_ID;
}

const char* YouTube()
{
    return TP_YOUTUBE_CLIENT_ID;
}

const char* Streamlabs()
{
    return TP_STREAMLABS_CLIENT_ID;
}

const char* Twitch()
{
    return TP_TWITCH_CLIENT_ID;
}

const char* TipeeeStream()
{
    return TP_TIPEEESTREAM_CLIENT_ID;
}

} // namespace KTXServiceClientIds
