// Helpers of the legacy import tests: a private folder per test, a small
// catalogue that gives some of the converted kinds names and state counts,
// and readers of what a conversion wrote.
#pragma once

#include "LegacyFixtures.h"
#include "profiles/KTXProfile.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>

namespace legacytest {

inline constexpr char kOpenChild[] = "com.korvain.tessalypad.profile.openchild";
inline constexpr char kBackToParent[] = "com.korvain.tessalypad.profile.backtoparent";
inline constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";
inline constexpr char kHotkeySwitch[] = "com.korvain.tessalypad.system.hotkeyswitch";

nlohmann::json readJson(const std::string& path);
// The "Actions" of the manifest in folder.
nlohmann::json actionsOf(const std::string& folder);
// Every entry below folder by relative path ("a", "a/b"), hidden ones too.
std::set<std::string> entriesBelow(const std::string& folder);

class LegacyTest : public ::testing::Test
{
protected:
    // Loads the test catalogue into the process-wide one (once).
    LegacyTest();

    std::string path(const std::string& name) const { return mDir.path().toStdString() + "/" + name; }
    // An empty folder for conversions; created by the fixture.
    std::string destination() const { return path("out"); }
    // Converts a key model named name into the destination.
    std::unique_ptr<KTXProfile> convert(const QVariantMap& model, const std::string& name = "Legacy") const;

    QTemporaryDir mDir;
};

} // namespace legacytest
