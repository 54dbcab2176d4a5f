// Synthetic keypad firmware images, in the layout the program expects of a
// keypad firmware file:
//   bytes 0..63      header: "TPFW", the model code (16 bytes, NUL-padded),
//                    the file size (32 bits, little-endian), zeros
//   bytes 64..n-14   body: filler, then the model's version signature and
//                    the version text with its NUL, then filler
//   last 13 bytes    trailer: "TPFE", the sum of the body's bytes (32 bits,
//                    little-endian), zeros
// The 15-key image ("63TQB5507") carries "Firmware ", 3 padding bytes and
// the version text; the 6-key image ("63TQM5507") "__APVER_" directly
// followed by the text. The body is the range the upload checksum covers.
//
// The build makes the program's built-in images with it (tp_firmwareimage),
// and the simulated keypad of the tests reads and checks images with it.
#pragma once

#include <QByteArray>

#include <string>

namespace firmwareimage {

constexpr int kHeaderLength = 64;
constexpr int kTrailerLength = 13;

// The signature before a model's version text and the padding bytes
// between the two; false for a model code without images.
bool versionSignature(const std::string& modelCode, std::string& signature, int& padding);

// An image of `size` bytes for the model; an empty array for an unknown
// model, or when the size cannot hold the header, trailer, signature and
// text. With correctChecksum false the trailer's sum is off by one.
QByteArray makeImage(const std::string& modelCode, const std::string& version, int size = 4096,
                     bool correctChecksum = true);

// The sum of the body's bytes (what the trailer holds when correct).
unsigned int bodySum(const QByteArray& image);

// The version text found after the last signature of the model, at most 31
// characters, empty when there is none.
std::string imageVersion(const QByteArray& image, const std::string& modelCode);

} // namespace firmwareimage
