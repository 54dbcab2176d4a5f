// A hotplug watcher driven by the simulated keypad bus: every plug and
// unplug becomes an arrival or removal event on the listener's thread, the
// way the system's watcher delivers udev events.
#pragma once

#include "device/notifier/HidHotplugWatcher.h"

#include "simkeypad/SimKeypad.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class SimHotplugWatcher : public HidHotplugWatcher
{
public:
    // The USB ids of the nodes the bus announces, shared with the test:
    // the ids of the next plug, and those of every node seen.
    struct Ids
    {
        std::mutex mutex;
        std::pair<int, int> next{-1, -1};
        std::map<std::string, std::pair<int, int>> byPath;
        std::atomic<int> started{0};
        std::atomic<int> stopped{0};
        // While a watcher runs: hands it an event as if the system had
        // reported it (a node the bus does not have, for example).
        std::function<void(const HidHotplugEvent&)> deliver;
    };

    explicit SimHotplugWatcher(std::shared_ptr<Ids> ids) : mIds(std::move(ids)) {}
    ~SimHotplugWatcher() override { Stop(); }

    bool Start(Handler handler, std::string*) override
    {
        Stop();
        auto state = std::make_shared<State>();
        state->context = new QObject(); // on the listener's thread
        mState = state;
        std::shared_ptr<Ids> ids = mIds;
        auto deliver = [state, handler](const HidHotplugEvent& event) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->context)
                QMetaObject::invokeMethod(
                    state->context, [handler, event] { handler(event); }, Qt::QueuedConnection);
        };
        {
            std::lock_guard<std::mutex> lock(ids->mutex);
            ids->deliver = deliver;
        }
        mListener =
            simkeypad::SimHid::instance().addPlugListener([ids, deliver](const std::string& path, bool arrived) {
                HidHotplugEvent event;
                event.arrived = arrived;
                event.path = path;
                {
                    std::lock_guard<std::mutex> lock(ids->mutex);
                    if (arrived && ids->next.first >= 0) {
                        ids->byPath[path] = ids->next;
                        ids->next = {-1, -1};
                    }
                    auto it = ids->byPath.find(path);
                    if (it != ids->byPath.end()) {
                        event.vendorId = it->second.first;
                        event.productId = it->second.second;
                    }
                }
                deliver(event);
            });
        ++mIds->started;
        return true;
    }

    void Stop() override
    {
        if (!mState)
            return;
        simkeypad::SimHid::instance().removePlugListener(mListener);
        {
            std::lock_guard<std::mutex> lock(mIds->mutex);
            mIds->deliver = nullptr;
        }
        QObject* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            std::swap(context, mState->context);
        }
        delete context; // drops the events still queued
        mState.reset();
        ++mIds->stopped;
    }

private:
    struct State
    {
        std::mutex mutex;
        QObject* context = nullptr;
    };

    std::shared_ptr<Ids> mIds;
    std::shared_ptr<State> mState;
    int mListener = -1;
};
