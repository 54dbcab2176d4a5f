// A simulated 15-key keypad whose pages are shown by the process-wide
// multi-device manager (so that keys find their grid model), with the
// action tests' catalogue and page store, and what a key shows: the success
// and alert marks. Used by the service key suites.
#pragma once

#include "ActionsTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"

#include <memory>
#include <string>

namespace servicekeystest {

class ServiceKeypadTest : public actionstest::KeypadsTest
{
protected:
    static const std::string kDevice;

    void SetUp() override;
    void TearDown() override;

    // Writes the page (the JSON of "Actions") as "<uuid>" on the keypad.
    void addPage(const std::string& uuid, const std::string& actions);
    // Loads the pages, shows one and waits until all 15 keys arrived.
    ::testing::AssertionResult show(const std::string& uuid);
    // Presses and releases a key on the keypad and waits until the model
    // ran the press.
    ::testing::AssertionResult tap(int column, int row);
    KTXAction* actionAt(int column, int row) const;

    // The key shows the success mark (its green disc) or the alert mark (the
    // white stem of the exclamation mark) now.
    bool showsSuccess(int column, int row) const;
    bool showsAlert(int column, int row) const;
    // Waits for the mark.
    bool waitForSuccess(int column, int row);
    bool waitForAlert(int column, int row);
    // Waits a moment and tells whether a mark came up on the key.
    bool anyMarkWithin(int column, int row, int ms);
    // Lets queued work run for ms milliseconds.
    static void settle(int ms = 200);

    simkeypad::SimKeypad* pad = nullptr;
    KTXActionsGridViewModel* model = nullptr;
    std::unique_ptr<actionstest::Store> store;
};

} // namespace servicekeystest
