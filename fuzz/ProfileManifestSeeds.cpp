// Writes the seed corpus of fuzz_profile_manifest into the folder named by
// its argument: the manifests that converting the legacy import tests'
// sample writes (a page with images, titles and a folder key, and its
// sub-profile with a back key), and manifests whose folder keys name the
// pages the fuzz target lays out, with the key names and members that the
// reader treats specially.
#include "foundation/DebugLog.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "tests/profiles/legacy/LegacyFixtures.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace legacytest;

namespace {

// The UUIDs of the pages that fuzz_profile_manifest lays out.
constexpr char kTopUUID[] = "1A2B3C4D-0000-4000-8000-000000000001";
constexpr char kSubUUID[] = "1A2B3C4D-0000-4000-8000-000000000002";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string folderKey(const std::string& link)
{
    return R"({"Name":"Folder","Settings":{"ProfileUUID":")" + link +
           R"("},"State":0,"States":[{"Image":"","Title":"","TitleAlignment":""}],)"
           R"("UUID":"com.korvain.tessalypad.profile.openchild"})";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the legacy sample holds pixmaps
    dbgcommand("null");
    const std::string out = argv[1];
    int failures = 0;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream file(out + "/" + name, std::ios::binary | std::ios::trunc);
        file << text;
        if (text.empty() || !file) {
            fprintf(stderr, "cannot write the seed %s\n", name.c_str());
            ++failures;
        }
    };

    QTemporaryDir work;
    KTXLegacyProfile record = KTXProfileLegacyParser::ReadLegacyDefaultProfile(sampleContent());
    const std::unique_ptr<KTXProfile> page =
        KTXProfileLegacyParser::ConvertToProfile(record, work.path().toStdString());
    if (!page || page->GetSubProfiles().empty()) {
        fprintf(stderr, "cannot convert the legacy sample\n");
        return 1;
    }
    write("converted-page.json", readFile(page->Folder + "/manifest.json"));
    write("converted-sub-profile.json", readFile(page->GetSubProfiles()[0]->Folder + "/manifest.json"));

    const std::string key = R"({"Name":"Hotkey","Settings":{"Hotkeys":[{"QTKeyCode":65}]},"State":1,)"
                            R"("States":[{"Image":"state0.png","Title":"T","TitleAlignment":"top"}],)"
                            R"("UUID":"com.korvain.tessalypad.system.hotkey"})";
    write("links.json",
          R"({"Actions":{"0,0":)" + folderKey(kSubUUID) + R"(,"1,0":)" + folderKey(kTopUUID) + R"(,"2,0":)" +
              folderKey(kSubUUID) +
              R"(},"AppIdentifier":"*",)"
              R"("DeviceSynthUUID":"S","DeviceUUID":"@(1)[4617/1/AAAA]","Name":"Links","Version":"1.0"})");
    write("key-names.json", R"({"Actions":{" 2,1":)" + key + R"(,"+2,1":)" + key + R"(,"2,1,0":)" + key +
                                R"(,"-1,0":)" + key + R"(,"4,2":)" + key + R"(},"Name":"Keys","Version":"1.0"})");
    write("wrong-types.json", R"({"Actions":[1,2],"AppIdentifier":7,"Name":null,"Version":1.5})");
    write("bad-key.json", R"({"Actions":{"5,0":)" + key + R"(},"Name":"Bad"})");
    return failures == 0 ? 0 : 1;
}
