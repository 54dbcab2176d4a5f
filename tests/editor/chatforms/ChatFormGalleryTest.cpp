// Pictures of every layout of the chat and channel form for review, in the
// gallery folder of the build: a chat message over its limit (red count),
// a name, slow chat, a commercial with its note, the followers-only
// durations, the game and stream title, a note alone, no row at all, and a
// Mixer key's note of the closure over its message.
#include "ChatFormsSupport.h"

#include "editor/forms/Form7.h"
#include "editor/forms/FormTextEdit.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"

#include <QImage>

using namespace chatformstest;

namespace {

class ChatFormGalleryTest : public ChatFormsTest
{
};

TEST_F(ChatFormGalleryTest, EveryLayoutIsPicturedForReview)
{
    const struct
    {
        const char* suffix;
        std::string settings;
        const char* file;
    } layouts[] = {
        {"twitch.chatmessage", nlohmann::json{{"msg", std::string(501, 'w')}}.dump(), "form7_message.png"},
        {"twitter.name", R"({"name":"Tess Ter"})", "form7_name.png"},
        {"mixer.slowchat", R"({"slowSec":30})", "form7_duration_seconds.png"},
        {"livechat.playad", R"({"commercialLength":60})", "form7_duration_commercial.png"},
        {"twitch.followerschat", R"({"followersMin":"10m"})", "form7_followers.png"},
        {"twitch.streamtitle", R"({"ChannelGameTitle":"Puzzles","ChannelStatus":"Sunday stream"})",
         "form7_stream_title.png"},
        {"twitch.createclip", "{}", "form7_note_only.png"},
        {"twitch.openlastclip", "{}", "form7_account_only.png"},
        {"mixer.message", R"({"msg":"Hello from the keypad"})", "form7_mixer_closed.png"},
    };
    std::map<std::string, std::string> keys;
    for (size_t i = 0; i < std::size(layouts); ++i)
        keys[std::to_string(i % 5) + "," + std::to_string(i / 5)] = chatKey(layouts[i].suffix, layouts[i].settings);
    showKeys(keys);
    for (size_t i = 0; i < std::size(layouts); ++i) {
        SCOPED_TRACE(layouts[i].file);
        Form7* f = form7(int(i % 5), int(i / 5));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size(), QSize(516, 242));
        // Every visible row lies inside the form.
        for (QWidget* w :
             {static_cast<QWidget*>(f->ui().te_msg), static_cast<QWidget*>(f->ui().lb_charNum),
              static_cast<QWidget*>(f->ui().cb_duration), static_cast<QWidget*>(f->ui().te_status),
              static_cast<QWidget*>(f->ui().lb_warningMessage), static_cast<QWidget*>(f->ui().lb_warningMessage2)}) {
            if (w->isVisibleTo(f)) {
                EXPECT_TRUE(f->rect().contains(w->geometry())) << w->objectName().toStdString();
            }
        }
        const QImage picture = f->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        formstest::saveToGallery(picture, QString::fromLatin1(layouts[i].file));
    }
}

} // namespace
