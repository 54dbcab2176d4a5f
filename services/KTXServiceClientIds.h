// The OAuth client ids of the streaming services (Twitter: the consumer
// key). They come from the build configuration (the CMake cache values
// TP_<SERVICE>_CLIENT_ID, placeholders unless the build sets them) and name
// the keys of each account's credentials ("token.<client id>", ...). They
// are never written to the log.
#pragma once

namespace KTXServiceClientIds {

const char* Twitter();
const char* YouTube();
const char* Streamlabs();
const char* Twitch();
const char* TipeeeStream();

} // namespace KTXServiceClientIds
