// GUIDs of the platform library: random (version 4) identifiers and their
// text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36 characters, no braces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 16 bytes of a GUID, in the order of its text form.
struct OrvGuid
{
    uint8_t bytes[16];

    bool operator==(const OrvGuid& other) const;
    bool operator!=(const OrvGuid& other) const { return !(*this == other); }
    bool IsNil() const;
};

enum
{
    kOrvGuidTextLength = 36,
    kOrvGuidBufferSize = kOrvGuidTextLength + 1,

    // Results of OrvGuid_ToBuffer.
    kOrvGuidOk = 0,
    kOrvGuidNullBuffer = -1,
    kOrvGuidBufferTooSmall = -2,
};

// Makes a new random GUID. When the system's random source fails the GUID
// is the nil GUID and the result false (logged); a success is never nil.
bool OrvGuid_Create(OrvGuid& guid);

// A new GUID as 36 upper-case characters with hyphens; the empty text when
// no GUID could be made.
std::string OrvGuid_CreateString();

// The GUID as 36 lower-case characters with hyphens.
std::string OrvGuid_ToString(const OrvGuid& guid);

// Writes the lower-case text of the GUID, terminated, into the buffer of
// size bytes (37 needed). A smaller buffer receives the text cut and
// terminated and gives kOrvGuidBufferTooSmall; a null buffer gives
// kOrvGuidNullBuffer; kOrvGuidOk otherwise.
int OrvGuid_ToBuffer(const OrvGuid& guid, char* buffer, size_t size);

// Parses the 36-character text form (hexadecimal digits of either case,
// hyphens after the 8th, 12th, 16th and 20th digit, nothing else: no braces,
// no blanks). False for a null text or any other text, leaving guid as it
// was; true with the GUID stored otherwise.
bool OrvGuid_FromString(const char* text, OrvGuid& guid);
