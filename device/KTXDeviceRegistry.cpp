#include "device/KTXDeviceRegistry.h"

#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "device/notifier/KTXHIDNotifierImp.h"

#include <map>
#include <mutex>

namespace {

struct HardwareRecord
{
    std::string modelCode;
    KTXDriverFactory factory;
    int family;
    KTXDevice::Properties properties;
};

struct Registries
{
    std::mutex mutex;
    std::vector<HardwareRecord> hardware; // in registration order
    std::map<int, KTXNotifierFactory> notifiers;
};

Registries& registries()
{
    static Registries tables;
    return tables;
}

// A copy of the record of a model, or false for an unknown code.
bool findModel(const std::string& modelCode, HardwareRecord& out)
{
    Registries& tables = registries();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (const HardwareRecord& record : tables.hardware) {
        if (record.modelCode == modelCode) {
            out = record;
            return true;
        }
    }
    return false;
}

void registerHardwareModel(const std::string& modelCode, KTXDriverFactory factory, int family,
                           const KTXDevice::Properties& properties)
{
    Registries& tables = registries();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (HardwareRecord& record : tables.hardware) {
        if (record.modelCode == modelCode) {
            record = HardwareRecord{modelCode, std::move(factory), family, properties};
            return;
        }
    }
    tables.hardware.push_back(HardwareRecord{modelCode, std::move(factory), family, properties});
}

} // namespace

void RegisterDeviceKinds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterKTXDeviceMetaType();
        // The 6-key model has a driver but no record: the program never
        // opens such a keypad.
        registerHardwareModel(KTXHW63TQB5507Imp::kModelCode,
                              [](const KTXDevice& device) -> std::unique_ptr<KTXHWCommImp> {
                                  return std::make_unique<KTXHW63TQB5507Imp>(device);
                              },
                              kKTXFamilyHID,
                              {
                                  {"$model", KTXHW63TQB5507Imp::kModelCode},
                                  {"$family", std::to_string(kKTXFamilyHID)},
                                  {"$hvid", std::to_string(kKTXVendorId)},
                                  {"$hpid", std::to_string(KTXHW63TQB5507Imp::kProductId)},
                                  {"$hman", kKTXManufacturer},
                              });
        RegisterNotifierFactory(kKTXFamilyHID, [] { return new KTXHIDNotifierImp(CreateUdevHidHotplugWatcher()); });
    });
}

KTXNotifierFactory RegisterNotifierFactory(int family, KTXNotifierFactory factory)
{
    Registries& tables = registries();
    std::lock_guard<std::mutex> lock(tables.mutex);
    KTXNotifierFactory previous;
    auto it = tables.notifiers.find(family);
    if (it != tables.notifiers.end()) {
        previous = std::move(it->second);
        tables.notifiers.erase(it);
    }
    if (factory)
        tables.notifiers.emplace(family, std::move(factory));
    return previous;
}

KTXNotifierFactory NotifierFactoryForFamily(int family)
{
    Registries& tables = registries();
    std::lock_guard<std::mutex> lock(tables.mutex);
    auto it = tables.notifiers.find(family);
    return it == tables.notifiers.end() ? KTXNotifierFactory() : it->second;
}

std::vector<std::string> deviceTypesForMask(int mask)
{
    std::vector<std::string> codes;
    Registries& tables = registries();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (const HardwareRecord& record : tables.hardware) {
        if (record.family & mask)
            codes.push_back(record.modelCode);
    }
    return codes;
}

KTXDevice MakeDeviceForModel(const std::string& modelCode)
{
    HardwareRecord record;
    if (!findModel(modelCode, record))
        return KTXDevice();
    return KTXDevice(record.family, record.properties);
}

std::unique_ptr<KTXHWCommImp> CreateDriverForModel(const std::string& modelCode)
{
    HardwareRecord record;
    if (!findModel(modelCode, record) || !record.factory)
        return nullptr;
    return record.factory(KTXDevice(record.family, record.properties));
}

KTXDevice FindRegisteredModelByVidPid(int vendorId, int productId)
{
    std::vector<HardwareRecord> hardware;
    {
        Registries& tables = registries();
        std::lock_guard<std::mutex> lock(tables.mutex);
        hardware = tables.hardware;
    }
    for (const HardwareRecord& record : hardware) {
        if (record.family != kKTXFamilyHID)
            continue;
        const KTXDevice device(record.family, record.properties);
        if (device.GetIntProperty("$hvid") == vendorId && device.GetIntProperty("$hpid") == productId)
            return device;
    }
    return KTXDevice();
}

KTXDriverFactory DriverFactoryForModel(const std::string& modelCode)
{
    HardwareRecord record;
    return findModel(modelCode, record) ? record.factory : KTXDriverFactory();
}
