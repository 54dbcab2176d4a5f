// Pictures of the five forms for review, in the gallery folder of the
// build: media, brightness, text (with its counter red), routine (a profile
// chosen, Import shown), delay and rotation ("Next Profile" with its
// explanation).
#include "ActionFormsTestSupport.h"

#include "editor/forms/Form2.h"
#include "editor/forms/Form5.h"
#include "editor/forms/FormTextAction.h"
#include "editor/forms/Form_MA.h"
#include "editor/forms/Form_MT.h"
#include "gui/ClickLabel.h"

#include <QPushButton>

using namespace formstest;
using namespace actionformstest;

namespace {

class GalleryTest : public FormsTest
{
};

TEST_F(GalleryTest, TheFiveFormsArePicturedForReview)
{
    // 230 characters is the length the counter check below expects to see in red.
    const std::string red = nlohmann::json{{"pastedText", std::string(230, 'w')}, {"isSendingEnter", true}}.dump();
    store->addPage("B", kDevice, "{}");
    // The explicit std::string starts the concatenation, since two plain literals cannot be joined
    // with +.
    showPage(std::string("{") + R"("0,0":)" +
             actionstest::key("com.korvain.tessalypad.system.multimedia", "", R"({"actionIdx":4})") + R"(,"1,0":)" +
             actionstest::key("com.korvain.tessalypad.system.keybrightness", "", R"({"actionIdx":2})") + R"(,"2,0":)" +
             actionstest::key("com.korvain.tessalypad.system.text", "", red) + R"(,"3,0":)" +
             actionstest::key("com.korvain.tessalypad.multiactions.routine", "") + R"(,"4,0":)" +
             actionstest::key("com.korvain.tessalypad.multiactions.delay", "", R"({"delay":1500})") + R"(,"0,1":)" +
             actionstest::key("com.korvain.tessalypad.profile.rotate", "", R"({"ProfileUUID":""})") + "}");
    // Column and row must match the "column,row" names on the page above: {0, 1} opens the key
    // stored as "0,1". Form5 appears twice, so five form classes give six pictures.
    const struct
    {
        int column;
        int row;
        const char* className;
        const char* file;
    } forms[] = {
        {0, 0, "Form5", "form_media.png"},         {1, 0, "Form5", "form_brightness.png"},
        {2, 0, "FormTextAction", "form_text.png"}, {3, 0, "Form_MA", "form_routine.png"},
        {4, 0, "Form_MT", "form_delay.png"},       {0, 1, "Form2", "form_rotation.png"},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.file);
        PropertyInspectorBase* form = open(f.column, f.row);
        ASSERT_NE(form, nullptr);
        // Compares the exact runtime class. Without it, a wrong form would pass unnoticed, because
        // the casts below would yield null and skip their checks.
        EXPECT_STREQ(form->metaObject()->className(), f.className);
        if (auto* text = qobject_cast<FormTextAction*>(form)) {
            EXPECT_TRUE(text->ui().lb_charNum->text().startsWith(QStringLiteral("<font color=\"red\">230</font>")));
        }
        if (auto* routine = qobject_cast<Form_MA*>(form)) {
            // Position 2 is the third entry, counted from zero. The pick must come before the grab
            // for the picture to show the Import button, and a failed pick ends the whole test,
            // leaving the later forms without pictures.
            ASSERT_TRUE(pickFromPopup(routine->ui().cb_profiles, 2));
            EXPECT_TRUE(routine->ui().pb_import->isVisible());
        }
        if (auto* rotation = qobject_cast<Form2*>(form)) {
            EXPECT_TRUE(rotation->ui().nextProfileExplanationLabel->isVisible());
        }
        // Taken last, so the picture holds the state the steps above left. A null picture fails
        // the test, but the loop still goes on to the next form.
        const QImage picture = form->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        saveToGallery(picture, QString::fromLatin1(f.file));
    }
}

} // namespace
