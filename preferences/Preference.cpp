#include "preferences/Preference.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "gui/MainWindowInterface.h"

#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

Preference* gInstance = nullptr;

} // namespace

Preference* Preference::CreateInstance(QWidget* parent)
{
    if (!gInstance)
        gInstance = new Preference(parent);
    return gInstance;
}

Preference* Preference::GetInstance()
{
    return gInstance;
}

Preference::Preference(QWidget* parent) : QDialog(parent), mBrightness(new QSlider(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("Preference"));
    mBrightness->setObjectName(QStringLiteral("brightnessSlider"));
    mBrightness->setRange(0, 100);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mBrightness);
    RegisterPreferenceDialog(this);
}

Preference::~Preference()
{
    if (GetPreferenceDialog() == this)
        RegisterPreferenceDialog(nullptr);
    if (gInstance == this)
        gInstance = nullptr;
}

void Preference::onNotifyBrightnessChanged(QString inDeviceUUID, int backlightValue)
{
    if (inDeviceUUID.toStdString() != KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID())
        return;
    const QSignalBlocker blocker(mBrightness);
    mBrightness->setValue(backlightValue);
}
