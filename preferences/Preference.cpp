#include "preferences/Preference.h"

#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "gui/MainWindowInterface.h"

#include <QFile>

#include <QSignalBlocker>

#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

ORV_DBG_MODULE("Preference")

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

void Preference::ImportProfile(Preference* dialog, const std::string& path)
{
    if (!dialog)
        return;
    dialog->mCalls << QStringLiteral("ImportProfile %1").arg(QString::fromStdString(path));
}

QString Preference::getFwVersionFromBin(const QString& path, const QString& marker, int skip)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KTXLOG("Error: Could not open firmware binary file.");
        return QString();
    }
    const QByteArray bytes = file.readAll();
    const QByteArray needle = marker.toLatin1();
    QByteArray version;
    if (!needle.isEmpty()) {
        for (int at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + 1)) {
            const int begin = at + needle.size() + skip;
            if (begin < 0 || begin > bytes.size())
                continue;
            int end = bytes.indexOf('\0', begin);
            if (end < 0)
                end = bytes.size();
            version = bytes.mid(begin, std::min(end - begin, 31));
        }
    }
    KTXLOG("Firmwareversion in bin: %s", version.constData());
    return QString::fromLatin1(version);
}

void Preference::ShowAtTab(int index)
{
    mCalls << QStringLiteral("ShowAtTab %1").arg(index);
    show();
    raise();
    activateWindow();
}

void Preference::RefreshForDeviceIfDisplayed(const std::string& deviceId)
{
    if (!isVisible() || deviceId != KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID())
        return;
    mCalls << QStringLiteral("RefreshForDeviceIfDisplayed %1").arg(QString::fromStdString(deviceId));
}
