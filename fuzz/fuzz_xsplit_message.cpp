// Fuzzes the XSplit client's handling of one message from the plugin: the
// input goes to XSplit::HandleResponse as it is (the reader hands on only
// whole messages, but the client must not read past the length either way)
// and once more with a NUL after it. Every value handed to the callbacks
// must keep the promises of the answer reading: listed scenes have names and
// rising indices, listed sources a name and an id, listed outputs and
// linked ids are not empty, and linked ids come only with a source.
#include "FuzzSupport.h"
#include "bridges/xsplit/XSplit.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace fuzzsupport;

namespace {

void checkSources(const XSplitSources& sources)
{
    for (const XSplitSource& source : sources)
        if (source.name.empty() || source.id.empty())
            fail("a listed source without a name or an id");
}

void checkTexts(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (text.empty())
            fail("an empty entry in a list of names or ids");
}

XSplitCallbackTable checkingTable()
{
    XSplitCallbackTable table;
    table.scenesEnumeration = [](XSplit*, const XSplitScenes& scenes, void*) {
        for (size_t i = 0; i < scenes.size(); ++i) {
            if (scenes[i].name.empty())
                fail("a listed scene without a name");
            if (i > 0 && scenes[i].index <= scenes[i - 1].index)
                fail("scene indices that do not rise");
        }
    };
    table.sourcesEnumeration = [](XSplit*, const XSplitSources& sources, void*) { checkSources(sources); };
    table.mediaSourcesEnumeration = [](XSplit*, const XSplitSources& sources, void*) { checkSources(sources); };
    table.linkedSourcesEnumeration = [](XSplit*, const std::string& source, const std::vector<std::string>& ids,
                                        void*) {
        if (source.empty() && !ids.empty())
            fail("linked ids without a source");
        checkTexts(ids);
    };
    table.outputsEnumeration = [](XSplit*, const std::vector<std::string>& names, void*) { checkTexts(names); };
    return table;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static XSplit* client = [] {
        auto* created = new XSplit();
        const XSplitCallbackTable table = checkingTable();
        created->SetCallbackTable(&table);
        return created;
    }();
    // An exact-size copy, so that a read past the length is caught.
    std::vector<uint8_t> exact(data, data + size);
    client->HandleResponse(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()));
    exact.push_back(0);
    client->HandleResponse(exact.data(), uint32_t(exact.size()));
    if (client->IsRunning())
        fail("running without a connection");
    return 0;
}
