// Pictures of the XSplit form for review (the gallery folder of the build):
// the scene, source, output and microphone keys while XSplit is closed and
// while it runs with its lists filled.
#include "XSplitFormsSupport.h"

#include "gui/KTXComboBox.h"

#include <QCheckBox>
#include <QLabel>

using namespace xsplitforms;

namespace {

// Adds nothing to the fixture but a suite name of its own, so the pictures can be run or left out
// with a test filter.
class XSplitFormGalleryTest : public XSplitFormsTest
{
};

TEST_F(XSplitFormGalleryTest, ClosedAndRunning)
{
    const struct
    {
        const char* kind;
        const char* settings;
    } kinds[] = {
        {"scene", R"({"sceneName":"Intro","sceneIndex":1})"},
        {"source", R"({"sceneName":"Game","sceneIndex":2,"sourceName":"Webcam","sourceID":"{cam}",)"
                   R"("toggleLinkedSources":true})"},
        {"output", R"({"outputName":"Twitch"})"},
        {"microphone", R"({"pushToTalk":true})"},
    };
    // Puts the kinds side by side in row 0, so the page reads {"0,0":...,"1,0":...} and the index
    // into the table is also the column.
    std::string page = "{";
    for (size_t column = 0; column < std::size(kinds); ++column)
        page += (column ? ",\"" : "\"") + std::to_string(column) + ",0\":" +
                actionstest::key(kPrefix + std::string(kinds[column].kind), kinds[column].kind, kinds[column].settings);
    showPage(page + "}");

    // The closed pass has to come first: XSplit is started at the top of the second pass and then
    // stays up for all four kinds.
    for (bool running : {false, true}) {
        if (running)
            startXSplit({R"(reply enumerateScenes {"scenes":["Main","Intro","Game"]})",
                         R"(reply enumerateSources {"sources":[{"name":"Webcam","id":"{cam}"},)"
                         R"({"name":"Overlay","id":"{ovl}"}]})",
                         R"(reply enumerateOutputs {"outputs":["Local Recording","Twitch","YouTube"]})"});
        for (size_t column = 0; column < std::size(kinds); ++column) {
            SCOPED_TRACE(std::string(kinds[column].kind) + (running ? " running" : " closed"));
            freshCaches();
            auto* form = qobject_cast<FormXSplit*>(open(int(column), 0));
            ASSERT_NE(form, nullptr);
            const FormXSplitUi& ui = form->ui();
            if (running) {
                ASSERT_TRUE(
                    waitFor([&] { return !ui.labelWarning->isVisibleTo(form) && ui.checkBoxOption->isEnabled(); }));
                // The microphone has no list to wait for. For the others the last visible list is
                // the one to watch; while closed it holds a single entry, so more than one means
                // the answer has come. The outputs reach 2, as "Local Recording" is not offered.
                if (std::string(kinds[column].kind) != "microphone") {
                    ASSERT_TRUE(waitFor([&] {
                        KTXComboBox* last = ui.comboBoxSource->isVisibleTo(form) ? ui.comboBoxSource : ui.comboBoxScene;
                        return last->isEnabled() && last->count() > 1;
                    }));
                }
            }
            const QImage picture = form->grab().toImage();
            // The grabbed picture is measured in device pixels: at a ratio of 2 the form's 516 x
            // 242 becomes 1032 x 484.
            EXPECT_EQ(picture.size(), QSize(516, 242) * picture.devicePixelRatio());
            formstest::saveToGallery(picture, QStringLiteral("xsplit_%1_%2.png")
                                                  .arg(QString::fromLatin1(kinds[column].kind),
                                                       running ? QStringLiteral("running") : QStringLiteral("closed")));
        }
    }
}

} // namespace
