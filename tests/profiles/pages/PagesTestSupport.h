// Helpers of the profile page tests: a catalogue that knows the test actions,
// profile folders in a private temporary folder, and file access.
#pragma once

#include "support/TestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace pagestest {

// Action identifiers the test catalogue defines, with their state counts.
inline constexpr char kOneState[] = "com.korvain.tessalypad.test.one";
inline constexpr char kTwoStates[] = "com.korvain.tessalypad.test.two";
inline constexpr char kFolder[] = "com.korvain.tessalypad.profile.openchild";

using ::readFile;
using ::writeFile;

// Loads the test actions into the process-wide catalogue, once.
inline void ensureTestCatalogue()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    QTemporaryDir plugins;
    const std::string folder = plugins.path().toStdString() + "/test.tessalyPadPlugin";
    OrvFile_MakeDirectory(folder, true);
    writeFile(folder + "/manifest.json", std::string(R"({"Version": "1", "Name": "Test", "Actions": [
        {"UUID": ")") + kOneState + R"(", "Name": "One", "States": [{"Image": "one"}]},
        {"UUID": ")" + kTwoStates + R"(", "Name": "Two", "States": [{"Image": "on"}, {"Image": "off"}]},
        {"UUID": ")" + kFolder + R"(", "Name": "Folder", "States": [{"Image": "folder"}]}]})");
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(plugins.path().toStdString());
    ASSERT_EQ(KTXPluginManager::GetInstance()->GetActionStateCount(kTwoStates), 2u);
}

// A profile store in a private temporary folder: one top-level page folder
// "<top>.tyProfile" with its "Profiles" folder.
class ProfileTree
{
public:
    explicit ProfileTree(const std::string& topUUID = "TOP")
        : mTop(mDir.path().toStdString() + "/" + topUUID + ".tyProfile")
    {
        OrvFile_MakeDirectory(mTop + "/Profiles", true);
    }

    const std::string& top() const { return mTop; }
    std::string root() const { return mDir.path().toStdString(); }
    std::string subFolder() const { return mTop + "/Profiles"; }
    std::string sub(const std::string& uuid) const { return subFolder() + "/" + uuid + ".tyProfile"; }

    // Writes manifest as the "manifest.json" of folder, which is created.
    static void writePage(const std::string& folder, const std::string& manifest)
    {
        OrvFile_MakeDirectory(folder, true);
        writeFile(folder + "/manifest.json", manifest);
    }

private:
    QTemporaryDir mDir;
    std::string mTop;
};

// The manifest of a page named name whose "Actions" are actions (JSON text).
inline std::string manifest(const std::string& name, const std::string& actions)
{
    return R"({"Actions":)" + actions + R"(,"Name":")" + name + R"(","Version":"1.0"})";
}

// A folder key (JSON text) that opens the sub-profile uuid.
inline std::string folderKey(const std::string& uuid)
{
    return std::string(R"({"Name":"Folder","Settings":{"ProfileUUID":")") + uuid + R"("},"State":0,"UUID":")" +
           kFolder + R"("})";
}

// A key record of the given action without properties.
inline std::unique_ptr<KTXProfileActionSettings> record(const std::string& uuid, uint32_t stateCount)
{
    return KTXProfileActionSettings::Create(uuid, "Name of " + uuid, stateCount);
}

} // namespace pagestest
