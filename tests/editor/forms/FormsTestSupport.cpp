#include "FormsTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "editor/KeyItemGridView.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfile.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <algorithm>

namespace formstest {

WindowDouble::WindowDouble()
{
    auto* layout = new QVBoxLayout(this);
    view = new KeyItemGridView(this);
    layout->addWidget(view);
    detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("op_wig_detailView"));
    new QVBoxLayout(detail);
    layout->addWidget(detail);
    RegisterMainWindowInterface(this);
}

WindowDouble::~WindowDouble()
{
    // The view closes its form through the window while it still is one.
    delete view;
    view = nullptr;
    if (GetMainWindowInterface() == this)
        RegisterMainWindowInterface(nullptr);
}

void WindowDouble::PrepareDetailViewForm(QWidget* form)
{
    calls << QStringLiteral("prepare");
    detail->layout()->addWidget(form);
    form->show();
}

void WindowDouble::deleteDetailViewForm(QWidget* form)
{
    calls << QStringLiteral("delete");
    if (!form)
        return;
    // As the main window does: closed, taken out and deleted at once.
    form->close();
    detail->layout()->removeWidget(form);
    delete form;
}

void WindowDouble::onDeleteKeyItem(KTXAction* action)
{
    calls << QStringLiteral("onDeleteKeyItem");
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(action);
    if (!model)
        return;
    // The question runs its own event loop, as the key grid's does.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete"), QStringLiteral("Delete this key?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes || !answerYes)
        return;
    const KTXKeyPosition position = model->GetPositionOfAction(action);
    view->DeleteDetailViewForm();
    model->RemoveActionAtPosition(model->GetDisplayedProfileUUID(), position);
}

void FormsTest::SetUp()
{
    KeypadsTest::SetUp();
    qRegisterMetaType<const KTXAction*>("const KTXAction*");
    pad = plug(kSerial);
    // The device manager tells of the keypad's connection some time after
    // the keypad is ready (once its firmware is read); waited for here, the
    // word reaches no window that a test builds later, where it would load
    // the program's profiles again and close the form open then.
    QSignalSpy told(devices, &KTXDeviceManager::deviceStatusChanged);
    startDevices();
    ASSERT_TRUE(waitFor([&] {
        return devices->IsDeviceReady(kDevice) &&
               std::any_of(told.begin(), told.end(), [](const QList<QVariant>& status) {
                   return status.at(0).toString().toStdString() == kDevice && status.at(1).toBool();
               });
    }));
    store = std::make_unique<actionstest::Store>();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    model = models->GetModelForDevice(kDevice, false);
    window = std::make_unique<WindowDouble>();
    window->show();
}

void FormsTest::TearDown()
{
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (model)
        model->SetDisplayedProfile("", true);
    store.reset();
    KeypadsTest::TearDown();
}

void FormsTest::showPage(const std::string& actions, const std::vector<std::pair<std::string, std::string>>& subPages)
{
    store->addPage("A", kDevice, actions, subPages);
    store->load();
    KTXMultiDevicesModelManager::GetInstance()->SetDisplayedDeviceUUID(kDevice);
    model->SetDisplayedProfile("A", true);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
}

PropertyInspectorBase* FormsTest::open(int column, int row)
{
    createPropertyInspector(window->view, model->GetDisplayedProfile(), KTXKeyPosition{column, row},
                            model->GetActionAtPosition(KTXKeyPosition{column, row}));
    return openForm();
}

PropertyInspectorBase* FormsTest::openForm() const
{
    return window->view->detailViewForm();
}

KTXAction* FormsTest::actionAt(int column, int row) const
{
    return model->GetActionAtPosition(KTXKeyPosition{column, row});
}

KTXProfile* FormsTest::page() const
{
    return model->GetDisplayedProfile();
}

nlohmann::json FormsTest::savedKey(int column, int row) const
{
    const nlohmann::json manifest = nlohmann::json::parse(readFile(store->folderOf("A") + "/manifest.json"));
    const std::string name = std::to_string(column) + "," + std::to_string(row);
    if (!manifest.contains("Actions") || !manifest["Actions"].contains(name))
        return nullptr;
    return manifest["Actions"][name];
}

std::string FormsTest::customImage(int column, int row, int state) const
{
    const nlohmann::json key = savedKey(column, row);
    if (key.is_null() || !key.contains("States") || key["States"].size() <= static_cast<size_t>(state))
        return "";
    const nlohmann::json& entry = key["States"][state];
    if (!entry.contains("Image") || !entry["Image"].is_string() || entry["Image"].get<std::string>().empty())
        return "";
    return store->folderOf("A") + "/" + std::to_string(column) + "," + std::to_string(row) + "/CustomImages/" +
           entry["Image"].get<std::string>();
}

void writeImage(const QString& path, const QColor& colour, int side, const char* format)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, format));
}

} // namespace formstest
