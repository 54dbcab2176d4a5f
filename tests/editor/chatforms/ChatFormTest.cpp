// The chat and channel form on keys of the eighteen identifiers, with the
// accounts the real account manager linked at start: the rows each key
// shows, the account list of each service and the account a pick writes,
// the message and name limits with the counter (typed with real key
// clicks), the three duration lists (picked through the popup menu), a
// translation that writes the numbers differently, the game and stream
// title, and the bad input: stored values outside the lists, stored texts
// over the limit, actions no grid model holds. What is stored is read back
// from the saved "manifest.json".
#include "ChatFormsSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_LiveChat.h"
#include "actions/integrations/KA_Mixer.h"
#include "actions/integrations/KA_Twitch.h"
#include "actions/integrations/KA_TwitterName.h"
#include "editor/forms/Form7.h"
#include "editor/forms/FormTextEdit.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace chatformstest;
using actionformstest::checkedEntry;
using actionformstest::menuEntries;
using actionformstest::pickFromPopup;

namespace {

const QStringList kSeconds = {"1", "3", "5", "10", "15", "30", "60", "120"};
const QStringList kLengths = {"30", "60", "90", "120", "150", "180"};
const QStringList kFollowers = {"0 Minutes (Any followers)",
                                "10 Minutes (Most Popular)",
                                "30 Minutes",
                                "1 Hour",
                                "1 Day",
                                "1 Week",
                                "1 Month",
                                "3 Months"};

QString counter(int length, int limit)
{
    return length > limit ? QStringLiteral("<font color=\"red\">%1</font> / %2").arg(length).arg(limit)
                          : QStringLiteral("%1 / %2").arg(length).arg(limit);
}

std::string text(const nlohmann::json& settings, const char* key)
{
    return settings.is_object() && settings.contains(key) && settings[key].is_string()
               ? settings[key].get<std::string>()
               : std::string("<absent>");
}

int number(const nlohmann::json& settings, const char* key)
{
    return settings.is_object() && settings.contains(key) && settings[key].is_number_integer()
               ? settings[key].get<int>()
               : -9999;
}

// Gives the field the focus as a click does, the cursor at the end.
void focusAtEnd(FormTextEdit* field)
{
    QTest::mouseClick(field->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    field->moveCursor(QTextCursor::End);
}

// What a key shows below its account.
struct Rows
{
    const char* suffix;
    int type;
    const char* caption;   // lb_text2; nullptr: hidden
    bool message;          // te_msg with its counter
    const char* hint;      // te_msg's placeholder
    QStringList durations; // cb_duration's entries; empty: hidden
    const char* unit;      // lb_sec; nullptr: hidden
    const char* note;      // lb_warningMessage; nullptr: hidden
    bool partnerNote;      // lb_warningMessage2
    bool states;           // the two state dots
};

QStringList entriesOf(int type)
{
    switch (type) {
    case 1:
        return twitterEntries();
    case 2:
        return youTubeEntries();
    case 3:
        return mixerEntries();
    default:
        return twitchEntries();
    }
}

class ChatFormTest : public ChatFormsTest
{
protected:
    void SetUp() override
    {
        ChatFormsTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void checkRows(const std::vector<Rows>& table)
    {
        std::map<std::string, std::string> keys;
        for (size_t i = 0; i < table.size(); ++i)
            keys[std::to_string(i % 5) + "," + std::to_string(i / 5)] = chatKey(table[i].suffix);
        showKeys(keys);
        for (size_t i = 0; i < table.size(); ++i) {
            const Rows& row = table[i];
            SCOPED_TRACE(row.suffix);
            Form7* f = form7(int(i % 5), int(i / 5));
            ASSERT_NE(f, nullptr);
            const Form7Ui& ui = f->ui();
            EXPECT_EQ(f->accountType(), row.type);
            EXPECT_EQ(menuEntries(ui.cb_account), entriesOf(row.type));
            EXPECT_EQ(ui.common.lb_text1->text(), QStringLiteral("Account:"));

            EXPECT_EQ(ui.lb_text2->isVisibleTo(f), row.caption != nullptr);
            if (row.caption) {
                EXPECT_EQ(ui.lb_text2->text(), QString::fromUtf8(row.caption));
            }
            const bool title = std::string(row.suffix) == "twitch.streamtitle";
            EXPECT_EQ(ui.te_msg->isVisibleTo(f), row.message || title);
            EXPECT_EQ(ui.lb_charNum->isVisibleTo(f), row.message);
            if (row.message || title) {
                EXPECT_EQ(ui.te_msg->placeholderText(), QString::fromUtf8(row.hint));
            }
            EXPECT_EQ(ui.te_status->isVisibleTo(f), title);
            EXPECT_EQ(ui.lb_text_status->isVisibleTo(f), title);
            EXPECT_EQ(ui.cb_duration->isVisibleTo(f), !row.durations.isEmpty());
            if (!row.durations.isEmpty()) {
                EXPECT_EQ(menuEntries(ui.cb_duration), row.durations);
            }
            EXPECT_EQ(ui.lb_sec->isVisibleTo(f), row.unit != nullptr);
            if (row.unit) {
                EXPECT_EQ(ui.lb_sec->text(), QString::fromUtf8(row.unit));
            }
            EXPECT_EQ(ui.lb_warningMessage->isVisibleTo(f), row.note != nullptr);
            if (row.note) {
                EXPECT_EQ(ui.lb_warningMessage->text(), QString::fromUtf8(row.note));
            }
            EXPECT_EQ(ui.lb_warningMessage2->isVisibleTo(f), row.partnerNote);
            if (row.partnerNote) {
                EXPECT_EQ(ui.lb_warningMessage2->text(), QStringLiteral("A Twitch Partner account is required"));
            }
            EXPECT_EQ(ui.common.clb_feature1->isVisibleTo(f), row.states);
            EXPECT_EQ(ui.common.clb_feature2->isVisibleTo(f), row.states);
            // No refresh function: the button has no tooltip and no picture.
            EXPECT_TRUE(ui.common.pb_refresh->toolTip().isEmpty());
            EXPECT_TRUE(ui.common.pb_refresh->icon().isNull());
        }
    }
};

// --- Rows ----------------------------------------------------------------------------

TEST_F(ChatFormTest, EachTwitchKeyShowsItsRows)
{
    const char* twitchHint = "Enter Twitch chat message here.";
    checkRows({
        {"twitch.chatmessage", 5, "Message:", true, twitchHint, {}, nullptr, nullptr, false, false},
        {"twitch.viewers",
         5,
         nullptr,
         false,
         nullptr,
         {},
         nullptr,
         "Data may be delayed by up to two minutes",
         false,
         false},
        {"twitch.createclip", 5, nullptr, false, nullptr, {}, nullptr, "Only works when you’re live", false, false},
        {"twitch.openlastclip", 5, nullptr, false, nullptr, {}, nullptr, nullptr, false, false},
        {"twitch.subchat", 5, nullptr, false, nullptr, {}, nullptr, nullptr, false, true},
        {"twitch.emotechat", 5, nullptr, false, nullptr, {}, nullptr, nullptr, false, true},
        {"twitch.slowchat", 5, "Duration:", false, nullptr, kSeconds, "Second(s)", nullptr, false, true},
        {"twitch.followerschat", 5, "Duration:", false, nullptr, kFollowers, nullptr, nullptr, false, true},
        {"twitch.playad", 5, "Duration:", false, nullptr, kLengths, "Seconds", nullptr, true, false},
        {"twitch.streamtitle", 5, "Game:", false, "Add game title here.", {}, nullptr, nullptr, false, false},
    });
    // The stream title's own row.
    Form7* f = form7(4, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().lb_text_status->text(), QStringLiteral("Stream Title:"));
    EXPECT_EQ(f->ui().te_status->placeholderText(), QStringLiteral("Add stream title here."));
    EXPECT_EQ(f->ui().te_msg->height(), 25);
    EXPECT_EQ(f->ui().te_status->height(), 25);
    // The slow-chat list is 60 wide.
    f = form7(1, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_duration->width(), 60);
}

// A Mixer key's form keeps its rows (the key's settings stay as they were
// made) and notes that Mixer closed, as the Accounts tab does.
TEST_F(ChatFormTest, EachMixerYouTubeAndTwitterKeyShowsItsRows)
{
    const char* closed = "Mixer closed on 22 July 2020.";
    checkRows({
        {"mixer.message", 3, "Message:", true, "Enter Mixer chat message here.", {}, nullptr, closed, false, false},
        {"mixer.clear", 3, nullptr, false, nullptr, {}, nullptr, closed, false, false},
        {"mixer.slowchat", 3, "Duration:", false, nullptr, kSeconds, "Second(s)", closed, false, true},
        {"mixer.viewers", 3, nullptr, false, nullptr, {}, nullptr, closed, false, false},
        {"livechat.message",
         2,
         "Message:",
         true,
         "Enter YouTube chat message here.",
         {},
         nullptr,
         nullptr,
         false,
         false},
        {"livechat.playad", 2, "Duration:", false, nullptr, kLengths, "Seconds", nullptr, true, false},
        {"livechat.viewers", 2, nullptr, false, nullptr, {}, nullptr, nullptr, false, false},
        {"twitter.name", 1, "Name:", true, "Enter a name here.", {}, nullptr, nullptr, false, false},
    });
}

// --- Accounts ----------------------------------------------------------------------

TEST_F(ChatFormTest, APickWritesTheAccountIntoTheKeysOwnActionClass)
{
    const struct
    {
        const char* suffix;
        QString stored;
        QString shown;     // current entry on opening ("" none)
        QString adopted;   // saved on opening
        int pick;          // entry picked
        QString afterPick; // saved after the pick
    } table[] = {
        // No account stored: the first listed one is adopted and saved.
        {"twitch.chatmessage", "", "Anna", kTwitchAnna, 1, kTwitchTess},
        {"twitter.name", "", "twit", kTwitterId, 0, kTwitterId},
        {"livechat.viewers", kYouTubeId, "Yuki (yuki@example.com)", kYouTubeId, 0, kYouTubeId},
        {"mixer.clear", kMixerId, "mix (mix@example.com)", kMixerId, 0, kMixerId},
        // An account that is gone: nothing current, the id kept until a pick.
        {"twitch.subchat", "gone", "", "gone", 0, kTwitchAnna},
    };
    std::map<std::string, std::string> keys;
    for (size_t i = 0; i < std::size(table); ++i)
        keys[std::to_string(i) + ",0"] =
            chatKey(table[i].suffix, nlohmann::json{{"accountId", table[i].stored.toStdString()}}.dump());
    showKeys(keys);
    for (size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.suffix);
        Form7* f = form7(int(i), 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ui().cb_account->currentText(), row.shown);
        EXPECT_EQ(checkedEntry(f->ui().cb_account),
                  row.shown.isEmpty() ? -1 : entriesOf(f->accountType()).indexOf(row.shown));
        EXPECT_EQ(text(saved(int(i), 0), "accountId"), row.adopted.toStdString());
        ASSERT_TRUE(pickFromPopup(f->ui().cb_account, row.pick));
        EXPECT_EQ(text(saved(int(i), 0), "accountId"), row.afterPick.toStdString());
        EXPECT_EQ(f->ui().cb_account->currentIndex(), row.pick);
        // The form stays open and the key's picture is not redrawn for it.
        EXPECT_EQ(openForm(), f);
    }
    // The live action holds the id too (the Twitter name key by its member).
    EXPECT_EQ(dynamic_cast<KA_Twitch*>(actionAt(0, 0))->accountId, kTwitchTess);
    EXPECT_EQ(dynamic_cast<KA_TwitterName*>(actionAt(1, 0))->accountId, kTwitterId);

    // openAccounts is a slot and, without a Preferences dialog, leaves
    // everything as it is.
    Form7* f = form7(0, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(f, "openAccounts"));
    EXPECT_EQ(openForm(), f);
    EXPECT_EQ(text(saved(0, 0), "accountId"), kTwitchTess.toStdString());
}

// --- Message and name ---------------------------------------------------------------

TEST_F(ChatFormTest, TheCounterTurnsRedOneOverTheLimitAndTheActionKeepsTheLimit)
{
    const struct
    {
        const char* suffix;
        const char* key;
        int limit;
    } table[] = {
        {"twitch.chatmessage", "msg", 500},
        {"mixer.message", "msg", 360},
        {"livechat.message", "msg", 200},
        {"twitter.name", "name", 50},
    };
    std::map<std::string, std::string> keys;
    for (size_t i = 0; i < std::size(table); ++i)
        keys[std::to_string(i) + ",0"] =
            chatKey(table[i].suffix, nlohmann::json{{table[i].key, std::string(size_t(table[i].limit), 'x')}}.dump());
    showKeys(keys);
    for (size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.suffix);
        Form7* f = form7(int(i), 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->characterLimit(), row.limit);
        // At the limit: the plain count, everything stored.
        EXPECT_EQ(f->ui().lb_charNum->text(), counter(row.limit, row.limit));
        EXPECT_EQ(text(saved(int(i), 0), row.key), std::string(size_t(row.limit), 'x'));
        // One over: red, the field keeps it, the action and the file do not.
        focusAtEnd(f->ui().te_msg);
        QTest::keyClicks(f->ui().te_msg, QStringLiteral("y"));
        EXPECT_EQ(f->ui().lb_charNum->text(), counter(row.limit + 1, row.limit));
        EXPECT_EQ(f->ui().te_msg->toPlainText().size(), row.limit + 1);
        EXPECT_EQ(text(saved(int(i), 0), row.key), std::string(size_t(row.limit), 'x'));
        // Back to the limit by deleting the x before the y.
        QTest::keyClick(f->ui().te_msg, Qt::Key_Left);
        QTest::keyClick(f->ui().te_msg, Qt::Key_Backspace);
        EXPECT_EQ(f->ui().lb_charNum->text(), counter(row.limit, row.limit));
        EXPECT_EQ(text(saved(int(i), 0), row.key), std::string(size_t(row.limit - 1), 'x') + "y");
    }
}

TEST_F(ChatFormTest, AStoredTextOverTheLimitIsShownWholeAndStoredCutOnOpening)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two code units
    const QString longMessage = QString(400, QLatin1Char('m'));
    // 199 letters and a pair that the limit of 200 would split.
    const QString splitPair = QString(199, QLatin1Char('a')) + emoji;
    showKeys({{"0,0", chatKey("mixer.message", nlohmann::json{{"msg", longMessage.toStdString()}}.dump())},
              {"1,0", chatKey("livechat.message", nlohmann::json{{"msg", splitPair.toStdString()}}.dump())}});

    Form7* f = form7(0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().te_msg->toPlainText(), longMessage);
    EXPECT_EQ(f->ui().lb_charNum->text(), counter(400, 360));
    EXPECT_EQ(text(saved(0, 0), "msg"), std::string(360, 'm'));

    f = form7(1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().te_msg->toPlainText(), splitPair);
    EXPECT_EQ(f->ui().lb_charNum->text(), counter(201, 200)); // code units
    EXPECT_EQ(text(saved(1, 0), "msg"), std::string(199, 'a'));
    EXPECT_EQ(dynamic_cast<KA_LiveChat*>(actionAt(1, 0))->msg, QString(199, QLatin1Char('a')));
}

TEST_F(ChatFormTest, TheStreamTitleStoresBothFieldsWholeAndTabMovesOn)
{
    showKeys({{"0,0", chatKey("twitch.streamtitle",
                              R"({"ChannelGameTitle":"Old game","ChannelStatus":"Old title","accountId":"101"})")},
              {"1,0", chatKey("twitch.chatmessage", R"({"msg":"hi","accountId":"101"})")}});
    Form7* f = form7(0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().te_msg->toPlainText(), QStringLiteral("Old game"));
    EXPECT_EQ(f->ui().te_status->toPlainText(), QStringLiteral("Old title"));
    EXPECT_FALSE(f->ui().lb_charNum->isVisibleTo(f));

    focusAtEnd(f->ui().te_status);
    QTest::keyClicks(f->ui().te_status, QStringLiteral(" now"));
    EXPECT_EQ(text(saved(0, 0), "ChannelStatus"), "Old title now");
    EXPECT_EQ(text(saved(0, 0), "ChannelGameTitle"), "Old game");
    QTest::keyClick(f->ui().te_status, Qt::Key_Tab);
    EXPECT_FALSE(f->ui().te_status->hasFocus());
    EXPECT_EQ(f->ui().te_status->toPlainText(), QStringLiteral("Old title now"));

    // Longer than any counter limit: both kept whole.
    const QString game(600, QLatin1Char('g'));
    focusAtEnd(f->ui().te_msg);
    f->ui().te_msg->setPlainText(game);
    EXPECT_EQ(text(saved(0, 0), "ChannelGameTitle"), game.toStdString());
    EXPECT_EQ(text(saved(0, 0), "ChannelStatus"), "Old title now");
    EXPECT_EQ(text(saved(0, 0), "msg"), "");

    // The chat message field moves the focus on Tab too, and takes no tab.
    f = form7(1, 0);
    ASSERT_NE(f, nullptr);
    focusAtEnd(f->ui().te_msg);
    ASSERT_TRUE(f->ui().te_msg->hasFocus());
    QTest::keyClick(f->ui().te_msg, Qt::Key_Tab);
    EXPECT_FALSE(f->ui().te_msg->hasFocus());
    EXPECT_EQ(text(saved(1, 0), "msg"), "hi");
}

// --- Durations -------------------------------------------------------------------------

TEST_F(ChatFormTest, FollowersShowTheirTextsAndStoreTheirCodes)
{
    showKeys({{"0,0", chatKey("twitch.followerschat", R"({"followersMin":"10m","accountId":"101"})")},
              {"1,0", chatKey("twitch.followerschat", R"({"followersMin":"2h","accountId":"101"})")}});
    Form7* f = form7(0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_duration->currentText(), QStringLiteral("10 Minutes (Most Popular)"));
    EXPECT_EQ(checkedEntry(f->ui().cb_duration), 1);
    ASSERT_TRUE(pickFromPopup(f->ui().cb_duration, kFollowers.indexOf("1 Week")));
    EXPECT_EQ(text(saved(0, 0), "followersMin"), "1w");
    EXPECT_EQ(dynamic_cast<KA_Twitch*>(actionAt(0, 0))->followersMin, QStringLiteral("1w"));

    // A stored code outside the list: nothing current, the code kept.
    f = form7(1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_duration->currentIndex(), -1);
    EXPECT_EQ(checkedEntry(f->ui().cb_duration), -1);
    EXPECT_EQ(text(saved(1, 0), "followersMin"), "2h");

    // A state dot reads the key again: the stored entry stays current.
    f = form7(0, 0);
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->ui().common.clb_feature2, Qt::LeftButton);
    EXPECT_EQ(f->editedState(), 1);
    EXPECT_EQ(f->ui().cb_duration->currentText(), QStringLiteral("1 Week"));
    EXPECT_EQ(f->ui().cb_account->currentText(), QStringLiteral("Tess"));
}

TEST_F(ChatFormTest, SecondsAndCommercialLengthsStoreThePickedNumber)
{
    const struct
    {
        const char* suffix;
        const char* key;
        int stored;
        const char* shown; // "" none
        int pick;
        int afterPick;
    } table[] = {
        {"mixer.slowchat", "slowSec", 0, "", 5, 30},
        {"twitch.slowchat", "slowSec", 120, "120", 0, 1},
        {"twitch.playad", "commercialLength", 90, "90", 5, 180},
        // Outside the list: nothing current, the value kept until a pick.
        {"livechat.playad", "commercialLength", 45, "", 0, 30},
    };
    std::map<std::string, std::string> keys;
    for (size_t i = 0; i < std::size(table); ++i)
        keys[std::to_string(i) + ",0"] =
            chatKey(table[i].suffix, nlohmann::json{{table[i].key, table[i].stored}}.dump());
    showKeys(keys);
    for (size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.suffix);
        Form7* f = form7(int(i), 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ui().cb_duration->currentText(), QString::fromLatin1(row.shown));
        EXPECT_EQ(checkedEntry(f->ui().cb_duration), *row.shown ? f->ui().cb_duration->findData(row.stored) : -1);
        EXPECT_EQ(number(saved(int(i), 0), row.key), row.stored);
        ASSERT_TRUE(pickFromPopup(f->ui().cb_duration, row.pick));
        EXPECT_EQ(number(saved(int(i), 0), row.key), row.afterPick);
    }
}

// A translation that writes the numbers in Arabic-Indic digits.
class DigitsTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override
    {
        const QString text = QString::fromUtf8(source);
        if (qstrcmp(context, "Form7") != 0 || text.isEmpty())
            return QString();
        QString digits;
        for (const QChar c : text) {
            if (!c.isDigit())
                return QString();
            digits += QChar(0x0660 + c.digitValue());
        }
        return digits;
    }
    bool isEmpty() const override { return false; }
};

TEST_F(ChatFormTest, ADurationStoresTheEntrysNumberWhateverItsTextReads)
{
    DigitsTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    showKeys({{"0,0", chatKey("twitch.slowchat", R"({"slowSec":30})")},
              {"1,0", chatKey("livechat.playad", R"({"commercialLength":60})")}});

    Form7* f = form7(0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_duration->currentText(), QString::fromUtf8("٣٠"));
    ASSERT_TRUE(pickFromPopup(f->ui().cb_duration, 7)); // "١٢٠"
    EXPECT_EQ(number(saved(0, 0), "slowSec"), 120);

    f = form7(1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().cb_duration->currentText(), QString::fromUtf8("٦٠"));
    ASSERT_TRUE(pickFromPopup(f->ui().cb_duration, 2)); // "٩٠"
    EXPECT_EQ(number(saved(1, 0), "commercialLength"), 90);
    QCoreApplication::removeTranslator(&translator);
}

// --- Forms without a place -------------------------------------------------------------

TEST_F(ChatFormTest, AFormOfAnActionNoModelHoldsOrOfAnotherKindStaysBare)
{
    showKeys({{"0,0", actionstest::key(actionstest::kProbe, "")},
              {"1,0", chatKey("twitch.chatmessage", R"({"msg":"kept","accountId":"101"})")}});
    const std::string manifest = actionformstest::manifestBytes(*store, "A");

    // An action of no page.
    std::unique_ptr<KTXAction> loose(
        KTXActionCreator::CreateActionWithDefaultSettings(std::string(kPrefix) + "twitch.chatmessage", ""));
    ASSERT_NE(loose, nullptr);
    {
        Form7 f(page(), {1, 0}, loose.get());
        EXPECT_EQ(f.mHeaderLabel, nullptr);
        EXPECT_EQ(f.ui().cb_account->count(), 0);
        EXPECT_EQ(f.accountType(), 5);
        f.ui().te_msg->setPlainText(QStringLiteral("typed"));
        EXPECT_EQ(dynamic_cast<KA_Twitch*>(loose.get())->msg, QString());
    }

    // A key of another kind on the page.
    {
        Form7 f(page(), {0, 0}, actionAt(0, 0));
        EXPECT_EQ(f.mHeaderLabel, nullptr);
        EXPECT_EQ(f.accountType(), 0);
        EXPECT_EQ(f.characterLimit(), 256);
        EXPECT_EQ(f.ui().cb_account->count(), 0);
        f.ui().te_msg->setPlainText(QStringLiteral("typed"));
        f.selectAccount(QStringLiteral("Tess"));
    }
    EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), manifest);
}

} // namespace
