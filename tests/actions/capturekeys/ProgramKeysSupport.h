// The fixture of the streaming-program key tests: a simulated 15-key keypad
// opened by the device manager, its grid model from the process-wide model
// manager (so that the keys find their model when their program reports),
// key events routed the way the program routes them, and pages written into
// a private store. Shared by the capture-application and XSplit key suites.
#pragma once

#include "ActionsTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"

#include <QImage>

#include <memory>
#include <string>

namespace programkeys {

inline const std::string kSerial = "TPK000000052";
inline const std::string kDevice = "@(1)[4617/1/" + kSerial + "]";

// "column,row" of a key in a page's "Actions".
std::string cell(int column, int row);

class ProgramKeysTest : public actionstest::KeypadsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the page (the JSON of its "Actions") as "P", loads the store and
    // shows it (forced), waiting until all 15 keys reached the keypad.
    void showPage(const std::string& actions);
    KTXAction* actionAt(int column, int row) const;
    template <typename Action> Action* at(int column, int row) const
    {
        return dynamic_cast<Action*>(actionAt(column, row));
    }
    int stateAt(int column, int row) const;
    // Waits until the key's action is in that state.
    bool waitForState(int column, int row, int state);
    // The key's "State" in the page's manifest on disk.
    int savedStateAt(int column, int row) const;
    // Presses and releases the key on the keypad.
    void tap(int column, int row);
    // Whether the keypad shows the mark picture (by resource name: "alert_symbol",
    // "ok_2_green_symbol") over the key.
    bool showsMark(int column, int row, const char* mark) const;
    bool waitForMark(int column, int row, const char* mark);
    // Waits until no key has an upload queued.
    bool waitIdle();
    // Lets queued signals and uploads run for a moment (for what must not
    // happen).
    static void settle();

    simkeypad::SimKeypad* pad = nullptr;
    std::unique_ptr<actionstest::Store> store;
    KTXActionsGridViewModel* model = nullptr;
};

} // namespace programkeys
