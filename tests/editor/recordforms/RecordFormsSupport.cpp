/*
 * Builds a JSON page of key records for the form tests and copies what an open form shows into a
 * plain Shown value, with the entries read from the list's menu.
 */
#include "RecordFormsSupport.h"

#include "ActionFormsTestSupport.h"

#include "gui/KTXComboBox.h"

#include <QLabel>

namespace recordforms {

std::string captureKey(const std::string& kind, int actionIdx)
{
    // The kind goes in twice, as the tail of the identifier and as an argument of its own;
    // captureKey("scene", 1) ends in "rekordovue.scene" and has the settings {"actionIdx":1}.
    return actionstest::key(kCapture + kind, kind, R"({"actionIdx":)" + std::to_string(actionIdx) + "}");
}

std::string everyKind()
{
    const std::pair<const char*, std::string> keys[] = {
        {"0,0", captureKey("scene", 1)},
        {"1,0", captureKey("record", 0)},
        {"2,0", captureKey("stream", 0)},
        {"3,0", captureKey("livecommentary", 0)},
        {"4,0", captureKey("screenshot", 0)},
        {"0,1", captureKey("backsnaprecord", 3)},
        {"1,1", actionstest::key(kObsRecord, "obsrec")},
        {"2,1", actionstest::key(kObsStream, "obsstream")},
        {"3,1", actionstest::key(kSlobsRecord, "slobsrec")},
        {"4,1", actionstest::key(kSlobsStream, "slobsstream")},
        {"0,2", captureKey("scene", 5)},
        {"1,2", captureKey("scene", -1)},
        {"2,2", captureKey("backsnaprecord", 9)},
    };
    std::string page = "{";
    // A size above 1 means that an entry already follows the brace, so the first entry gets no
    // comma before it.
    for (const auto& entry : keys)
        page += std::string(page.size() > 1 ? "," : "") + "\"" + entry.first + "\":" + entry.second;
    return page + "}";
}

Shown shownBy(const Form8* form)
{
    Shown shown;
    const Form8Ui& ui = form->ui();
    // isHidden() looks at the widget's own flag, so the result holds even where the parent window
    // is not shown.
    shown.listShown = !ui.cb_entries->isHidden() && !ui.lb_text1->isHidden();
    shown.caption = ui.lb_text1->text();
    shown.current = ui.cb_entries->text();
    shown.currentIndex = ui.cb_entries->currentIndex();
    shown.enabled = ui.cb_entries->isEnabled();
    shown.entries = listEntries(form);
    shown.warningShown = !ui.lb_LaunchInactivityWarning->isHidden();
    shown.warning = ui.lb_LaunchInactivityWarning->text();
    return shown;
}

QStringList listEntries(const Form8* form)
{
    return actionformstest::menuEntries(form->ui().cb_entries);
}

} // namespace recordforms
