/*
 * Works off array saves one at a time: save() queues copied accounts, pump() takes the front save
 * and runs its steps until one yields a question, and ask() puts that question into the shared
 * Line. The worker asks it, stores the answer and posts takeAnswer(), which feeds the answer to
 * the running save and pumps again. The fields of Line are guarded by its mutex, while the queue,
 * mRunning and the two flags belong to the GUI thread. finish() drives the same cycle by waiting
 * on the condition variable instead of the event loop.
 */
#include "services/accounts/KTXAccountSaves.h"

#include "foundation/DebugLog.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

ORV_DBG_MODULE("AccountSaves")

// The questions to the Secret Service and their answers, shared with the
// thread that asks them, which outlives the saves object when it is still
// waiting for an answer as the object goes.
struct KTXAccountSaves::Line
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<KTXKeyringRequest> question;
    std::optional<SecretStore::Result> answer;
    KTXAccountSaves* owner = nullptr; // told of an answer; null once gone
    // True just while the worker has released the mutex to ask; the destructor reads it to choose
    // between joining and detaching.
    bool asking = false;
    bool ending = false;
    std::thread thread;
};

KTXAccountSaves::KTXAccountSaves() : mLine(std::make_shared<Line>())
{
    mLine->owner = this;
}

KTXAccountSaves::~KTXAccountSaves()
{
    bool stillAsking = false;
    {
        std::lock_guard<std::mutex> lock(mLine->mutex);
        // The worker posts to the owner while holding this mutex, so once the pointer is null no
        // further call is queued; calls queued earlier are dropped with the QObject.
        mLine->owner = nullptr;
        mLine->ending = true;
        stillAsking = mLine->asking;
    }
    mLine->changed.notify_all();
    if (!mLine->thread.joinable())
        return;
    // A question still under way may take the Secret Service's whole time
    // limit: its thread ends once it has the answer.
    if (stillAsking)
        mLine->thread.detach();
    else
        mLine->thread.join();
}

void KTXAccountSaves::save(const std::string& key, const KTXAccountList& list, const QStringList& forgotten)
{
    QList<KTXStoredAccount> accounts;
    for (const AccountAbstract* account : list)
        accounts << storedAccountOf(*account);
    if (mGaveUp) {
        KTXAccountListSave(key, accounts, forgotten).writeArrayNow();
        return;
    }
    // A running save has left mWaiting, so it is not altered. With A running, a second save of A
    // queues behind it and a third replaces the second.
    for (const std::unique_ptr<KTXAccountListSave>& waiting : mWaiting) {
        if (waiting->key() == key) {
            waiting->replace(accounts, forgotten);
            return;
        }
    }
    mWaiting.push_back(std::make_unique<KTXAccountListSave>(key, accounts, forgotten));
    pump();
}

void KTXAccountSaves::pump()
{
    while (!mAsking && !mGaveUp) {
        if (!mRunning) {
            if (mWaiting.empty())
                return;
            mRunning = std::move(mWaiting.front());
            mWaiting.pop_front();
        }
        const std::optional<KTXKeyringRequest> question = mRunning->next();
        if (question)
            ask(*question);
        else
            mRunning.reset();
    }
}

void KTXAccountSaves::ask(const KTXKeyringRequest& question)
{
    mAsking = true;
    {
        std::lock_guard<std::mutex> lock(mLine->mutex);
        mLine->question = question;
        // Started by the first question and kept for later ones; its own shared pointer keeps Line
        // alive after a detach.
        if (!mLine->thread.joinable())
            mLine->thread = std::thread(&KTXAccountSaves::askQuestions, mLine);
    }
    mLine->changed.notify_all();
}

void KTXAccountSaves::takeAnswer()
{
    std::optional<SecretStore::Result> answer;
    {
        std::lock_guard<std::mutex> lock(mLine->mutex);
        // Swapping empties the slot, so a queued call whose answer finish() has already taken
        // finds nothing and returns.
        answer.swap(mLine->answer);
    }
    if (!answer || !mAsking)
        return;
    mAsking = false;
    if (mGaveUp)
        return;
    if (mRunning)
        mRunning->answer(*answer);
    pump();
}

void KTXAccountSaves::finish(std::chrono::milliseconds limit)
{
    // One deadline covers all questions: with a limit of 5000 ms and a first answer after 3000 ms,
    // 2000 ms remain for the rest.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pump();
    while (busy() && mAsking && !mGaveUp) {
        {
            // This lock must be released before takeAnswer(), which locks the same non-recursive
            // mutex.
            std::unique_lock<std::mutex> lock(mLine->mutex);
            if (!mLine->changed.wait_until(lock, deadline, [this] { return mLine->answer.has_value(); }))
                break;
        }
        takeAnswer();
    }
    if (busy() && !mGaveUp)
        writeArraysAsTheyStand();
}

void KTXAccountSaves::writeArraysAsTheyStand()
{
    KTXLOG("The Secret Service has not answered: the account lists are written without the credentials it has not "
           "stored yet");
    mGaveUp = true;
    if (mRunning)
        mRunning->writeArrayNow();
    mRunning.reset();
    // In the order they were asked for: the latest list of an array is
    // written last.
    for (const std::unique_ptr<KTXAccountListSave>& waiting : mWaiting)
        waiting->writeArrayNow();
    mWaiting.clear();
}

void KTXAccountSaves::askQuestions(std::shared_ptr<Line> line)
{
    std::unique_lock<std::mutex> lock(line->mutex);
    for (;;) {
        // Ending is tested before the question, so one not yet taken is dropped and the
        // destructor's join returns soon.
        line->changed.wait(lock, [&] { return line->ending || line->question.has_value(); });
        if (line->ending)
            return;
        const KTXKeyringRequest question = *line->question;
        line->question.reset();
        line->asking = true;
        lock.unlock();
        SecretStore::Result answer = question.ask();
        lock.lock();
        line->asking = false;
        line->answer = std::move(answer);
        if (KTXAccountSaves* owner = line->owner)
            QMetaObject::invokeMethod(
                owner, [owner] { owner->takeAnswer(); }, Qt::QueuedConnection);
        line->changed.notify_all();
    }
}
