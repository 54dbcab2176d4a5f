// The one XSplit client of the process: an XSplit whose callbacks emit Qt
// signals, so that the XSplit actions and property form on the GUI thread
// receive the plugin's answers and events as queued signals.
//
// Created by the first GetInstance (on the GUI thread, without a parent),
// which registers the signals' value types and starts the pipes; kept until
// the process ends. The signals are emitted on the pipes' reader thread (or
// on the thread that stops the client, for SignalRunning(false)), always
// under the callback table's mutex.
#pragma once

#include "bridges/xsplit/XSplit.h"

class XSplitQt : public XSplit
{
    Q_OBJECT

public:
    static XSplitQt* GetInstance();
    ~XSplitQt() override { XSplitQt::Stop(); }

    // Installs the table of signal emitters, then starts the pipes.
    bool Start() override;
    // Stops the pipes, then clears the table.
    void Stop() override;

    // Whether the sockets to the plugin are connected.
    bool IsConnected();

signals:
    void SignalRunning(bool inRunning);
    void SignalScenesEnumeration(const XSplitScenes& inScenes);
    void SignalSceneStateChanged(quint32 inIndex);
    void SignalActiveSceneAnswer(quint32 inIndex);
    void SignalSourcesEnumeration(const XSplitSources& inSources);
    void SignalLinkedSourcesEnumeration(const std::string& inSource, const std::vector<std::string>& inSources);
    void SignalSourceStateChanged(const std::string& inID, bool inIsEnabled);
    void SignalSourceActiveAnswer(const std::string& inID, bool inIsEnabled);
    void SignalMediaSourcesEnumeration(const XSplitSources& inSources);
    void SignalMediaSourceStateChanged(const std::string& inID, bool inIsPlaying);
    void SignalMicrophoneStateChanged(bool inIsEnabled);
    void SignalSpeakerStateChanged(bool inIsEnabled);
    void SignalOutputsEnumeration(const std::vector<std::string>& inOutputs);
    void SignalOutputStateChanged(const std::string& inName, bool inIsEnabled);
    void SignalOutputActiveAnswer(const std::string& inName, bool inIsEnabled);
    void SignalPushToTalkStateChanged(bool inIsEnabled);
    void SignalScreenshot(const std::string& inFilePath);

private:
    XSplitQt() = default;
};

// Registers "std::string", "std::vector<std::string>", "XSplitScenes" and
// "XSplitSources" for queued signals (GetInstance does it too).
void XSplitQt_RegisterMetaTypes();
