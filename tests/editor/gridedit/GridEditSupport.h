// Helpers of the key grid editing tests: a keypad showing a page with
// ordinary keys (two with custom pictures), a folder with a nested folder, a
// full folder and a key whose plugin is missing; readers of what is on disk
// ("manifest.json", "CustomImages") and on the keypad; answers to the
// questions; drops carrying the catalogue's real drag data.
#pragma once

#include "ActionsTestSupport.h"
#include "BuildPaths.h"

#include "actions/KA_SwitchProfile.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "editor/ActionListModel.h"
#include "editor/KeyItemGridView.h"
#include "editor/PropertyInspectorBase.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ScreenScaleTesting.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace gridedit {

using namespace actionstest;

inline const std::string kSerial = "TPK000000331";
inline const std::string kDevice = "@(1)[4617/1/" + kSerial + "]";
// A key whose plugin is not installed: kept whole through every edit.
inline constexpr char kGone[] = "com.korvain.tessalypad.gone.widget";
inline const QColor kRed(200, 40, 40);
inline const QColor kGreen(40, 200, 40);

inline std::string folderKey(const std::string& title, const std::string& sub)
{
    return key(kOpenChildActionUUID, title, R"({"ProfileUUID":")" + sub + R"("})");
}

inline std::string backKey()
{
    return key(kBackToParentActionUUID, "");
}

// A probe whose state 0 shows the custom picture "state0.png".
inline std::string pictureKey(const std::string& title)
{
    return std::string(R"({"Name":"","Settings":{},"State":0,"States":[{"Image":"state0.png","Title":")") + title +
           R"("}],"UUID":")" + kProbe + R"("})";
}

inline void writePng(const std::string& path, const QColor& colour)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QImage image(72, 72, QImage::Format_RGB32);
    image.fill(colour);
    image.save(QString::fromStdString(path), "PNG");
}

// The colour in the middle of a picture file; invalid when there is none.
inline QColor pictureColour(const std::string& path)
{
    const QImage image(QString::fromStdString(path));
    if (image.isNull())
        return QColor();
    return pixel(image, image.width() / 2, image.height() / 2);
}

// Every file below a folder with its content: a picture of the disk.
inline std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        files[path] = readFile(path);
    }
    return files;
}

// A value as a drag carries it: one QVariant in the stream format of Qt 5.9.
inline QByteArray variantBytes(const QVariant& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_9);
    stream << value;
    return bytes;
}

// The catalogue's drag data of one identifier, made by the real list model.
inline QMimeData* catalogueData(const char* identifier)
{
    static ActionListModel model;
    static bool filled = false;
    if (!filled) {
        filled = true;
        model.addCategory(QStringLiteral("Test"));
        for (const char* id : {kProbe, kOpenChildActionUUID, kBackToParentActionUUID, "com.korvain.tessalypad.nope"})
            model.addAction(id, true);
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (index.data(ActionListModel::UuidRole).toString() == QLatin1String(identifier))
            return model.mimeData({index});
    }
    return nullptr;
}

// Records the question a message box asked and answers it: the button of
// that text, the "Don't ask me again" box ticked first when asked; before
// runs first (it may change the page while the box is open).
struct BoxAnswer
{
    QString question;
    bool hadCheckBox = false;
};

inline std::function<void(QWidget*)> answerBox(std::shared_ptr<BoxAnswer> seen, const QString& button,
                                               bool tick = false, std::function<void()> before = {})
{
    return [seen, button, tick, before](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box) {
            window->close();
            return;
        }
        seen->question = box->text();
        seen->hadCheckBox = box->checkBox() != nullptr;
        if (before)
            before();
        if (tick && box->checkBox())
            box->checkBox()->setChecked(true);
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        box->reject();
    };
}

class GridEditTest : public KeypadsTest
{
protected:
    void SetUp() override
    {
        KeypadsTest::SetUp();
        ScreenScale_SetFactorForTesting(1.0);
        manager = KTXMultiDevicesModelManager::GetInstance();
        store = std::make_unique<Store>();
        Settings::SetDontAskBeforeReplacingKeys(false);
        Settings::SetDontShowDeleteItemMessage(false);
        // New folders are made from the built-in default sub-profile.
        ASSERT_TRUE(mProgram.isValid());
        const std::string program = mProgram.path().toStdString();
        OrvFile_CopyDirectory(TP_SOURCE_DIR "/resources/ProfileTemplates/DefaultSubProfile.tyProfile",
                              program + "/DefaultSubProfile.tyProfile");
        KTXApplicationInformation_SetProgramLocationForTesting(program + "/tessalypad", program);
    }

    void TearDown() override
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (KTXActionsGridViewModel* existing = manager->GetModelForDevice(kDevice, true))
            existing->SetDisplayedProfile("", true);
        store.reset();
        KTXApplicationInformation_ResetProgramLocationForTesting();
        ScreenScale_SetFactorForTesting(0);
        KeypadsTest::TearDown();
    }

    // Page A: 0 a probe with a red picture, 1 a probe, 2 a folder (page S,
    // which holds a folder to page T), 4 a folder whose page is full, 5 a
    // key whose plugin is missing, 7 a probe with a green picture. Page B,
    // the device's second profile: a probe at 2.
    void openKeypad()
    {
        startDevices();
        pad = plug(kSerial);
        ASSERT_TRUE(waitFor([&] { return devices->IsDeviceReady(kDevice); }));
        writePages();
    }

    // Writes the pages into a fresh store and shows page A.
    void writePages()
    {
        store = std::make_unique<Store>();
        std::string full = "{" + std::string(R"("0,0":)") + backKey();
        for (int index = 1; index < 15; ++index)
            full += ",\"" + std::to_string(index % 5) + "," + std::to_string(index / 5) +
                    "\":" + key(kProbe, "full" + std::to_string(index));
        full += "}";
        store->addPage("A", kDevice,
                       "{" + std::string(R"("0,0":)") + pictureKey("a0") + R"(,"1,0":)" + key(kProbe, "a1") +
                           R"(,"2,0":)" + folderKey("f2", "S") + R"(,"4,0":)" + folderKey("f4", "Full") + R"(,"0,1":)" +
                           key(kGone, "u5", R"({"keep":"me","n":3})") + R"(,"2,1":)" + pictureKey("a7") + "}",
                       {{"S", "{" + std::string(R"("0,0":)") + backKey() + R"(,"1,0":)" + key(kProbe, "s1") +
                                  R"(,"2,0":)" + folderKey("f2t", "T") + "}"},
                        {"T", "{" + std::string(R"("0,0":)") + backKey() + "}"},
                        {"Full", full}});
        writePng(store->folderOf("A") + "/0,0/CustomImages/state0.png", kRed);
        writePng(store->folderOf("A") + "/2,1/CustomImages/state0.png", kGreen);
        store->addPage("B", kDevice, "{" + std::string(R"("2,0":)") + key(kProbe, "b2") + "}");
        store->load();
        manager->SetDisplayedDeviceUUID(kDevice);
        model = manager->GetModelForDevice(kDevice, false);
        ASSERT_TRUE(show("A", true));
    }

    ::testing::AssertionResult show(const std::string& uuid, bool force = false)
    {
        model->SetDisplayedProfile(uuid, force);
        if (waitFor([&] { return idle(kDevice); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the keys of " << uuid << " did not all arrive";
    }

    void makeView()
    {
        view = std::make_unique<KeyItemGridView>();
        view->UpdateAllUISlot(QString::fromStdString(kDevice));
        view->show();
        ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
    }

    // The middle of a key cell, in view coordinates.
    QPoint cellCentre(int index) const { return QPoint(42 + 38 + (index % 5) * 89, 76 + 38 + (index / 5) * 89); }

    std::string pageFolder(const std::string& uuid) const
    {
        const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile(uuid);
        return page ? page->Folder
                    : (uuid == "A" || uuid == "B" ? store->folderOf(uuid) : store->subFolderOf("A", uuid));
    }

    // The page's manifest as on disk.
    nlohmann::json manifest(const std::string& uuid) const
    {
        return nlohmann::json::parse(readFile(pageFolder(uuid) + "/manifest.json"), nullptr, false);
    }

    // The key's record on disk; null for an empty key.
    nlohmann::json record(const std::string& uuid, int index) const
    {
        const nlohmann::json page = manifest(uuid);
        const std::string name = std::to_string(index % 5) + "," + std::to_string(index / 5);
        if (!page.is_object() || !page.contains("Actions") || !page["Actions"].contains(name))
            return nlohmann::json();
        return page["Actions"][name];
    }

    static std::string titleOf(const nlohmann::json& key)
    {
        if (!key.is_object() || !key["States"].is_array() || key["States"].empty())
            return "<none>";
        return key["States"][0].value("Title", "");
    }

    // The colour of the key's custom picture on disk; invalid without one.
    QColor customPicture(const std::string& uuid, int index) const
    {
        return pictureColour(pageFolder(uuid) + "/" + std::to_string(index % 5) + "," + std::to_string(index / 5) +
                             "/CustomImages/state0.png");
    }

    // What the keypad shows in the middle of the key (black when empty).
    QColor onKeypad(int index) const
    {
        const QImage image = pad->panelImage(index % 5, index / 5);
        if (image.isNull())
            return QColor(Qt::black);
        return pixel(image, image.width() / 2, image.height() / 3);
    }

    // Waits until the keypad shows that colour on the key.
    bool keypadShows(int index, const QColor& colour)
    {
        return waitFor([&] { return idle(kDevice) && near(onKeypad(index), colour); });
    }

    std::string subProfileOf(int index) const
    {
        const auto* folder = dynamic_cast<const KA_SwitchProfile*>(model->GetAction(index));
        return folder ? folder->ProfileUUID : std::string();
    }

    KTXMultiDevicesModelManager* manager = nullptr;
    std::unique_ptr<Store> store;
    std::unique_ptr<KeyItemGridView> view;
    simkeypad::SimKeypad* pad = nullptr;
    KTXActionsGridViewModel* model = nullptr;

private:
    QTemporaryDir mProgram;
};

} // namespace gridedit
