// The delay form: what each keystroke typed into the real field stores in
// the saved manifest (QString::toInt of the text: 0 for what does not
// convert, no range), the text left as typed, a delay too long for the
// key's own timer stored unchanged and shown as the alert on a press of the
// simulated keypad, Tab swallowed, and the form of an action no grid model
// holds.
#include "ActionFormsTestSupport.h"

#include "actions/KA_MultiActionsDelay.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "editor/forms/FormTextEdit.h"
#include "editor/forms/Form_MT.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace formstest;
using namespace actionformstest;

namespace {

constexpr char kDelay[] = "com.korvain.tessalypad.multiactions.delay";

std::string delayKey(const std::string& settings)
{
    return actionstest::key(kDelay, "", settings);
}

class DelayFormTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    Form_MT* form(int column = 0, int row = 0) { return qobject_cast<Form_MT*>(open(column, row)); }
    int storedDelay(int column = 0, int row = 0) const
    {
        return savedSettings(*store, "A", column, row).value("delay", -12345);
    }
    static void focus(FormTextEdit* field)
    {
        QTest::mouseClick(field->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        ASSERT_TRUE(field->hasFocus());
        field->moveCursor(QTextCursor::End);
    }
};

TEST_F(DelayFormTest, EachKeystrokeStoresWhatTheTextConvertsTo)
{
    // Each sequence starts from an emptied field (which stores 0); then
    // one key at a time and the number stored after it.
    const struct
    {
        const char* what;
        const char* keys;
        std::vector<int> stored;
    } sequences[] = {
        {"250", "250", {2, 25, 250}},
        {"a decimal point", "1.5", {1, 0, 0}},
        {"a minus sign", "-5", {0, -5}},
        {"letters", "a1", {0, 0}},
        {"the largest 32-bit number",
         "2147483647",
         {2, 21, 214, 2147, 21474, 214748, 2147483, 21474836, 214748364, 2147483647}},
        {"beyond 32 bits", "99999999999", {9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999, 0, 0}},
        {"a leading blank", " 7", {0, 7}},
    };
    showPage(std::string("{") + R"("0,0":)" + delayKey("{}") + "}");
    Form_MT* f = form();
    ASSERT_NE(f, nullptr);
    FormTextEdit* field = f->ui().le_delay;
    EXPECT_EQ(field->toPlainText(), QStringLiteral("0")); // a new delay
    EXPECT_EQ(f->ui().common.lb_text1->text(), QStringLiteral("Delay:"));
    QSignalSpy emitted(f, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    for (const auto& s : sequences) {
        SCOPED_TRACE(s.what);
        focus(field);
        writeFile(store->folderOf("A") + "/manifest.json", "{}");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        ASSERT_EQ(field->toPlainText(), QString());
        EXPECT_EQ(storedDelay(), 0);
        const QString keys = QString::fromLatin1(s.keys);
        ASSERT_EQ(size_t(keys.size()), s.stored.size());
        for (int i = 0; i < keys.size(); ++i) {
            QTest::keyClicks(field, keys.mid(i, 1));
            EXPECT_EQ(storedDelay(), s.stored[size_t(i)]) << "after " << keys.left(i + 1).toStdString();
        }
        EXPECT_EQ(field->toPlainText(), keys); // never rewritten
        EXPECT_EQ(dynamic_cast<KA_MultiActionsDelay*>(actionAt(0, 0))->GetDelay(), s.stored.back());
    }
    EXPECT_EQ(emitted.count(), 0);
}

TEST_F(DelayFormTest, ADelayTooLongForTheKeysTimerIsStoredAndItsPressShowsTheAlert)
{
    showPage(std::string("{") + R"("0,0":)" + delayKey(R"({"delay":5})") + "}");
    Form_MT* f = form();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui().le_delay->toPlainText(), QStringLiteral("5"));
    focus(f->ui().le_delay);
    f->ui().le_delay->selectAll();
    QTest::keyClicks(f->ui().le_delay, QStringLiteral("2147484"));
    EXPECT_EQ(storedDelay(), 2147484);
    auto* delay = dynamic_cast<KA_MultiActionsDelay*>(actionAt(0, 0));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->GetDelay(), 2147484);
    ASSERT_TRUE(idle());
    // The keypad's keys reach the grid models as in the program.
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyPressed, models,
                           &KTXMultiDevicesModelManager::onKeyPressed));
    track(QObject::connect(devices, &KTXDeviceManager::reportKeyReleased, models,
                           &KTXMultiDevicesModelManager::onKeyReleased));
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(pad->release(0, 0));
    // The alert: the white mark in the middle of the key.
    EXPECT_TRUE(waitFor([&] {
        const QImage image = pad->panelImage(0, 0);
        return !image.isNull() && actionstest::near(actionstest::pixel(image, 36, 35), Qt::white, 40);
    }));
    EXPECT_EQ(delay->GetState(), KA_MultiActionsDelay::kIdle);
}

TEST_F(DelayFormTest, TabDoesNothingInTheField)
{
    showPage(std::string("{") + R"("0,0":)" + delayKey(R"({"delay":12})") + "}");
    Form_MT* f = form();
    ASSERT_NE(f, nullptr);
    focus(f->ui().le_delay);
    const std::string saved = manifestBytes(*store, "A");
    QTest::keyClick(f->ui().le_delay, Qt::Key_Tab);
    EXPECT_TRUE(f->ui().le_delay->hasFocus());
    EXPECT_EQ(f->ui().le_delay->toPlainText(), QStringLiteral("12"));
    EXPECT_EQ(manifestBytes(*store, "A"), saved);
}

TEST_F(DelayFormTest, TheFormIsBuiltForAnActionNoModelHolds)
{
    showPage("{}");
    std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateActionWithDefaultSettings(kDelay, ""));
    auto* delay = dynamic_cast<KA_MultiActionsDelay*>(loose.get());
    ASSERT_NE(delay, nullptr);
    delay->SetDelay(-40);
    const std::string saved = manifestBytes(*store, "A");
    Form_MT f(page(), {0, 0}, loose.get());
    EXPECT_EQ(f.ui().le_delay->toPlainText(), QStringLiteral("-40"));
    EXPECT_EQ(f.mHeaderLabel->text(), QString()); // the common part stays empty
    f.ui().le_delay->setPlainText(QStringLiteral("300"));
    EXPECT_EQ(delay->GetDelay(), 300);
    f.ui().le_delay->setPlainText(QStringLiteral("x"));
    EXPECT_EQ(delay->GetDelay(), 0);
    EXPECT_EQ(manifestBytes(*store, "A"), saved); // nothing to save into
}

} // namespace
