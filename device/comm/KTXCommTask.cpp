#include "device/comm/KTXCommTask.h"

#include <mutex>

void RegisterKTXCommMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<KTXCommCallback*>("KTXCommCallback*");
        qRegisterMetaType<KTXProControllerChannels>("KTXProControllerChannels");
    });
}

KTXCommTask::KTXCommTask(int type, KTXHWCommImp* driver, KTXCommCallback callback)
    : mDriver(driver), mType(type), mCallback(std::move(callback))
{
}

KTXCommTask::~KTXCommTask() = default;

int KTXCommTask::Execute()
{
    Report(QVariant());
    return 0;
}

void KTXCommTask::ReportDropped()
{
    if (mType == kKTXCommTaskUpdateFW)
        Report(QVariant(false));
}

void KTXCommTask::Report(const QVariant& result)
{
    if (!mCallback)
        return;
    emit reportSignal(new KTXCommCallback(mCallback), result);
}
