// Helpers of the keyboard tests: a key sender that records what it is
// given in place of the X11 one, and actions made from the built-in
// catalogue with given settings.
#pragma once

#include "actions/KTXAction.h"
#include "platform/KeySender.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keyboardtest {

// Records every send; holds keys the way the X11 sender counts them, so a
// test can see what is still down.
class RecordingSender : public platform::KeySender
{
public:
    struct Call
    {
        std::vector<platform::KeyInput> records;
        bool repeat;
        qint64 atMs; // monotonic
    };

    RecordingSender();           // installs itself as the process's sender
    ~RecordingSender() override; // and puts the X11 one back

    bool available() override { return isAvailable; }
    bool send(const std::vector<platform::KeyInput>& records, bool repeat, QString* error) override;
    void releaseAll() override { held.clear(); }
    void close() override { held.clear(); }
    platform::KeyRepeatTimings repeatTimings() override { return timings; }

    // The calls with the given repeat flag.
    int countCalls(bool repeat) const;

    bool isAvailable = true;
    platform::KeyRepeatTimings timings{500, 100};
    std::vector<Call> calls;
    // Pressed and not yet released, by record (key-up flag cleared).
    std::vector<platform::KeyInput> held;
    // Called at every send, before it is recorded.
    std::function<void()> onSend;
};

// Loads the built-in catalogue (resources/Plugins) once, with the action
// tests' private data and settings folders (tests/actions/ActionsTestSupport).
void ensureCatalogue();

// A new action of the identifier ("com.korvain.tessalypad." + suffix) with
// the settings (JSON text).
std::unique_ptr<KTXAction> makeAction(const std::string& suffix, const std::string& settings);

// Shorthand records.
platform::KeyInput vk(int code, uint32_t flags = 0);
platform::KeyInput scan(uint32_t code, uint32_t flags = 0);
platform::KeyInput uni(uint32_t codePoint, uint32_t flags = 0);

} // namespace keyboardtest

// Readable records in failure messages.
namespace platform {
void PrintTo(const KeyInput& input, std::ostream* out);
}
