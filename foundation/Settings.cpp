#include "foundation/Settings.h"

#include "foundation/DebugLog.h"
#include "foundation/PreferredProfileWriter.h"
#include "foundation/SettingsTesting.h"
#include "foundation/orv/OrvString.h"
#include "platform/InstanceLock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

ORV_DBG_MODULE("Settings")

namespace {

const QString kDevices = QStringLiteral("Devices");
const QString kProfilesInfo = QStringLiteral("KTXProfilesInfo");
const QString kDeviceName = QStringLiteral("DeviceName");
const QString kBrightness = QStringLiteral("map_dev_brightness");
const QString kProfilesSorting = QStringLiteral("KTXProfilesSorting");
const QString kProfilesPreferred = QStringLiteral("KTXProfilesPreferred");
const QString kPreferredDevice = QStringLiteral("PreferredDevice");
const QString kLastUsedNameIndex = QStringLiteral("LastUsedNameIndex");
const QString kSkipThisVersion = QStringLiteral("sw_update_skip_this_ver");
const QString kDontShowQuit = QStringLiteral("msg_box_quit_dont_show_again");
const QString kDontShowDelete = QStringLiteral("msg_box_delete_item_dont_show_again");
const QString kLastSmartProfileApp = QStringLiteral("KVXLastUsedSmartProfileAppPath");
const QString kLastKnownObsPath = QStringLiteral("last_known_obs_path");
const QString kLaunchedBefore = QStringLiteral("hasBeenLaunchedBefore");

// How long a save of the settings that a lock holds back waits before it
// looks at the lock again, at first and at most.
constexpr int kFirstLockLookMs = 50;
constexpr int kLockLookMs = 1000;
// How long the end of the program waits for a lock of the settings file
// before it lets the next instance start without its save.
constexpr std::chrono::milliseconds kEndSaveWaitMs{10000};

// The store's settings object. A settings object saves its changes when the
// event loop next runs, and a save takes the settings file's lock and waits
// for it as long as it is taken, on the thread of the object: the GUI
// thread. So the save is made only once no lock is in the way (a lock left
// by a save that is over goes first): while one is, the changes stay in
// memory, where every settings object of the file reads them, and the lock
// is looked at again, ever less often, from a timer.
class StoreSettings final : public QSettings
{
public:
    StoreSettings()
        : QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
    {
        mLater.setSingleShot(true);
        QObject::connect(&mLater, &QTimer::timeout, this, [this] { saveUnlessLocked(); });
    }

    // Saves now when no lock is in the way; else false, with why.
    bool saveNowUnlessLocked(QString* why)
    {
        if (!PreferredProfileWriter::NoLockInTheWay(fileName(), why))
            return false;
        mLater.stop();
        mHeldBack = false;
        sync();
        return true;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QSettings::event(event);
        saveUnlessLocked();
        return true;
    }

private:
    void saveUnlessLocked()
    {
        QString why;
        if (!PreferredProfileWriter::NoLockInTheWay(fileName(), &why)) {
            if (!mHeldBack)
                KTXLOG("The settings are saved once the lock %s.lock is gone: %s", qUtf8Printable(fileName()),
                       qUtf8Printable(why));
            mLater.start(mHeldBack ? std::min(mLater.interval() * 2, kLockLookMs) : kFirstLockLookMs);
            mHeldBack = true;
            return;
        }
        if (mHeldBack)
            KTXLOG("The settings file's lock is gone: the settings are saved");
        mHeldBack = false;
        // Qt's own save: it takes the lock, which nothing holds.
        QEvent update(QEvent::UpdateRequest);
        QSettings::event(&update);
    }

    QTimer mLater;
    bool mHeldBack = false;
};

// A settings object of the store whose changes the event loop does not save
// (a QSettings object saves its changes when the event loop next runs). Every
// settings object of the file sees them at once, and they are saved with the
// next save of any of them, or when this object goes.
class UnsavedSettings final : public QSettings
{
public:
    UnsavedSettings()
        : QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
    {
    }

protected:
    bool event(QEvent* event) override { return event->type() == QEvent::UpdateRequest || QSettings::event(event); }
};

QVariantMap devicesWithPreferredProfiles(const QVariant& stored, const std::map<QString, QString>& profiles);

// The object is made together with its holder, so it is destroyed (and its
// changes saved) before the Qt globals that it used. The writer goes first
// and ends its thread; then the settings objects go, and the one that holds
// the preferred profiles in memory (unsaved) saves them, with everything
// else not saved yet, as a settings object does when it is destroyed: the
// one write of the end of the process.
//
// The writer's thread ends earlier, when the application object goes:
// once the process is ending, the statics that a write uses (Qt's among
// them) are destroyed one by one, some of them before this object, and no
// thread may still be at work then.
void endPreferredProfileWriter();

struct Store
{
    std::unique_ptr<StoreSettings> settings{new StoreSettings};
    std::unique_ptr<UnsavedSettings> unsaved{new UnsavedSettings};
    QString lastKnownObsPath;
    std::unique_ptr<PreferredProfileWriter> writer;

    PreferredProfileWriter& preferredProfileWriter()
    {
        if (!writer) {
            writer =
                std::make_unique<PreferredProfileWriter>(settings->fileName(), kDevices, &devicesWithPreferredProfiles);
            if (QCoreApplication::instance())
                qAddPostRoutine(&endPreferredProfileWriter);
        }
        return *writer;
    }
};

Store& store()
{
    static Store instance;
    if (!instance.settings)
        instance.settings = std::make_unique<StoreSettings>();
    if (!instance.unsaved)
        instance.unsaved = std::make_unique<UnsavedSettings>();
    return instance;
}

void endPreferredProfileWriter()
{
    store().writer.reset();
}

// --- Conversions that log a value of the wrong type ------------------------

QByteArray describe(const QVariant& value)
{
    if (value.userType() == QMetaType::QString)
        return "the text \"" + value.toString().toUtf8() + "\"";
    return QByteArray("a value of type ") + value.typeName();
}

bool toBool(const QVariant& value, const QString& what)
{
    switch (value.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool();
    case QMetaType::QString: {
        const QString text = value.toString().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("false") || text == QLatin1String("1") ||
            text == QLatin1String("0"))
            return value.toBool();
        break;
    }
    default:
        break;
    }
    const bool result = value.toBool();
    KTXLOG("The setting %s holds %s, not a boolean; read as %s", qUtf8Printable(what), describe(value).constData(),
           result ? "true" : "false");
    return result;
}

int toInt(const QVariant& value, const QString& what)
{
    bool ok = false;
    const int result = value.toInt(&ok);
    if (!ok)
        KTXLOG("The setting %s holds %s, not a number; read as %d", qUtf8Printable(what), describe(value).constData(),
               result);
    return result;
}

QString toText(const QVariant& value, const QString& what)
{
    if (value.userType() == QMetaType::QString)
        return value.toString();
    QVariant converted = value;
    if (!converted.convert(QMetaType::QString)) {
        KTXLOG("The setting %s holds %s, not a text; read as empty", qUtf8Printable(what), describe(value).constData());
        return QString();
    }
    return converted.toString();
}

QVariantMap toMap(const QVariant& value, const QString& what)
{
    if (value.userType() == QMetaType::QVariantMap || value.canConvert<QVariantMap>())
        return value.toMap();
    KTXLOG("The setting %s holds %s, not a map; read as empty", qUtf8Printable(what), describe(value).constData());
    return QVariantMap();
}

// --- Top-level keys ---------------------------------------------------------

bool readBool(const QString& key, bool fallback)
{
    const QVariant value = g_settings->value(key);
    return value.isValid() ? toBool(value, key) : fallback;
}

int readInt(const QString& key, int fallback)
{
    const QVariant value = g_settings->value(key);
    return value.isValid() ? toInt(value, key) : fallback;
}

QString readQText(const QString& key)
{
    const QVariant value = g_settings->value(key);
    return value.isValid() ? toText(value, key) : QString();
}

std::string readText(const QString& key)
{
    return readQText(key).toStdString();
}

void writeText(const QString& key, const std::string& text)
{
    g_settings->setValue(key, QString::fromStdString(text));
}

// --- The "Devices" map ------------------------------------------------------

QVariantMap readDevices()
{
    const QVariant value = g_settings->value(kDevices);
    return value.isValid() ? toMap(value, kDevices) : QVariantMap();
}

QVariantMap mapEntry(const QVariantMap& map, const QString& key, const QString& what)
{
    const auto found = map.constFind(key);
    return found == map.constEnd() ? QVariantMap() : toMap(found.value(), what);
}

QString devicePath(const QString& deviceId)
{
    return kDevices + QLatin1Char('/') + deviceId;
}

// One entry of a device, directly in its map or in its "KTXProfilesInfo";
// an invalid QVariant when absent. *what receives the entry's name for the
// log.
QVariant readDeviceEntry(const std::string& deviceId, const QString& entry, bool inProfilesInfo, QString* what)
{
    const QString id = QString::fromStdString(deviceId);
    QString path = devicePath(id);
    QVariantMap map = mapEntry(readDevices(), id, path);
    if (inProfilesInfo) {
        path += QLatin1Char('/') + kProfilesInfo;
        map = mapEntry(map, kProfilesInfo, path);
    }
    *what = path + QLatin1Char('/') + entry;
    return map.value(entry);
}

// The "Devices" map with one entry of a device set.
QVariantMap withDeviceEntry(QVariantMap devices, const QString& id, const QString& entry, const QVariant& value,
                            bool inProfilesInfo)
{
    QVariantMap device = mapEntry(devices, id, devicePath(id));
    if (inProfilesInfo) {
        QVariantMap info = mapEntry(device, kProfilesInfo, devicePath(id) + QLatin1Char('/') + kProfilesInfo);
        info.insert(entry, value);
        device.insert(kProfilesInfo, info);
    } else {
        device.insert(entry, value);
    }
    devices.insert(id, device);
    return devices;
}

void writeDeviceEntry(const std::string& deviceId, const QString& entry, const QVariant& value, bool inProfilesInfo)
{
    g_settings->setValue(
        kDevices, withDeviceEntry(readDevices(), QString::fromStdString(deviceId), entry, value, inProfilesInfo));
}

QString readDeviceText(const std::string& deviceId, const QString& entry, bool inProfilesInfo)
{
    QString what;
    const QVariant value = readDeviceEntry(deviceId, entry, inProfilesInfo, &what);
    return value.isValid() ? toText(value, what) : QString();
}

// The "Devices" map of the settings file (stored) with the preferred
// profiles set: the edit of the preferred-profile writer.
QVariantMap devicesWithPreferredProfiles(const QVariant& stored, const std::map<QString, QString>& profiles)
{
    QVariantMap devices = stored.isValid() ? toMap(stored, kDevices) : QVariantMap();
    for (const auto& profile : profiles)
        devices = withDeviceEntry(devices, profile.first, kProfilesPreferred, profile.second, true);
    return devices;
}

// The writer saves nothing more for a device whose entry goes.
void forgetPreferredProfile(const std::string& deviceId)
{
    if (store().writer)
        store().writer->forget(QString::fromStdString(deviceId));
}

} // namespace

// --- The settings object ----------------------------------------------------

const KTXSettingsStore g_settings;

QSettings* KTXSettingsStore::get() const
{
    return store().settings.get();
}

void Settings_DiscardStoreForTesting()
{
    Store& instance = store();
    if (instance.writer) {
        // A test that cleared the store in memory does not get back what
        // the writer had still to save.
        for (const auto& value : instance.writer->pending())
            if (readDeviceText(value.first.toStdString(), kProfilesPreferred, true) != value.second)
                instance.writer->forget(value.first);
        instance.writer->flush();
    }
    instance.unsaved.reset();
    instance.settings->sync();
    instance.settings.reset();
    instance.lastKnownObsPath.clear();
}

void Settings_HoldPreferredProfileWritesForTesting(bool hold)
{
    store().preferredProfileWriter().hold(hold);
}

bool Settings_WaitForHeldPreferredProfileWriteForTesting(int timeoutMs)
{
    return store().preferredProfileWriter().waitUntilHeld(std::chrono::milliseconds(timeoutMs));
}

void Settings_SavePreferredProfilesForTesting()
{
    store().preferredProfileWriter().flush();
}

int Settings_PreferredProfileWritesForTesting()
{
    return store().preferredProfileWriter().writes();
}

int Settings_PreferredProfileLockWaitsForTesting()
{
    return store().preferredProfileWriter().lockWaits();
}

std::string Settings_PreferredProfileInFileForTesting(const std::string& deviceId)
{
    // A copy is read by a settings object of its own, which reads it from
    // the disk (the objects of the store's file share what they read).
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("copy.conf"));
    if (!QFile::copy(g_settings->fileName(), copy))
        return std::string();
    const QSettings file(copy, QSettings::IniFormat);
    const QString id = QString::fromStdString(deviceId);
    return file.value(kDevices)
        .toMap()
        .value(id)
        .toMap()
        .value(kProfilesInfo)
        .toMap()
        .value(kProfilesPreferred)
        .toString()
        .toStdString();
}

namespace Settings {

bool GetAllowChooseFirmware()
{
    return readBool(QStringLiteral("hd_update_allow_choose_firmware"), false);
}

bool GetAlwaysNewVersion()
{
    return readBool(QStringLiteral("sw_update_always_new_version"), false);
}

std::string GetPreferredLanguage()
{
    return readText(QStringLiteral("preferred_localized_language"));
}

std::string GetReleaseNotesLocalPath()
{
    return readText(QStringLiteral("sw_update_release_notes_local_path"));
}

int GetUpdateCheckTime()
{
    return readInt(QStringLiteral("sw_update_set_time_for_check"), -1);
}

bool GetBackgroundUpdateCheckDisabled()
{
    return readBool(QStringLiteral("background_check_for_update_disabled"), false);
}

std::string GetSoundboardPlayingGif()
{
    return readText(QStringLiteral("soundboard_playing_gif"));
}

int GetTextCharactersLimit()
{
    return readInt(QStringLiteral("text_characters_limit"), 0);
}

int GetStreamlabsObsPort()
{
    return readInt(QStringLiteral("streamlabs_obs_port"), 28194);
}

bool GetHasBeenLaunchedBefore()
{
    return readBool(kLaunchedBefore, false);
}

void SetHasBeenLaunchedBefore()
{
    g_settings->setValue(kLaunchedBefore, true);
}

std::string GetSkipThisVersion()
{
    return readText(kSkipThisVersion);
}

void SetSkipThisVersion(const std::string& version)
{
    writeText(kSkipThisVersion, version);
}

void RemoveSkipThisVersion()
{
    g_settings->remove(kSkipThisVersion);
}

bool GetDontShowDeleteItemMessage()
{
    return readBool(kDontShowDelete, false);
}

void SetDontShowDeleteItemMessage(bool dontShow)
{
    g_settings->setValue(kDontShowDelete, dontShow);
}

bool GetDontAskBeforeReplacingKeys()
{
    return readBool(QStringLiteral("KVXDontAskBeforeReplacingKeys"), false);
}

void SetDontAskBeforeReplacingKeys(bool dontAsk)
{
    g_settings->setValue(QStringLiteral("KVXDontAskBeforeReplacingKeys"), dontAsk);
}

bool GetDontShowQuitMessage()
{
    return readBool(kDontShowQuit, false);
}

void SetDontShowQuitMessage(bool dontShow)
{
    g_settings->setValue(kDontShowQuit, dontShow);
}

bool GetActionListCollapsed(const std::string& category)
{
    return readBool(QStringLiteral("action_list_collapse_") + QString::fromStdString(category), false);
}

void SetActionListCollapsed(const std::string& category, bool collapsed)
{
    g_settings->setValue(QStringLiteral("action_list_collapse_") + QString::fromStdString(category), collapsed);
}

std::string GetCustomActionImagesLastPath()
{
    return readText(QStringLiteral("KTXCustomActionImagesLastPath"));
}

void SetCustomActionImagesLastPath(const std::string& path)
{
    writeText(QStringLiteral("KTXCustomActionImagesLastPath"), path);
}

std::string GetProfilesLastPath()
{
    return readText(QStringLiteral("KTXProfilesLastPath"));
}

void SetProfilesLastPath(const std::string& path)
{
    writeText(QStringLiteral("KTXProfilesLastPath"), path);
}

std::string GetLastSelectedFirmwarePath()
{
    return readText(QStringLiteral("KTXLastSelectedFirmwarePath"));
}

void SetLastSelectedFirmwarePath(const std::string& path)
{
    writeText(QStringLiteral("KTXLastSelectedFirmwarePath"), path);
}

std::string GetTwitterAttachmentsLastPath()
{
    return readText(QStringLiteral("KTXTwitterAttachmentsLastPath"));
}

void SetTwitterAttachmentsLastPath(const std::string& path)
{
    writeText(QStringLiteral("KTXTwitterAttachmentsLastPath"), path);
}

std::string GetLastUsedSmartProfileAppPath()
{
    return readText(kLastSmartProfileApp);
}

void SetLastUsedSmartProfileAppPath(const std::string& path)
{
    writeText(kLastSmartProfileApp, path);
}

QString GetLastKnownObsPath()
{
    Store& instance = store();
    instance.lastKnownObsPath = readQText(kLastKnownObsPath);
    return instance.lastKnownObsPath;
}

void SetLastKnownObsPath(const QString& path)
{
    Store& instance = store();
    if (path.isEmpty() || path == instance.lastKnownObsPath)
        return;
    instance.lastKnownObsPath = path;
    g_settings->setValue(kLastKnownObsPath, path);
}

std::string GetDeviceName(const std::string& deviceId)
{
    return readDeviceText(deviceId, kDeviceName, false).toStdString();
}

void SetDeviceName(const std::string& deviceId, const std::string& name)
{
    writeDeviceEntry(deviceId, kDeviceName, QString::fromStdString(name), false);
}

int GetDeviceBrightness(const std::string& deviceId)
{
    QString what;
    const QVariant value = readDeviceEntry(deviceId, kBrightness, false, &what);
    return value.isValid() ? toInt(value, what) : 80;
}

void SetDeviceBrightness(const std::string& deviceId, int brightness)
{
    writeDeviceEntry(deviceId, kBrightness, brightness, false);
}

std::string GetPreferredProfile(const std::string& deviceId)
{
    return readDeviceText(deviceId, kProfilesPreferred, true).toStdString();
}

void SetPreferredProfile(const std::string& deviceId, const std::string& profileUuid)
{
    // In memory at once; saved by the writer, off this thread.
    Store& instance = store();
    const QString id = QString::fromStdString(deviceId);
    const QString uuid = QString::fromStdString(profileUuid);
    instance.unsaved->setValue(kDevices, withDeviceEntry(readDevices(), id, kProfilesPreferred, uuid, true));
    instance.preferredProfileWriter().note(id, uuid);
}

std::vector<std::string> GetProfilesSorting(const std::string& deviceId)
{
    return OrvString_Split(readDeviceText(deviceId, kProfilesSorting, true).toStdString(), ",");
}

QString GetProfilesSortingText(const std::string& deviceId)
{
    return readDeviceText(deviceId, kProfilesSorting, true);
}

void SetProfilesSorting(const std::string& deviceId, const std::vector<std::string>& profileUuids)
{
    writeDeviceEntry(deviceId, kProfilesSorting, QString::fromStdString(OrvString_Join(profileUuids, ",")), true);
}

void RemoveDevice(const std::string& deviceId)
{
    forgetPreferredProfile(deviceId);
    QVariantMap devices = readDevices();
    devices.remove(QString::fromStdString(deviceId));
    g_settings->setValue(kDevices, devices);
}

std::string GetPreferredDevice()
{
    const QVariantMap devices = readDevices();
    const auto found = devices.constFind(kPreferredDevice);
    if (found == devices.constEnd())
        return std::string();
    return toText(found.value(), devicePath(kPreferredDevice)).toStdString();
}

void SetPreferredDevice(const std::string& deviceId)
{
    QVariantMap devices = readDevices();
    devices.insert(kPreferredDevice, QString::fromStdString(deviceId));
    g_settings->setValue(kDevices, devices);
}

int GetLastUsedNameIndex()
{
    const QVariantMap devices = readDevices();
    const auto found = devices.constFind(kLastUsedNameIndex);
    return found == devices.constEnd() ? 0 : toInt(found.value(), devicePath(kLastUsedNameIndex));
}

void SetLastUsedNameIndex(int index)
{
    QVariantMap devices = readDevices();
    devices.insert(kLastUsedNameIndex, index);
    g_settings->setValue(kDevices, devices);
}

QMap<QString, QString> GetActionGlobalData(const std::string& actionId)
{
    const QString group = QStringLiteral("KTXActionGlobalData/") + QString::fromStdString(actionId);
    QMap<QString, QString> data;
    g_settings->beginGroup(group);
    const QStringList keys = g_settings->childKeys();
    for (const QString& key : keys)
        data.insert(key, toText(g_settings->value(key), group + QLatin1Char('/') + key));
    g_settings->endGroup();
    return data;
}

void SetActionGlobalData(const std::string& actionId, const QMap<QString, QString>& data)
{
    g_settings->beginGroup(QStringLiteral("KTXActionGlobalData/") + QString::fromStdString(actionId));
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        g_settings->setValue(it.key(), it.value());
    g_settings->endGroup();
}

void ResetRememberedChoices()
{
    g_settings->remove(kSkipThisVersion);
    g_settings->remove(kDontShowQuit);
    g_settings->remove(kDontShowDelete);
    g_settings->remove(kLastSmartProfileApp);
}

void MigrateProfilesInfo()
{
    const QVariant oldInfo = g_settings->value(kProfilesInfo);
    if (!oldInfo.isValid() || g_settings->contains(kDevices))
        return;
    if (oldInfo.userType() != QMetaType::QVariantMap && !oldInfo.canConvert<QVariantMap>()) {
        KTXLOG("The old profile information holds %s, not a map; it is not migrated", describe(oldInfo).constData());
        return;
    }
    QVariantMap unnamedDevice;
    unnamedDevice.insert(kProfilesInfo, oldInfo.toMap());
    QVariantMap devices;
    devices.insert(QString(), unnamedDevice);
    g_settings->setValue(kDevices, devices);
    KTXLOG("Moved the old profile information into the device settings");
}

int RemoveSaveLeftovers()
{
    // A save of another instance's may be under way: only the instance's.
    if (!platform::holdsInstanceLock())
        return 0;
    return PreferredProfileWriter::RemoveLeftovers(g_settings->fileName());
}

void SaveNow()
{
    Store& instance = store();
    const auto deadline = std::chrono::steady_clock::now() + kEndSaveWaitMs;
    if (instance.writer && !instance.writer->flush(kEndSaveWaitMs))
        KTXLOG("The preferred profiles are not saved yet: the settings file's lock is held");
    QString why;
    std::chrono::milliseconds pause{kFirstLockLookMs};
    while (!instance.settings->saveNowUnlessLocked(&why)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            KTXLOG("The settings are saved only once the lock %s.lock is gone, after the program let the next "
                   "instance start: %s",
                   qUtf8Printable(instance.settings->fileName()), qUtf8Printable(why));
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(kLockLookMs));
    }
}

void AdoptUnnamedDeviceSettings(const std::string& deviceId)
{
    if (!g_settings->contains(kDevices))
        return;
    const QString id = QString::fromStdString(deviceId);
    QVariantMap devices = readDevices();
    const auto unnamed = devices.constFind(QString());
    if (unnamed != devices.constEnd() && !devices.contains(id)) {
        devices.insert(id, unnamed.value());
        KTXLOG("Device %s takes over the profile information of an older version", deviceId.c_str());
    }
    forgetPreferredProfile(std::string());
    devices.remove(QString());
    g_settings->setValue(kDevices, devices);
}

} // namespace Settings
