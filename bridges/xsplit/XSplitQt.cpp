#include "bridges/xsplit/XSplitQt.h"

#include <QCoreApplication>

namespace {

XSplitQt* qt(void* userData)
{
    return static_cast<XSplitQt*>(userData);
}

} // namespace

void XSplitQt_RegisterMetaTypes()
{
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<std::string>>("std::vector<std::string>");
    qRegisterMetaType<XSplitScenes>("XSplitScenes");
    qRegisterMetaType<XSplitSources>("XSplitSources");
}

XSplitQt* XSplitQt::GetInstance()
{
    static XSplitQt* instance = [] {
        XSplitQt_RegisterMetaTypes();
        auto* created = new XSplitQt();
        created->Start();
        // The client lives until the process ends, but its listening socket
        // goes with the event loop: nothing of it stays after a quit.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, created, [created] { created->Stop(); });
        return created;
    }();
    return instance;
}

bool XSplitQt::Start()
{
    XSplitCallbackTable table;
    table.userData = this;
    table.running = [](XSplit*, bool running, void* self) { emit qt(self)->SignalRunning(running); };
    table.scenesEnumeration = [](XSplit*, const XSplitScenes& scenes, void* self) {
        emit qt(self)->SignalScenesEnumeration(scenes);
    };
    table.sceneStateChanged = [](XSplit*, uint32_t index, void* self) {
        emit qt(self)->SignalSceneStateChanged(index);
    };
    table.activeSceneAnswer = [](XSplit*, uint32_t index, void* self) {
        emit qt(self)->SignalActiveSceneAnswer(index);
    };
    table.sourcesEnumeration = [](XSplit*, const XSplitSources& sources, void* self) {
        emit qt(self)->SignalSourcesEnumeration(sources);
    };
    table.linkedSourcesEnumeration = [](XSplit*, const std::string& source, const std::vector<std::string>& ids,
                                        void* self) { emit qt(self)->SignalLinkedSourcesEnumeration(source, ids); };
    table.sourceStateChanged = [](XSplit*, const std::string& id, bool enabled, void* self) {
        emit qt(self)->SignalSourceStateChanged(id, enabled);
    };
    table.sourceActiveAnswer = [](XSplit*, const std::string& id, bool enabled, void* self) {
        emit qt(self)->SignalSourceActiveAnswer(id, enabled);
    };
    table.mediaSourcesEnumeration = [](XSplit*, const XSplitSources& sources, void* self) {
        emit qt(self)->SignalMediaSourcesEnumeration(sources);
    };
    table.mediaSourceStateChanged = [](XSplit*, const std::string& id, bool playing, void* self) {
        emit qt(self)->SignalMediaSourceStateChanged(id, playing);
    };
    table.microphoneStateChanged = [](XSplit*, bool enabled, void* self) {
        emit qt(self)->SignalMicrophoneStateChanged(enabled);
    };
    table.speakerStateChanged = [](XSplit*, bool enabled, void* self) {
        emit qt(self)->SignalSpeakerStateChanged(enabled);
    };
    table.outputsEnumeration = [](XSplit*, const std::vector<std::string>& names, void* self) {
        emit qt(self)->SignalOutputsEnumeration(names);
    };
    table.outputStateChanged = [](XSplit*, const std::string& name, bool active, void* self) {
        emit qt(self)->SignalOutputStateChanged(name, active);
    };
    table.outputActiveAnswer = [](XSplit*, const std::string& name, bool active, void* self) {
        emit qt(self)->SignalOutputActiveAnswer(name, active);
    };
    table.pushToTalkStateChanged = [](XSplit*, bool enabled, void* self) {
        emit qt(self)->SignalPushToTalkStateChanged(enabled);
    };
    table.screenshot = [](XSplit*, const std::string& path, void* self) { emit qt(self)->SignalScreenshot(path); };
    SetCallbackTable(&table);
    return XSplit::Start();
}

void XSplitQt::Stop()
{
    XSplit::Stop();
    SetCallbackTable(nullptr);
}

bool XSplitQt::IsConnected()
{
    return IsPipeConnected();
}
