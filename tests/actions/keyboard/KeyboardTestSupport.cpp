/*
 * Puts a recorder in place of the process's key sender and builds the actions and key records the
 * keyboard tests work with. Actions made here send through the recorder, which logs each call and
 * keeps a list of what is still down. Tests compare both with records built by the shorthand
 * functions. A recorder has to exist before the first key is sent and outlive the last.
 */
#include "KeyboardTestSupport.h"

#include "ActionsTestSupport.h"

#include "actions/KTXActionCreator.h"
#include "platform/KeySenderTesting.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QElapsedTimer>

#include <algorithm>
#include <ostream>

namespace keyboardtest {

RecordingSender::RecordingSender()
{
    platform::setKeySenderForTesting(this);
}

RecordingSender::~RecordingSender()
{
    platform::setKeySenderForTesting(nullptr);
}

bool RecordingSender::send(const std::vector<platform::KeyInput>& records, bool repeat, QString*)
{
    if (onSend)
        onSend();
    // One clock for all recorders in the process, started by the first send.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    calls.push_back({records, repeat, clock.elapsed()});
    // A repeat sends press records again, so booking it would leave extra entries that no release
    // removes.
    if (repeat)
        return true;
    for (platform::KeyInput record : records) {
        const bool up = record.flags & platform::KeyInput::kKeyUp;
        // With the key-up flag cleared, a release equals its press. Two presses make two entries
        // and each release removes one; a release without a press is ignored.
        record.flags &= ~platform::KeyInput::kKeyUp;
        auto found = std::find(held.begin(), held.end(), record);
        if (up && found != held.end())
            held.erase(found);
        else if (!up)
            held.push_back(record);
    }
    return true;
}

int RecordingSender::countCalls(bool repeat) const
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [repeat](const Call& call) { return call.repeat == repeat; }));
}

void ensureCatalogue()
{
    actionstest::ensureCatalogue();
}

std::unique_ptr<KTXAction> makeAction(const std::string& suffix, const std::string& settings)
{
    ensureCatalogue();
    const std::string uuid = "com.korvain.tessalypad." + suffix;
    // An identifier that gives no action returns null, and the settings are then not parsed.
    std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(uuid, "test"));
    if (action)
        action->setSettings(nlohmann::json::parse(settings));
    return action;
}

platform::KeyInput vk(int code, uint32_t flags)
{
    platform::KeyInput input;
    input.virtualKey = static_cast<uint16_t>(code);
    input.flags = flags;
    return input;
}

platform::KeyInput scan(uint32_t code, uint32_t flags)
{
    platform::KeyInput input;
    input.scanCode = code;
    input.flags = platform::KeyInput::kScanCode | flags;
    return input;
}

// The code point travels in the scan code field; only the flag tells it from a scan code.
platform::KeyInput uni(uint32_t codePoint, uint32_t flags)
{
    platform::KeyInput input;
    input.scanCode = codePoint;
    input.flags = platform::KeyInput::kUnicode | flags;
    return input;
}

} // namespace keyboardtest

namespace platform {
void PrintTo(const KeyInput& input, std::ostream* out)
{
    *out << "{vk 0x" << std::hex << input.virtualKey << ", scan 0x" << input.scanCode << ", flags " << std::dec
         << input.flags << "}";
}
} // namespace platform
