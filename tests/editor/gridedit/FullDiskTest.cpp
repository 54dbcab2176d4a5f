// Saves on a full disk: a child process of this executable gets a mount
// namespace of its own in which its temporary folder (the page store, the
// settings, everything the cases write) is a small tmpfs, filled up before
// the edit. A key dropped then is told once as not kept, the old manifest
// stays whole, and the grid and the keypad show the page as stored; an
// import is told once as failed. With room again the next edit is kept.
#include "GridEditSupport.h"

#include "preferences/Preference.h"
#include "profiles/ProfileArchive.h"
#include "support/TestChild.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace gridedit;

namespace {

constexpr char kChildDisk[] = "TP_FULL_DISK_FOLDER";

// Writes a file into the folder until the disk is full; its path.
std::string fillDisk(const std::string& folder)
{
    const std::string path = folder + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return path;
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    return path;
}

// Every message box that opens is answered with its first button; its text
// and informative text are kept.
class BoxRecorder
{
public:
    BoxRecorder()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == mLast)
                return;
            mLast = box;
            texts << box->text() + QStringLiteral(" | ") + box->informativeText();
            if (!box->buttons().isEmpty())
                box->buttons().constFirst()->click();
        });
        mTimer.start(5);
    }
    QStringList texts;

private:
    QTimer mTimer;
    QPointer<QMessageBox> mLast;
};

class FullDisk : public GridEditTest
{
protected:
    bool drop(const char* identifier, int index)
    {
        QMimeData* data = catalogueData(identifier);
        const QPoint point = cellCentre(index);
        QDragEnterEvent enter(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QDropEvent event(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
        delete data;
        return event.isAccepted();
    }
    // Runs what the edit queued to its end: the box shown is closed, and a
    // report queued behind it would run now, its box answered and recorded.
    static void settle()
    {
        ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(FullDisk, DISABLED_AnEditThatCannotBeSavedIsToldOnceAndTheStoredPageIsShown)
{
    openKeypad();
    Settings::SetDontAskBeforeReplacingKeys(true);
    makeView();
    const std::string disk = qEnvironmentVariable(kChildDisk).toStdString();
    ASSERT_FALSE(disk.empty());
    // An archive of page B to import later, made while there is room.
    const std::string archive = disk + "/B.tessalyPadProfile";
    {
        ProfileArchive::Writer writer = ProfileArchive::openWriter(archive, 0, 9);
        ASSERT_TRUE(writer.isOpen());
        ASSERT_TRUE(ProfileArchive::addFolderTree(writer, store->folderOf("B"), true, "B.tyProfile"));
        ASSERT_TRUE(ProfileArchive::closeWriter(writer));
    }
    const std::string manifestPath = pageFolder("A") + "/manifest.json";
    const std::string stored = readFile(manifestPath);
    const std::string filler = fillDisk(disk);

    // A drop on an empty key and one that replaces a key: each is told once,
    // and the keys show what is stored.
    BoxRecorder boxes;
    ASSERT_TRUE(drop(kProbe, 3));
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    settle();
    EXPECT_EQ(boxes.texts, QStringList{"The change to the profile \"A\" could not be saved. | It is not kept: the keys "
                                       "show what is stored. The disk may be full."});
    EXPECT_EQ(readFile(manifestPath), stored);
    EXPECT_EQ(model->GetAction(3), nullptr);
    EXPECT_TRUE(view->keyCells().at(3)->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(keypadShows(3, Qt::black));
    EXPECT_EQ(view->selectedIndex(), 3);
    EXPECT_EQ(view->detailViewForm(), nullptr);

    const std::string titleBefore = titleOf(record("A", 1));
    ASSERT_TRUE(drop(kOpenChildActionUUID, 1));
    ASSERT_TRUE(waitUntil([&] { return boxes.texts.size() == 2; }));
    settle();
    EXPECT_EQ(boxes.texts.size(), 2);
    EXPECT_EQ(readFile(manifestPath), stored);
    ASSERT_NE(model->GetAction(1), nullptr);
    EXPECT_EQ(model->GetAction(1)->GetUUID(), kProbe);
    EXPECT_EQ(titleOf(record("A", 1)), titleBefore);

    // An import: one box of its own.
    std::unique_ptr<Preference> dialog(Preference::CreateInstance(nullptr));
    dialog->ImportProfile(archive);
    settle();
    ASSERT_EQ(boxes.texts.size(), 3);
    EXPECT_TRUE(boxes.texts.last().startsWith(QStringLiteral("The profile could not be imported. | Nothing of "
                                                             "\"B.tessalyPadProfile\" was stored")))
        << boxes.texts.last().toStdString();

    // With room again the next drop is kept, and nothing is told.
    ASSERT_TRUE(OrvFile_DeleteFile(filler));
    ASSERT_TRUE(drop(kProbe, 3));
    settle();
    EXPECT_EQ(boxes.texts.size(), 3);
    EXPECT_EQ(record("A", 3).value("UUID", ""), kProbe);
    ASSERT_NE(model->GetAction(3), nullptr);
}

} // namespace

// The child: a mount namespace of its own (taken while it has one thread),
// with a 4 MiB tmpfs on the folder it is given, made its temporary folder.
TP_TEST_CHILD(GridEditFullDisk)
{
    const QByteArray folder = qgetenv(kChildDisk);
    if (folder.isEmpty() || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
        std::printf("No private mount namespace with a tmpfs: %s\n", std::strerror(errno));
        return kTestChildCannotRun;
    }
    qputenv("TMPDIR", folder);
    qputenv("XDG_RUNTIME_DIR", folder);
    qputenv("XDG_CONFIG_HOME", folder + "/config");
    qputenv("XDG_DATA_HOME", folder + "/data");
    return runTestsInChild("FullDisk.*", argc, argv);
}

TEST(FullDisks, AreToldOnceAndLoseNothingStored)
{
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildDisk), mountPoint.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    expectChildTestsPass("GridEditFullDisk", environment, 1, 240000);
}
