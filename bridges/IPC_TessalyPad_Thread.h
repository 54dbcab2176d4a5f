// The inter-instance channel over the shared mailbox "TESSALYPADINTERNALSHM", as far as the main window
// uses it: the singleton and the start of its polling. A thin form that
// records its calls, replaced by the real channel later.
//
// GUI thread only.
#pragma once

#include <QObject>

class IPC_TessalyPad_Thread : public QObject
{
    Q_OBJECT

public:
    // Created on first use.
    static IPC_TessalyPad_Thread* GetInstance();
    // Deletes the singleton (at shutdown).
    static void DeleteInstance();

    explicit IPC_TessalyPad_Thread(bool client = false);

    // Sets the poll interval (ms) when it differs and starts the channel.
    void start(int pollIntervalMs);

    int StartCount() const { return mStartCount; }
    int PollInterval() const { return mPollInterval; }
    bool IsClient() const { return mClient; }

private:
    bool mClient;
    int mStartCount = 0;
    int mPollInterval = 0;
};
