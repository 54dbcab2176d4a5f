// Reading ".iic" files: the name a file gives, and files that are truncated,
// damaged, hostile or no files at all. A file that cannot be read whole
// gives nothing to convert, says why in the log, and does so quickly.
#include "LegacyTestSupport.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "profiles/KTXProfileManager.h"

#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace legacytest;

using Parser = KTXProfileLegacyParser;
using LegacyFile = LegacyTest;

constexpr qint64 kQuickMs = 2000;

TEST_F(LegacyFile, NameComesFromTheFileName)
{
    // A loaded profile of another device already bears the name "Taken".
    const std::string taken = path("Taken.tyProfile");
    OrvFile_MakeDirectory(taken, true);
    ASSERT_TRUE(writeBytes(taken + "/manifest.json", R"({"Actions":{},"DeviceUUID":"@(1)[4617/1/AAAA]",)"
                                                     R"("Name":"Taken","Version":"1.0"})"));
    KTXProfileManager* manager = KTXProfileManager::GetInstance();
    ASSERT_TRUE(manager->LoadProfileAtPath(taken));

    const QByteArray bytes = fileBytes(fileContent(keyModel({keyEntry(0, "KAT_HOTKEY")})));
    const std::pair<const char*, const char*> cases[] = {
        {"Stream.iic", "Stream"}, {"my.set.iic", "my.set"},    {".iic", "Unknown"},
        {"plain", "plain"},       {"Taken.iic", "Taken copy"},
    };
    for (const auto& [file, name] : cases) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(writeBytes(path(file), bytes));
        const KTXLegacyProfile record = Parser::ReadLegacyProfileFile(path(file));
        EXPECT_EQ(record.Name, name);
        EXPECT_FALSE(record.KeyModel.isEmpty());
    }
    manager->UnloadProfiles();
}

// A file that reads whole: trailing bytes after the map are never read, and
// a map without "KeyItemModel" map gives nothing to convert.
TEST_F(LegacyFile, ReadsTheLeadingMapOnly)
{
    const QByteArray sample = fileBytes(sampleContent());
    ASSERT_TRUE(writeBytes(path("trailing.iic"), sample + QByteArray("\xff\xff\xff\xff garbage", 12)));
    const KTXLegacyProfile record = Parser::ReadLegacyProfileFile(path("trailing.iic"));
    // Pictures compare by identity: compare the entries by key.
    EXPECT_EQ(record.KeyModel.keys(), sampleContent()["KeyItemModel"].toMap().keys());

    for (const QVariant& model : {QVariant(), QVariant("KeyItemModel"), QVariant(QVariantList{1, 2})}) {
        LogCapture log;
        QVariantMap content{{"version", 3}};
        if (model.isValid())
            content.insert("KeyItemModel", model);
        ASSERT_TRUE(writeBytes(path("nomodel.iic"), fileBytes(content)));
        const KTXLegacyProfile empty = Parser::ReadLegacyProfileFile(path("nomodel.iic"));
        EXPECT_TRUE(empty.KeyModel.isEmpty());
        EXPECT_TRUE(empty.Name.empty());
        EXPECT_TRUE(log.contains("it holds no key model"));
    }
}

// The import of a file that fails: an empty record, a log line that names
// the file, quickly, and a conversion that writes nothing.
void expectRefused(const std::string& file, const std::string& destination, const std::string& label)
{
    SCOPED_TRACE(label);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    KTXLegacyProfile record = Parser::ReadLegacyProfileFile(file);
    EXPECT_LT(timer.elapsed(), kQuickMs);
    EXPECT_TRUE(record.KeyModel.isEmpty());
    EXPECT_TRUE(record.Name.empty());
    EXPECT_TRUE(log.contains("Cannot import the legacy profile " + file + ": "));
    EXPECT_FALSE(Parser::ConvertToProfile(record, destination));
    EXPECT_TRUE(entriesBelow(destination).empty());
}

TEST_F(LegacyFile, DamagedAndHostileFilesAreRefused)
{
    for (const DamagedFile& damaged : damagedFiles()) {
        ASSERT_TRUE(writeBytes(path("damaged.iic"), damaged.bytes));
        expectRefused(path("damaged.iic"), destination(), damaged.label);
    }
}

// Cut anywhere, even inside the last image's checksum, the file fails as a
// whole instead of giving part of the profile.
TEST_F(LegacyFile, TruncatedFileFailsAtEveryLength)
{
    const QByteArray sample = fileBytes(sampleContent());
    ASSERT_TRUE(writeBytes(path("whole.iic"), sample));
    ASSERT_FALSE(Parser::ReadLegacyProfileFile(path("whole.iic")).KeyModel.isEmpty());
    // Maps are written from their last key to their first: here an image
    // makes the file's last bytes.
    QVariantMap imageLast = fileContent(keyModel({}));
    imageLast.insert("A", QVariantMap{{"userImg", picture(3, 3, Qt::red)}});

    for (const QByteArray& whole : {sample, fileBytes(imageLast)}) {
        std::vector<int> accepted;
        for (int length = 0; length < whole.size(); ++length) {
            ASSERT_TRUE(writeBytes(path("cut.iic"), whole.left(length)));
            if (!Parser::ReadLegacyProfileFile(path("cut.iic")).KeyModel.isEmpty())
                accepted.push_back(length);
        }
        EXPECT_TRUE(accepted.empty()) << "accepted when cut to " << accepted.front() << " of " << whole.size()
                                      << " bytes";
    }
}

TEST_F(LegacyFile, WhatIsNoRegularFileIsNotRead)
{
    const std::string fifo = path("pipe.iic");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = path("folder.iic");
    OrvFile_MakeDirectory(folder, true);
    // Larger than any legacy file may be; sparse, so that nothing is written.
    const std::string large = path("large.iic");
    ASSERT_TRUE(writeBytes(large, fileBytes(sampleContent())));
    ASSERT_EQ(truncate(large.c_str(), kMaxLegacyFileSize + 1), 0);

    expectRefused(path("missing.iic"), destination(), "a missing file");
    expectRefused(fifo, destination(), "a FIFO");
    expectRefused(folder, destination(), "a folder");
    expectRefused(large, destination(), "a file that is too large");
}

} // namespace
