// The two tables that tie device kinds to code: the model registry (model
// code -> driver factory, family and the model's fixed properties) and the
// notifier registry (family -> factory of that family's arrival listener).
//
// Both are filled by RegisterDeviceKinds(), called once before the device
// manager starts (tests call it too; later calls change nothing). Lookups may
// run on any thread.
#pragma once

#include "device/KTXDevice.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KTXCommNotifierImp;

using KTXDriverFactory = std::function<std::unique_ptr<KTXHWCommImp>(const KTXDevice& device)>;
using KTXNotifierFactory = std::function<KTXCommNotifierImp*()>;

// Fills both registries with the program's device kinds, once per process.
void RegisterDeviceKinds();

// Enters the listener factory of a family and returns the one it replaces
// (empty when there was none); an empty factory removes the record.
KTXNotifierFactory RegisterNotifierFactory(int family, KTXNotifierFactory factory);

// The listener factory of a family; empty when the family has none.
KTXNotifierFactory NotifierFactoryForFamily(int family);

// The codes of the registered models whose family has a bit in the mask, in
// registry order.
std::vector<std::string> deviceTypesForMask(int mask);

// The descriptor of a registered model (its family and fixed properties, so
// for HID the id @(1)[V/P/]); the empty descriptor for an unknown code.
KTXDevice MakeDeviceForModel(const std::string& modelCode);

// A driver for the model, made with MakeDeviceForModel of the code; null for
// an unknown code.
std::unique_ptr<KTXHWCommImp> CreateDriverForModel(const std::string& modelCode);

// The descriptor of the first HID model with these USB ids; the empty
// descriptor when none has them.
KTXDevice FindRegisteredModelByVidPid(int vendorId, int productId);

// The driver factory of a registered model; empty for an unknown code.
KTXDriverFactory DriverFactoryForModel(const std::string& modelCode);
