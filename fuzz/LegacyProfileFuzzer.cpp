// Fuzzes the import of a legacy ".iic" file: the bounded reader and, for
// files it accepts, the conversion into a profile folder. A converted folder
// must lie in the conversion folder and read back as a profile; nothing may
// appear beside it.
#include "FuzzSupport.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "profiles/KTXProfileParser.h"

#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Key images are pixmaps: they need the application object.
    initWithApplication("fuzz_legacy_profile");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = rootPath("input.iic");
    writeInput(input, data, size);
    const std::string out = rootPath("out");
    mkdir(out.c_str(), 0700);

    KTXLegacyProfile record = KTXProfileLegacyParser::ReadLegacyProfileFile(input);
    const std::unique_ptr<KTXProfile> page = KTXProfileLegacyParser::ConvertToProfile(record, out);
    if (page) {
        if (page->Folder != out + "/" + page->UUID + ".tyProfile")
            fail("the converted profile lies outside the conversion folder");
        if (namesIn(out) != std::set<std::string>{page->UUID + ".tyProfile"})
            fail("the conversion wrote beside its profile folder");
        if (!KTXProfileParser::LoadProfileFolder(page->Folder, false))
            fail("the converted profile does not read back");
    } else if (!namesIn(out).empty()) {
        fail("a failed conversion left files behind");
    }
    if (namesIn(root()) != std::set<std::string>{"input.iic", "out"})
        fail("written outside the conversion folder");
    removeTree(out);
    return 0;
}
