// Synthetic firmware images for tests, in the layout the program expects of
// a keypad firmware file:
//   bytes 0..63      header: "TPFW", the model code (16 bytes, NUL-padded),
//                    the file size (32 bits, little-endian), zeros
//   bytes 64..n-14   body: filler, then the model's version signature and
//                    the version text with its NUL, then filler
//   last 13 bytes    trailer: "TPFE", the sum of the body's bytes (32 bits,
//                    little-endian), zeros
// The 15-key image carries "Firmware ", 3 padding bytes and the version
// text; the 6-key image "__APVER_" directly followed by the text. The body
// is the range the upload checksum covers.
#pragma once

#include "simkeypad/SimKeypad.h"

#include <QByteArray>

#include <string>

namespace simkeypad {

constexpr int kFirmwareHeaderLength = 64;
constexpr int kFirmwareTrailerLength = 13;

// An image of `size` bytes (at least the header, trailer, signature and
// text; an empty array otherwise). With correctChecksum false the trailer's
// sum is off by one.
QByteArray makeFirmwareImage(Model model, const std::string& version, int size = 4096, bool correctChecksum = true);

// The sum of the body's bytes (what the trailer holds when correct).
unsigned int firmwareBodySum(const QByteArray& image);

// The version text found after the last signature of the model, at most 31
// characters, empty when there is none.
std::string firmwareImageVersion(const QByteArray& image, Model model);

} // namespace simkeypad
