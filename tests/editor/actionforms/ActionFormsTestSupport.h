// Helpers of the action form tests: picks through a drop-down list's popup
// menu (clicked as the user does), the saved record of a key of any page
// and the bytes of a page's manifest, and the gallery of the forms.
#pragma once

#include "FormsTestSupport.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <string>

class KTXComboBox;

namespace actionformstest {

inline constexpr char kOtherDevice[] = "@(1)[4617/1/TPK000000099]";

// Pops the list's menu up and clicks the entry at the position; false when
// the menu did not show or has no such entry.
bool pickFromPopup(KTXComboBox* list, int position);
// The texts of the menu's entries ("-" for a separator) and the checked
// entry's position (-1 when none), as the user sees them.
QStringList menuEntries(KTXComboBox* list);
int checkedEntry(KTXComboBox* list);

// The manifest of a top-level page (or of the sub-page of top) as bytes.
std::string manifestBytes(const actionstest::Store& store, const std::string& uuid, const std::string& top = "");
// The "Settings" of the key in the saved manifest of the page; null when
// absent.
nlohmann::json savedSettings(const actionstest::Store& store, const std::string& uuid, int column, int row,
                             const std::string& top = "");

} // namespace actionformstest
