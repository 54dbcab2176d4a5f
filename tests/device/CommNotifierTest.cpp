// The device notifier facade with a listener that stands in for a real
// arrival listener: one listener per family on its own thread, suspend,
// resume and restart by mask, reports reaching the GUI thread, and listeners
// stopped on their own thread and their thread ended before they are deleted.
#include "device/KTXDeviceRegistry.h"
#include "device/notifier/KTXCommNotifier.h"
#include "device/notifier/KTXCommNotifierImp.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// What the listeners did, shared with the test after they are gone.
struct Journal
{
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(event);
    }

    mutable std::mutex mutex;
    std::vector<std::string> entries;
    std::atomic<int> created{0};
};

// Reports every model it holds as arrived when it resumes, as a real
// listener reports the keypads already attached.
class TestListener : public KTXCommNotifierImp
{
public:
    explicit TestListener(std::shared_ptr<Journal> journal) : mJournal(std::move(journal)) { ++mJournal->created; }
    ~TestListener() override
    {
        const bool onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        mJournal->add(std::string("deleted") + (ListenerThread()->isFinished() ? " after its thread ended" : "") +
                      (onGuiThread ? " on the GUI thread" : ""));
    }

    void onSuspend() override
    {
        mJournal->add(where("suspend"));
        mActive = false;
    }
    void onResume() override
    {
        mJournal->add(where("resume"));
        if (mActive || !HasModels())
            return;
        mActive = true;
        for (const auto& model : GetModels())
            emit reportDeviceAdded(QString::fromStdString(model.second.ToJson()));
    }

private:
    std::string where(const char* what)
    {
        return what + std::string(QThread::currentThread() == ListenerThread() ? "" : " elsewhere");
    }

    std::shared_ptr<Journal> mJournal;
};

class CommNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterDeviceKinds();
        mPrevious = RegisterNotifierFactory(kKTXFamilyHID, [journal = mJournal] { return new TestListener(journal); });
    }
    void TearDown() override { RegisterNotifierFactory(kKTXFamilyHID, mPrevious); }

    static KTXDevice secondModel()
    {
        return KTXDevice(kKTXFamilyHID, {{"$model", "TEST"}, {"$hvid", "4617"}, {"$hpid", "9"}});
    }

    std::shared_ptr<Journal> mJournal = std::make_shared<Journal>();
    KTXNotifierFactory mPrevious;
};

TEST_F(CommNotifierTest, OneInactiveListenerPerFamilyOnItsOwnThread)
{
    KTXCommNotifier notifier;
    ASSERT_TRUE(notifier.RegisterListener(std::string("63TQB5507")));
    ASSERT_TRUE(notifier.RegisterListener(secondModel()));
    EXPECT_EQ(mJournal->created, 1);

    KTXCommNotifierImp* listener = notifier.GetListener(kKTXFamilyHID);
    ASSERT_TRUE(listener);
    EXPECT_FALSE(listener->isActive());
    EXPECT_EQ(listener->GetModels().size(), 2u);
    EXPECT_EQ(listener->GetModels().count("@(1)[4617/1/]"), 1u);
    EXPECT_EQ(listener->thread(), listener->ListenerThread());
    EXPECT_NE(listener->thread(), QThread::currentThread());
    EXPECT_TRUE(waitUntil([&] { return listener->ListenerThread()->isRunning(); }));

    // Models without a record, families without a listener factory.
    EXPECT_FALSE(notifier.RegisterListener(std::string("63TQM5507")));
    EXPECT_FALSE(notifier.RegisterListener(KTXDevice()));
    EXPECT_FALSE(notifier.RegisterListener(KTXDevice(kKTXFamilyWiFi, {{"$sn", "W"}})));
    EXPECT_FALSE(notifier.GetListener(kKTXFamilyWiFi));
    EXPECT_EQ(mJournal->created, 1);
}

TEST_F(CommNotifierTest, SuspendsResumesAndRestartsByMask)
{
    KTXCommNotifier notifier;
    QStringList reports;
    bool reportsOnGuiThread = true;
    QObject::connect(&notifier, &KTXCommNotifier::reportDeviceAdded, &notifier, [&](const QString& text) {
        reports.append(text);
        reportsOnGuiThread = reportsOnGuiThread && QThread::currentThread() == qApp->thread();
    });
    ASSERT_TRUE(notifier.RegisterListener(MakeDeviceForModel("63TQB5507")));
    KTXCommNotifierImp* listener = notifier.GetListener(kKTXFamilyHID);

    // A mask without the family changes nothing; the calls are handled in
    // order, so the family's own resume shows whether it did.
    notifier.ResumeListeners(kKTXFamilyMUX | kKTXFamilyWiFi);
    notifier.ResumeListeners(kKTXFamilyHID);
    ASSERT_TRUE(waitUntil([&] { return listener->isActive() && reports.size() == 1; }));
    EXPECT_THAT(mJournal->events(), ElementsAre("resume"));
    EXPECT_EQ(reports.front().toStdString(), MakeDeviceForModel("63TQB5507").ToJson());
    EXPECT_TRUE(reportsOnGuiThread);

    notifier.SuspendListeners(kKTXFamilyMUX);
    notifier.SuspendListeners(kKTXFamilyAll);
    ASSERT_TRUE(waitUntil([&] { return !listener->isActive(); }));
    EXPECT_THAT(mJournal->events(), ElementsAre("resume", "suspend"));

    notifier.RestartListeners(kKTXFamilyWiFi);
    notifier.RestartListeners(kKTXFamilyHID);
    ASSERT_TRUE(waitUntil([&] { return mJournal->events().size() == 4 && reports.size() == 2; }));
    EXPECT_THAT(mJournal->events(), ElementsAre("resume", "suspend", "suspend", "resume"));
    EXPECT_TRUE(listener->isActive());
}

TEST_F(CommNotifierTest, ListenersStopOnTheirThreadBeforeTheyAreDeleted)
{
    {
        KTXCommNotifier notifier;
        const KTXDevice first = MakeDeviceForModel("63TQB5507");
        ASSERT_TRUE(notifier.RegisterListener(first));
        ASSERT_TRUE(notifier.RegisterListener(secondModel()));
        notifier.ResumeListeners(kKTXFamilyAll);
        ASSERT_TRUE(waitUntil([&] { return notifier.GetListener(kKTXFamilyHID)->isActive(); }));

        // The listener goes with its last model.
        notifier.UnregisterModel(first);
        EXPECT_TRUE(notifier.GetListener(kKTXFamilyHID));
        notifier.UnregisterModel(secondModel());
        EXPECT_FALSE(notifier.GetListener(kKTXFamilyHID));
        EXPECT_THAT(mJournal->events(),
                    ElementsAre("resume", "suspend", "deleted after its thread ended on the GUI thread"));

        // A later registration makes a new, inactive listener.
        ASSERT_TRUE(notifier.RegisterListener(std::string("63TQB5507")));
        ASSERT_TRUE(notifier.GetListener(kKTXFamilyHID));
        EXPECT_FALSE(notifier.GetListener(kKTXFamilyHID)->isActive());
        EXPECT_EQ(mJournal->created, 2);

        // Unregistering a family without listener does nothing.
        notifier.UnregisterListener(kKTXFamilyWiFi);
        notifier.UnregisterModel(std::string("63TQM5507"));
        EXPECT_TRUE(notifier.GetListener(kKTXFamilyHID));
    }
    // Deleting the facade stops and deletes the new listener too.
    EXPECT_THAT(mJournal->events(), ElementsAre("resume", "suspend", "deleted after its thread ended on the GUI thread",
                                                "suspend", "deleted after its thread ended on the GUI thread"));

    KTXCommNotifier notifier;
    ASSERT_TRUE(notifier.RegisterListener(std::string("63TQB5507")));
    notifier.UnregisterListener(kKTXFamilyHID);
    EXPECT_FALSE(notifier.GetListener(kKTXFamilyHID));
    EXPECT_EQ(mJournal->events().back(), "deleted after its thread ended on the GUI thread");
}

} // namespace
