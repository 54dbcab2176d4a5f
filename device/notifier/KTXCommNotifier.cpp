#include "device/notifier/KTXCommNotifier.h"

#include "device/KTXDeviceRegistry.h"
#include "device/notifier/KTXCommNotifierImp.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"

KTXCommNotifier::KTXCommNotifier() = default;

KTXCommNotifier::~KTXCommNotifier()
{
    for (auto& entry : mListeners)
        deleteListener(entry.second);
    mListeners.clear();
}

bool KTXCommNotifier::RegisterListener(const KTXDevice& model)
{
    const int family = model.GetFamily();
    if (family == kKTXFamilyNone) {
        KTXLOG("no family in model descriptor %s", model.ToJson().c_str());
        return false;
    }
    auto it = mListeners.find(family);
    if (it == mListeners.end()) {
        const KTXNotifierFactory factory = NotifierFactoryForFamily(family);
        KTXCommNotifierImp* listener = factory ? factory() : nullptr;
        if (!listener) {
            KTXLOG("no listener for family %d", family);
            return false;
        }
        KTXSafeConnect::Connect(listener, &KTXCommNotifierImp::reportDeviceAdded, this,
                                &KTXCommNotifier::reportDeviceAdded);
        KTXSafeConnect::Connect(listener, &KTXCommNotifierImp::reportDeviceRemoved, this,
                                &KTXCommNotifier::reportDeviceRemoved);
        it = mListeners.emplace(family, listener).first;
    }
    it->second->AddModel(model);
    return true;
}

bool KTXCommNotifier::RegisterListener(const std::string& modelCode)
{
    return RegisterListener(MakeDeviceForModel(modelCode));
}

void KTXCommNotifier::UnregisterListener(int family)
{
    auto it = mListeners.find(family);
    if (it == mListeners.end())
        return;
    KTXCommNotifierImp* listener = it->second;
    mListeners.erase(it);
    deleteListener(listener);
}

void KTXCommNotifier::UnregisterModel(const KTXDevice& model)
{
    auto it = mListeners.find(model.GetFamily());
    if (it == mListeners.end())
        return;
    it->second->RemoveModel(model.GetId());
    if (!it->second->HasModels())
        UnregisterListener(model.GetFamily());
}

void KTXCommNotifier::UnregisterModel(const std::string& modelCode)
{
    UnregisterModel(MakeDeviceForModel(modelCode));
}

void KTXCommNotifier::SuspendListeners(int mask)
{
    for (auto& entry : mListeners) {
        if (entry.first & mask)
            emit entry.second->doSuspend();
    }
}

void KTXCommNotifier::ResumeListeners(int mask)
{
    for (auto& entry : mListeners) {
        if (entry.first & mask)
            emit entry.second->doResume();
    }
}

void KTXCommNotifier::RestartListeners(int mask)
{
    for (auto& entry : mListeners) {
        if (entry.first & mask) {
            emit entry.second->doSuspend();
            emit entry.second->doResume();
        }
    }
}

KTXCommNotifierImp* KTXCommNotifier::GetListener(int family) const
{
    auto it = mListeners.find(family);
    return it == mListeners.end() ? nullptr : it->second;
}

void KTXCommNotifier::deleteListener(KTXCommNotifierImp* listener)
{
    disconnect(listener, nullptr, this, nullptr);
    listener->Shutdown();
    delete listener;
}
