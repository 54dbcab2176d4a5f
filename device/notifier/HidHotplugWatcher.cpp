#include "device/notifier/HidHotplugWatcher.h"

#include "platform/UdevHidWatcher.h"

namespace {

class UdevHidHotplugWatcher : public HidHotplugWatcher
{
public:
    bool Start(Handler handler, std::string* error) override
    {
        return mWatcher.start(
            [handler = std::move(handler)](const platform::HidrawEvent& raw) {
                HidHotplugEvent event;
                event.arrived = raw.arrived;
                event.vendorId = raw.vendorId;
                event.productId = raw.productId;
                event.path = raw.path;
                handler(event);
            },
            error);
    }
    void Stop() override { mWatcher.stop(); }

private:
    platform::UdevHidWatcher mWatcher;
};

} // namespace

std::unique_ptr<HidHotplugWatcher> CreateUdevHidHotplugWatcher()
{
    return std::make_unique<UdevHidHotplugWatcher>();
}
