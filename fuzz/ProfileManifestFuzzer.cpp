// Fuzzes the profile manifest reader. The input is the manifest of a
// top-level page and of two pages in its "Profiles" folder: one whose UUID
// folder keys may name, and one that bears the top-level page's own UUID, so
// that links lead back into the tree. A page that reads is written again and
// must read back to the same manifest text.
#include "FuzzSupport.h"
#include "profiles/KTXProfileParser.h"

#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

constexpr char kTopUUID[] = "1A2B3C4D-0000-4000-8000-000000000001";
constexpr char kSubUUID[] = "1A2B3C4D-0000-4000-8000-000000000002";

std::string topFolder()
{
    return fuzzsupport::rootPath(std::string(kTopUUID) + ".tyProfile");
}

std::string subFolder(const char* uuid)
{
    return topFolder() + "/Profiles/" + uuid + ".tyProfile";
}

void writeManifest(const std::string& folder, const uint8_t* data, size_t size)
{
    fuzzsupport::writeInput(folder + "/manifest.json", data, size);
}

} // namespace

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init();
    for (const std::string& folder : {topFolder(), topFolder() + "/Profiles", subFolder(kTopUUID), subFolder(kSubUUID)})
        mkdir(folder.c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const std::string& folder : {topFolder(), subFolder(kTopUUID), subFolder(kSubUUID)})
        writeManifest(folder, data, size);

    const std::unique_ptr<KTXProfile> page = KTXProfileParser::LoadProfileFolder(topFolder(), false);
    if (page) {
        const std::string written = KTXProfileParser::ManifestText(*page);
        if (!page->Save())
            fail("a page that was read cannot be saved");
        const std::unique_ptr<KTXProfile> again = KTXProfileParser::LoadProfileFolder(topFolder(), false);
        if (!again)
            fail("a saved page does not read back");
        if (KTXProfileParser::ManifestText(*again) != written)
            fail("a saved page reads back to another manifest");
    }
    if (namesIn(topFolder()) != std::set<std::string>{"manifest.json", "Profiles"} ||
        namesIn(topFolder() + "/Profiles") !=
            std::set<std::string>{std::string(kTopUUID) + ".tyProfile", std::string(kSubUUID) + ".tyProfile"})
        fail("the reader changed the folder tree");
    return 0;
}
