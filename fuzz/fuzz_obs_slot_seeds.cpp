// Writes the seed corpus of fuzz_obs_slot: the golden records of the OBS
// channel tests (the plugin's answers 1 to 6 and 12, the program's
// requests, a notification from the wrong sender, unknown and wide command
// numbers), each a fresh slot image behind the mode byte.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds a payload in big-endian order. Each method appends to b and returns the object, so calls
// chain and the final .b takes the bytes.
struct Bytes
{
    std::string b;
    // Two bytes, high one first: 2 gives 00 02. Only the low 16 bits of n are kept.
    Bytes& count(int n)
    {
        b += char((n >> 8) & 0xff);
        b += char(n & 0xff);
        return *this;
    }
    Bytes& text(const std::string& ascii)
    {
        // The length counts bytes, not characters, at two per UTF-16 unit: "A" becomes 00 00 00 02
        // 00 41, and an empty text is four zero bytes.
        const uint32_t length = uint32_t(ascii.size() * 2);
        for (int shift = 24; shift >= 0; shift -= 8)
            b += char((length >> shift) & 0xff);
        for (char c : ascii) {
            // The zero high byte makes a correct UTF-16 unit for ASCII input only.
            b += '\0';
            b += c;
        }
        return *this;
    }
    Bytes& flag(bool value)
    {
        b += char(value ? 1 : 0);
        return *this;
    }
};

// Overwrites width bytes in place, lowest first, so the string must already reach at + width.
void putLE(std::string& to, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        to[at + size_t(i)] = char((value >> (8 * i)) & 0xff);
}

// Lays out one input: the mode byte, the 56-byte header, then the payload. Offset 8 holds the
// payload length. The first seed has 2 + 3 * 6 = 20 payload bytes, which makes a file of 1 + 56 +
// 20 = 77 bytes.
std::string record(int32_t recId, int32_t sender, uint64_t cmd, const std::string& payload)
{
    std::string image(56, '\0');
    putLE(image, 0, uint32_t(recId), 4);
    putLE(image, 8, payload.size(), 8);
    putLE(image, 16, uint32_t(sender), 4);
    putLE(image, 40, 1500, 8);
    putLE(image, 48, cmd, 8);
    // The mode byte has bit 0 set, so the fuzz target writes the current time at header offset 32,
    // which is left zero here.
    return std::string(1, '\1') + image + payload;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Some records are odd on purpose: 0x10000000C equals 12 in its low 32 bits, so it tells a
    // full-width comparison from a narrowed one, and count(65535) announces entries that do not
    // follow.
    const std::vector<std::string> seeds = {
        record(1, 0, 1, Bytes().count(2).text("A").text("B").text("B").b),
        record(1, 0, 2, Bytes().count(2).text("One").flag(false).text("Two").flag(true).b),
        record(1, 0, 3, Bytes().text("").count(1).text("One").text("Cam").text("v4l2_input").b),
        record(1, 0, 4, Bytes().text("no such collection").count(0).b),
        record(1, 0, 5, Bytes().count(0).text("A").text("Two").b),
        record(1, 0, 6, Bytes().count(0).text("1").text("A").text("Two").text("Mic").text("pulse").text("1").b),
        record(1, 0, 12, Bytes().count(1).text("obs_started").b),
        record(1, 0, 12, Bytes().count(1).text("update").b),
        record(
            1, 0, 12,
            Bytes().count(7).text("syncSourceState").text("0").text("A").text("S").text("Cam").text("id").text("x").b),
        record(1, 1, 12, Bytes().count(1).text("obs_terminated").b),
        record(1, 0, 7, ""),
        record(1, 0, 0x10000000CULL, Bytes().count(1).text("obs_started").b),
        record(1, 0, 1, Bytes().count(65535).b),
        record(0, 1, 6, Bytes().flag(true).text("A").text("S").text("Src").text("id").b),
        record(2, 1, 0, ""),
    };
    int n = 0;
    for (const std::string& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
        FILE* file = fopen(path.c_str(), "wb");
        // The first file that cannot be opened ends the run; seeds already written stay.
        if (!file)
            return 1;
        fwrite(seed.data(), 1, seed.size(), file);
        fclose(file);
    }
    return 0;
}
