// The callback record that the bridge hands to the capture application's
// interface library in "KRDAPILite_Initialize": 576 bytes, eight function
// pointers first, zeros after them. Each callback gets its value first and
// the context pointer given to "KRDAPILite_Initialize" last. The record lives
// only for that call; the library keeps what it needs of it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*KRDAPILiteNotifyCallback)(void* context);
typedef void (*KRDAPILiteValueCallback)(uint32_t value, void* context);
typedef void (*KRDAPILiteFlagCallback)(bool value, void* context);

struct KRDAPILiteCallbacks
{
    KRDAPILiteNotifyCallback softwareStarted = nullptr;
    KRDAPILiteNotifyCallback softwareClosed = nullptr;
    KRDAPILiteValueCallback capabilities = nullptr; // capability bits
    KRDAPILiteValueCallback scene = nullptr;        // current scene index
    KRDAPILiteFlagCallback recording = nullptr;     // recording started
    KRDAPILiteFlagCallback streaming = nullptr;     // streaming started
    KRDAPILiteFlagCallback commentary = nullptr;    // commentary active
    KRDAPILiteValueCallback numScenes = nullptr;    // number of scenes
    uint8_t reserved[576 - 8 * 8] = {};
};

static_assert(sizeof(void*) == 8, "the callback record has 8-byte slots");
static_assert(sizeof(KRDAPILiteCallbacks) == 576, "the callback record is 576 bytes");
static_assert(offsetof(KRDAPILiteCallbacks, numScenes) == 56, "the callbacks fill the first eight slots");

// Capability bits of "KRDAPILite_GetCapabilities" and the capabilities callback.
enum : uint32_t
{
    kKRDCapabilityToggleRecording = 0x2,
    kKRDCapabilityToggleStreaming = 0x10,
};
