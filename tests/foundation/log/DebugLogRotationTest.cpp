// The log file's size limit: a full file is moved aside by the rotation and
// the lines go on in a new one, none lost, torn or written twice, also while
// several threads write; a rotation that cannot move the file is not tried
// at every line.
#include "LogTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <thread>

namespace {

constexpr int64_t kLimit = 8192;

// Numbered files as the program keeps them: "log0.log" is written, a
// rotation moves every one a number up. Nothing is dropped, so that the
// test sees every line.
struct Rotation
{
    QString folder;
    std::atomic<int> calls{0};
    bool moves = true;

    QString path(int number) const { return folder + QStringLiteral("/log%1.log").arg(number); }

    static void rotate(void* userData)
    {
        auto* self = static_cast<Rotation*>(userData);
        ++self->calls;
        // A line of the rotation itself: it must not wait for the file.
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "Rotation::rotate", "moving the log aside");
        if (!self->moves)
            return;
        int last = 0;
        while (QFile::exists(self->path(last + 1)))
            ++last;
        for (int number = last; number >= 0; --number)
            QFile::rename(self->path(number), self->path(number + 1));
    }
};

std::vector<QByteArray> fileLines(const QString& path)
{
    QFile file(path);
    std::vector<QByteArray> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.isEmpty() || text.endsWith('\n')) << path.toStdString();
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line);
    }
    return lines;
}

class LogRotation : public LogTest
{
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        rotation.folder = folder.path();
        reset(kDbgSinkCallback);
        dbgcommand(("logfile " + rotation.path(0).toStdString()).c_str());
        dbgsetlogfilelimit(kLimit, &Rotation::rotate, &rotation);
    }

    QTemporaryDir folder;
    Rotation rotation;
};

TEST_F(LogRotation, FullFilesAreMovedAsideAndNoLineIsLostOrTorn)
{
    constexpr int kWriters = 4;
    constexpr int kLines = 400;
    const std::string padding(100, 'p');
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w]() {
            for (int i = 0; i < kLines; ++i)
                dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "Writer::Run", "writer %d line %d %s", w, i,
                           padding.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    dbgtest_reset(0);

    // Some 100 KB in files of at most 8 KB.
    EXPECT_GE(rotation.calls.load(), 10);
    std::map<std::string, int> seen;
    std::map<int, int> nextOfWriter;
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("log*.log")}, QDir::Files);
    EXPECT_EQ(files.size(), rotation.calls.load() + 1);
    // The oldest file has the highest number: read from there down.
    for (int number = files.size() - 1; number >= 0; --number) {
        const QString path = rotation.path(number);
        EXPECT_LE(QFile(path).size(), kLimit) << path.toStdString();
        for (const QByteArray& line : fileLines(path)) {
            EXPECT_EQ(line.count("writer "), line.contains("using log file") ? 0 : 1) << line.constData();
            const int at = line.indexOf("writer ");
            if (at < 0)
                continue;
            int writer = -1;
            int index = -1;
            ASSERT_EQ(sscanf(line.constData() + at, "writer %d line %d", &writer, &index), 2) << line.constData();
            EXPECT_TRUE(line.endsWith(QByteArray::fromStdString(padding))) << line.constData();
            // Each writer's lines in their order, across the files.
            EXPECT_EQ(index, nextOfWriter[writer]) << line.constData();
            nextOfWriter[writer] = index + 1;
            ++seen[line.mid(at).toStdString()];
        }
    }
    EXPECT_EQ(seen.size(), size_t(kWriters * kLines));
    for (const auto& entry : seen)
        EXPECT_EQ(entry.second, 1) << entry.first;
    // The rotation's own lines reached the other sinks only.
    int rotationLines = 0;
    for (const CollectedLine& line : takeLines())
        rotationLines += line.text.find("moving the log aside") != std::string::npos;
    EXPECT_EQ(rotationLines, rotation.calls.load());
}

TEST_F(LogRotation, ARotationThatLeavesTheFileIsNotTriedAgainUntilTheNextLogFile)
{
    rotation.moves = false;
    const std::string padding(200, 'q');
    for (int i = 0; i < 200; ++i)
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "Writer::Run", "line %d %s", i, padding.c_str());
    EXPECT_EQ(rotation.calls.load(), 1);
    EXPECT_EQ(fileLines(rotation.path(0)).size(), 201u); // with the log's own first line
    EXPECT_GT(QFile(rotation.path(0)).size(), kLimit);

    // A new "logfile" command tries again.
    rotation.moves = true;
    dbgcommand(("logfile " + rotation.path(0).toStdString()).c_str());
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "Writer::Run", "after");
    EXPECT_EQ(rotation.calls.load(), 2);
    EXPECT_EQ(fileLines(rotation.path(1)).size(), 202u);
    const std::vector<QByteArray> fresh = fileLines(rotation.path(0));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(fresh[0].endsWith("after"));
}

TEST_F(LogRotation, WithoutALimitTheFileGrows)
{
    dbgsetlogfilelimit(0, &Rotation::rotate, &rotation);
    const std::string padding(200, 'r');
    for (int i = 0; i < 100; ++i)
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "Writer::Run", "line %d %s", i, padding.c_str());
    EXPECT_EQ(rotation.calls.load(), 0);
    EXPECT_GT(QFile(rotation.path(0)).size(), kLimit);
}

} // namespace
