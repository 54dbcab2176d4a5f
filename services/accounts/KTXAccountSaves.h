// The account manager's saves of the account arrays, made without the GUI
// thread ever waiting on the Secret Service, which may take as long as its
// unlock prompt is open (or its time limit, 60 s, when it is stuck).
//
// A save (KTXAccountListSave) is carried out in its order: each account's
// credentials, then the array, then the removal of credentials no listed
// account names. Its steps on the settings run on the GUI thread, where the
// program's settings objects live (a save of the file writes what every one
// of them holds, so it must not come in the middle of another change); its
// questions to the Secret Service are asked one at a time on a thread of
// this object's, whose answer comes back to the GUI thread as a queued call.
//
// Saves run one after another in the order they were asked for. A save asked
// for while one of the same array waits (has not begun) takes its place:
// the latest list wins, and no array is written twice out of order.
//
// Lives on the GUI thread; every call comes from there.
#pragma once

#include "services/accounts/KTXAccountStorage.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

class KTXAccountSaves : public QObject
{
public:
    KTXAccountSaves();
    // Lets go of the thread of the questions: one that still waits for an
    // answer ends once it has it (or with the process).
    ~KTXAccountSaves() override;

    // Saves the list as the array under key (a copy of each account is
    // taken now); forgotten names the credential targets of accounts that
    // left the list, to be removed after the array.
    void save(const std::string& key, const KTXAccountList& list, const QStringList& forgotten = QStringList());
    // Whether a save waits or runs.
    bool busy() const { return mRunning || !mWaiting.empty(); }
    // Carries the saves out on the calling thread without its event loop,
    // for at most limit. When the Secret Service has not answered by then,
    // the arrays not written yet are written as they stand, without the
    // credentials still to be stored (each credential stays readable, old or
    // new) and without removals; from then on the Secret Service is not
    // waited for again, and later saves write their arrays at once.
    void finish(std::chrono::milliseconds limit);

private:
    struct Line;

    // Runs the steps of the saves until one waits for an answer or none is
    // left.
    void pump();
    void ask(const KTXKeyringRequest& question);
    // The answer to the question asked, when it has come.
    void takeAnswer();
    void writeArraysAsTheyStand();
    // The thread of the questions: asks each as it comes and hands its
    // answer back.
    static void askQuestions(std::shared_ptr<Line> line);

    std::shared_ptr<Line> mLine;
    std::unique_ptr<KTXAccountListSave> mRunning;
    std::deque<std::unique_ptr<KTXAccountListSave>> mWaiting;
    bool mAsking = false;
    bool mGaveUp = false;
};
