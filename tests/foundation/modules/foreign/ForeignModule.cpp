// Libraries that lie where a module of the program belongs but must never be
// called: with TP_FOREIGN_IDENTITY, a module of another build (an identity
// of its own); without it, a library of someone else's (no identity at all).
// Each has the entry points of both modules, and each entry point ends the
// process at once with 86, so that a call shows.
#include <cstdlib>

#define TP_FOREIGN_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef TP_FOREIGN_IDENTITY
TP_FOREIGN_EXPORT const char* tessalypad_module_identity()
{
    return TP_FOREIGN_IDENTITY;
}
#endif

TP_FOREIGN_EXPORT void* tessalypad_make_sound_output(const void*)
{
    std::_Exit(86);
}

TP_FOREIGN_EXPORT void* tessalypad_make_sound_effect(const void*)
{
    std::_Exit(86);
}

TP_FOREIGN_EXPORT void* tessalypad_make_web_page(const void*)
{
    std::_Exit(86);
}
