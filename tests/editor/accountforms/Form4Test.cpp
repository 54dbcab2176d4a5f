// The Streamlabs form with its accounts linked by the real account manager
// from stored tokens, the alert profiles from the local Streamlabs REST
// server: the rows of the nine keys, the profile list (stored, active, first;
// written, not saved), Refresh, another account's list, a pick of account
// or profile, the test-alert message (Tab typed, stored and saved), and the
// pictures of both layouts for review.
#include "AccountFormsSupport.h"

#include "actions/integrations/KA_Streamlabs.h"
#include "editor/forms/AccountFormPart.h"
#include "editor/forms/Form4.h"
#include "editor/forms/FormTextEdit.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "services/streamlabs/KTXStreamlabs.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace accountformstest;
using actionformstest::menuEntries;
using actionformstest::pickFromPopup;

namespace {

const Seed kAlice{QStringLiteral("101"), QStringLiteral("Alice"), QStringLiteral("alice-tok")};
const Seed kBob{QStringLiteral("202"), QStringLiteral("Bob"), QStringLiteral("bob-tok")};

const QByteArray kProfiles = R"([{"id":5,"name":"Day","description":""},)"
                             R"({"id":7,"name":"Stream","description":"main"},)"
                             R"({"id":8,"name":"Night","description":""}])";

std::string settings(const Seed& seed, const std::string& more = "")
{
    return R"({"accountId":")" + seed.id.toStdString() + "\"" + more + "}";
}

class StreamlabsForm : public AccountFormsTest
{
protected:
    Form4* openForm4(int column, int row)
    {
        open(column, row);
        return openAs<Form4>();
    }
    KA_Streamlabs* streamlabsAt(int column, int row) const
    {
        return dynamic_cast<KA_Streamlabs*>(actionAt(column, row));
    }
    // Has the account's service query its profiles now (so that it holds
    // the server's current answer) and waits for the answer.
    void refreshCache(const Seed& seed)
    {
        const int before = profileQueries(seed);
        QSignalSpy answered(serviceOf(seed), SIGNAL(alertProfileList(QString, QVariantList)));
        serviceOf(seed)->requestAlertProfileList(seed.id, true);
        ASSERT_TRUE(waitFor([&] { return answered.count() > 0; }));
        ASSERT_EQ(profileQueries(seed), before + 1);
    }
};

TEST_F(StreamlabsForm, EachKeyShowsItsRowsAndStateButtons)
{
    start({kAlice});
    const struct
    {
        const char* kind;
        bool message, profile, note, states, refresh;
    } cases[] = {
        {"alert", true, false, false, false, false},        {"alert.pause", false, false, false, true, false},
        {"alert.mute", false, false, false, true, false},   {"alert.mediasharing", false, false, false, true, false},
        {"alert.skip", false, false, false, false, false},  {"playcredits", false, false, true, false, false},
        {"emptyjar", false, false, false, false, false},    {"spinwheel", false, false, false, false, false},
        {"changeprofile", false, true, false, false, true},
    };
    std::string page = "{";
    int column = 0;
    for (const auto& c : cases) {
        page += std::string(column ? "," : "") + "\"" + std::to_string(column % 5) + "," + std::to_string(column / 5) +
                "\":" + streamlabsKey(c.kind, settings(kAlice), 1);
        ++column;
    }
    showPage(page + "}");
    column = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Form4* form = openForm4(column % 5, column / 5);
        ++column;
        ASSERT_NE(form, nullptr);
        const Form4Ui& ui = form->ui();
        EXPECT_TRUE(ui.cb_account->isVisibleTo(form));
        EXPECT_EQ(ui.lb_text1->text(), "Account:");
        EXPECT_EQ(ui.te_msg->isVisibleTo(form), c.message);
        EXPECT_EQ(ui.lb_text3->isVisibleTo(form), c.message);
        EXPECT_EQ(ui.cb_profile->isVisibleTo(form), c.profile);
        EXPECT_EQ(ui.lb_text2->isVisibleTo(form), c.profile);
        EXPECT_EQ(ui.onlyWorkForLiveLabel->isVisibleTo(form), c.note);
        EXPECT_EQ(ui.common.clb_feature1->isVisibleTo(form), c.states);
        EXPECT_EQ(ui.common.clb_feature2->isVisibleTo(form), c.states);
        EXPECT_EQ(!ui.common.pb_refresh->toolTip().isEmpty(), c.refresh);
        // Opened on the first state whatever state the key is in.
        EXPECT_EQ(form->editedState(), 0);
        EXPECT_EQ(ui.cb_account->currentText(), "Alice");
    }

    // Without an action that a shown page holds the form stays bare.
    Form4 bare(FormsTest::page(), KTXKeyPosition{0, 0}, nullptr);
    EXPECT_EQ(bare.accountPart(), nullptr);
    EXPECT_EQ(bare.ui().cb_account->count(), 0);
    EXPECT_EQ(bare.accountType(), AccountTypeStreamlabs);
}

TEST_F(StreamlabsForm, AListShowsTheStoredProfileElseTheActiveElseTheFirstWrittenButNotSaved)
{
    start({kAlice});
    const QByteArray twinActive = R"([{"id":5,"name":"Day","description":""},)"
                                  R"({"id":8,"name":"Night A","description":""},)"
                                  R"({"id":8,"name":"Night B","description":""}])";
    const struct
    {
        const char* name;
        QByteArray profiles; // empty: the query fails
        int active;
        int stored;
        const char* current; // "" for an empty list
        int written;
    } cases[] = {
        {"stored one listed", kProfiles, 8, 7, "Stream", 7},
        {"stored one gone: the active one", kProfiles, 8, 99, "Night", 8},
        {"two active: the later", twinActive, 8, 99, "Night B", 8},
        {"none active: the first", kProfiles, 0, 99, "Day", 5},
        {"failed query: empty, unchanged", QByteArray(), 0, 99, "", 99},
    };
    std::string page = "{";
    int column = 0;
    for (const auto& c : cases) {
        page += std::string(column ? "," : "") + "\"" + std::to_string(column) + ",0\":" +
                streamlabsKey("changeprofile", settings(kAlice, ",\"activeProfile\":" + std::to_string(c.stored)));
        ++column;
    }
    showPage(page + "}");

    column = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.profiles.isEmpty())
            profileReplies.remove(kAlice.token);
        else
            serveProfiles(kAlice, c.profiles, c.active);
        refreshCache(kAlice); // the form answers from the service's list; a failure leaves none
        const int queries = profileQueries(kAlice);
        Form4* form = openForm4(column, 0);
        ASSERT_NE(form, nullptr);
        KTXComboBox* profiles = form->ui().cb_profile;
        if (*c.current) {
            ASSERT_TRUE(waitFor([&] { return profiles->count() > 0; }));
            EXPECT_EQ(profileQueries(kAlice), queries); // held by the service
            EXPECT_EQ(profiles->currentText(), c.current);
        } else {
            // Nothing held: the form asks, the query fails.
            ASSERT_TRUE(waitFor([&] { return profileQueries(kAlice) == queries + 1; }));
            settle();
            EXPECT_EQ(profiles->count(), 0);
        }
        EXPECT_EQ(streamlabsAt(column, 0)->activeProfile(), c.written);
        // Opening saved the page once (the account part); the list did not.
        EXPECT_EQ(saved(column, 0).value("activeProfile", -2), c.stored);
        ++column;
    }
}

TEST_F(StreamlabsForm, RefreshQueriesAgainAPickSavesAnotherAccountsListIsIgnored)
{
    start({kAlice, kBob});
    serveProfiles(kAlice, kProfiles, 8);
    serveProfiles(kBob, R"([{"id":40,"name":"Bob's","description":""}])", 40);
    showPage(std::string("{") + R"("0,0":)" + streamlabsKey("changeprofile", settings(kAlice)) + //
             R"(,"1,0":)" + streamlabsKey("alert", settings(kAlice)) + "}");

    // The alert key's Refresh button has no job: no query, no new form.
    Form4* alert = openForm4(1, 0);
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->ui().common.pb_refresh, Qt::LeftButton);
    settle();
    EXPECT_EQ(openForm(), alert);
    EXPECT_EQ(profileQueries(kAlice), 0);

    Form4* form = openForm4(0, 0);
    ASSERT_NE(form, nullptr);
    KTXComboBox* profiles = form->ui().cb_profile;
    ASSERT_TRUE(waitFor([&] { return profiles->count() == 3; }));
    EXPECT_EQ(profileQueries(kAlice), 1);
    EXPECT_EQ(profiles->currentText(), "Night");

    // Refresh asks the service again although it holds the list; the form
    // stays.
    serveProfiles(kAlice, R"([{"id":5,"name":"Day","description":""},{"id":9,"name":"New","description":""}])", 9);
    QTest::mouseClick(form->ui().common.pb_refresh, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return profiles->count() == 2; }));
    EXPECT_EQ(profileQueries(kAlice), 2);
    EXPECT_EQ(openForm(), form);
    EXPECT_EQ(menuEntries(profiles), QStringList({"Day", "New"}));
    // 8 is gone: the active one.
    EXPECT_EQ(profiles->currentText(), "New");
    EXPECT_EQ(streamlabsAt(0, 0)->activeProfile(), 9);

    // Bob's list reaches the form too, and is ignored.
    refreshCache(kBob);
    settle();
    EXPECT_EQ(menuEntries(profiles), QStringList({"Day", "New"}));
    EXPECT_EQ(streamlabsAt(0, 0)->activeProfile(), 9);

    // A profile picked is stored and saved.
    ASSERT_TRUE(pickFromPopup(profiles, 0));
    EXPECT_EQ(streamlabsAt(0, 0)->activeProfile(), 5);
    EXPECT_EQ(saved(0, 0).value("activeProfile", -2), 5);

    // Another account picked: stored, saved, and its list shown (from what
    // its service holds), written but not saved.
    const int bobQueries = profileQueries(kBob);
    ASSERT_TRUE(pickFromPopup(form->ui().cb_account, 1));
    EXPECT_EQ(saved(0, 0).value("accountId", ""), "202");
    ASSERT_TRUE(waitFor([&] { return profiles->count() == 1; }));
    EXPECT_EQ(profiles->currentText(), "Bob's");
    EXPECT_EQ(streamlabsAt(0, 0)->activeProfile(), 40);
    EXPECT_EQ(saved(0, 0).value("activeProfile", -2), 5);
    EXPECT_EQ(profileQueries(kBob), bobQueries);
}

TEST_F(StreamlabsForm, TheTestAlertMessageTakesTabAndIsSavedAtOnce)
{
    start({kAlice});
    showPage(std::string("{") + R"("0,0":)" + streamlabsKey("alert", settings(kAlice, R"(,"msg":"Hi")")) + "}");
    Form4* form = openForm4(0, 0);
    ASSERT_NE(form, nullptr);
    FormTextEdit* field = form->ui().te_msg;
    EXPECT_EQ(field->toPlainText(), "Hi");
    EXPECT_TRUE(field->placeholderText().isEmpty());
    QSignalSpy redraws(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));

    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral(" there"));
    QTest::keyClick(field, Qt::Key_Tab);
    QTest::keyClicks(field, QStringLiteral("& welcome"));
    const QString typed = QStringLiteral("Hi there\t& welcome");
    EXPECT_EQ(field->toPlainText(), typed);
    EXPECT_EQ(streamlabsAt(0, 0)->msg(), typed);
    // In the file at once, not only in memory.
    EXPECT_EQ(saved(0, 0).value("msg", ""), typed.toStdString());
    EXPECT_EQ(redraws.count(), 0);
}

TEST_F(StreamlabsForm, GalleryOfBothLayouts)
{
    start({kAlice, kBob});
    serveProfiles(kAlice, kProfiles, 8);
    showPage(std::string("{") + R"("0,0":)" +
             streamlabsKey("alert", settings(kAlice, R"(,"msg":"Thanks for the raid!")")) + R"(,"1,0":)" +
             streamlabsKey("changeprofile", settings(kAlice)) + "}");
    const struct
    {
        int column;
        const char* file;
    } layouts[] = {{0, "form4_message.png"}, {1, "form4_profile.png"}};
    for (const auto& layout : layouts) {
        Form4* form = openForm4(layout.column, 0);
        ASSERT_NE(form, nullptr);
        if (layout.column == 1) {
            ASSERT_TRUE(waitFor([&] { return form->ui().cb_profile->count() == 3; }));
        }
        EXPECT_EQ(form->size(), QSize(516, 242));
        formstest::saveToGallery(form->grab().toImage(), QString::fromLatin1(layout.file));
    }
}

} // namespace
