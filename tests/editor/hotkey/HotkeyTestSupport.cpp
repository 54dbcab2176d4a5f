#include "HotkeyTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "editor/forms/CustomPushButton.h"
#include "platform/KeyCaptureTesting.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTest>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace hotkeytest {

FakeKeymap::FakeKeymap()
{
    mKeys = {
        {9, {XK_Escape, 0}},
        {10, {XK_1, 0}},
        {23, {XK_Tab, 0}},
        {24, {XK_q, XK_Cyrillic_shorti}},
        {25, {XK_w, XK_Cyrillic_tse}},
        {26, {XK_e, XK_Cyrillic_u}},
        {38, {XK_a, XK_Cyrillic_ef}},
        {39, {XK_s, XK_Cyrillic_yeru}},
        {45, {XK_k, XK_Cyrillic_el}},
        {47, {XK_semicolon, XK_Cyrillic_zhe}},
        {37, {XK_Control_L, 0}},
        {50, {XK_Shift_L, 0}},
        {64, {XK_Alt_L, 0}},
        {71, {XK_F5, 0}},
        {84, {XK_KP_Begin, 0}},
        {87, {XK_KP_End, 0}},
        {104, {XK_KP_Enter, 0}},
        {107, {XK_Print, 0}},
        {108, {XK_ISO_Level3_Shift, 0}},
        {133, {XK_Super_L, 0}},
        {199, {XF86XK_TouchpadToggle, 0}},
        {200, {0, XK_Cyrillic_ef}},
    };
    platform::keycapture::setKeymapLookupForTesting([this](uint32_t keycode, int group) -> uint32_t {
        auto it = mKeys.find(keycode);
        if (it == mKeys.end() || group > 1)
            return 0;
        return group == 0 ? it->second.first : it->second.second;
    });
}

FakeKeymap::~FakeKeymap()
{
    platform::keycapture::setKeymapLookupForTesting({});
}

void send(const Stroke& stroke, QWidget* fallback)
{
    QWidget* target = QWidget::keyboardGrabber();
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = fallback;
    const QString text = QString::fromUtf8(stroke.key.text);
    if (!stroke.release) {
        QKeyEvent override(QEvent::ShortcutOverride, stroke.key.qtKey, stroke.modifiers, stroke.key.keycode,
                           stroke.key.keysym, stroke.state, text);
        override.ignore();
        QApplication::sendEvent(target, &override);
    }
    QKeyEvent event(stroke.release ? QEvent::KeyRelease : QEvent::KeyPress, stroke.key.qtKey, stroke.modifiers,
                    stroke.key.keycode, stroke.key.keysym, stroke.state, text);
    QApplication::sendEvent(target, &event);
}

void HotkeyFormTest::SetUp()
{
    actionstest::ensureCatalogue();
    showPage("{}", "{}");
}

void HotkeyFormTest::TearDown()
{
    form.reset();
    if (model)
        model->SetDisplayedProfile("", true);
    store.reset();
}

void HotkeyFormTest::showPage(const std::string& hotkeySettings, const std::string& switchSettings)
{
    form.reset();
    if (model)
        model->SetDisplayedProfile("", true);
    store = std::make_unique<actionstest::Store>();
    const std::string switchKey = R"({"Name":"","Settings":)" + switchSettings +
                                  R"(,"State":0,"States":[{"Title":"sw"},{"Title":"sw"}],"UUID":")" + kHotkeySwitch +
                                  R"("})";
    store->addPage("H1", kDevice,
                   std::string(R"({"0,0":)") + actionstest::key(kHotkey, "hk", hotkeySettings) + R"(,"1,0":)" +
                       switchKey + "}");
    store->load();
    model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(kDevice, false);
    model->SetDisplayedProfile("H1", true);
}

Form1* HotkeyFormTest::openForm(int column)
{
    form.reset();
    const KTXKeyPosition position{column, 0};
    form = std::make_unique<Form1>(model->GetDisplayedProfile(), position, model->GetActionAtPosition(position));
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form.get();
}

KA_HotKey* HotkeyFormTest::hotkeyAt(int column) const
{
    return dynamic_cast<KA_HotKey*>(model->GetActionAtPosition(KTXKeyPosition{column, 0}));
}

void HotkeyFormTest::startCapture(int state)
{
    CustomPushButton* button = form->captureButton(state);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->hasFocus());
    ASSERT_TRUE(form->isObservingKeystrokes());
}

nlohmann::json HotkeyFormTest::savedHotkeys(int column) const
{
    QFile file(QString::fromStdString(store->folderOf("H1") + "/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::json();
    const nlohmann::json manifest = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    const std::string position = std::to_string(column) + ",0";
    if (!manifest.is_object() || !manifest["Actions"].contains(position))
        return nlohmann::json();
    return manifest["Actions"][position]["Settings"].value("Hotkeys", nlohmann::json());
}

nlohmann::json HotkeyFormTest::record(bool win, bool alt, bool ctrl, bool shift, int qtKey, int nativeCode)
{
    return nlohmann::json{{"KeyCmd", win},     {"KeyOption", alt},   {"KeyCtrl", ctrl},
                          {"KeyShift", shift}, {"QTKeyCode", qtKey}, {"NativeCode", nativeCode}};
}

} // namespace hotkeytest
