// Custom key images: storing, clearing, copying and swapping them.
#include "PagesTestSupport.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ScreenScaleTesting.h"
#include "profiles/KTXProfile.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using pagestest::readFile;
using pagestest::writeFile;

// Writes a picture of the given size in one colour (format by the name's
// extension, or the given format).
void writePicture(const std::string& path, int width, int height, Qt::GlobalColor colour, const char* format = nullptr)
{
    // The format has an alpha channel, but each Qt::GlobalColor passed in here is opaque, so the
    // saved picture has no see-through parts.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    // A failed assertion leaves only this helper, not the calling test, so the path is printed to
    // tell which picture could not be written.
    ASSERT_TRUE(image.save(QString::fromStdString(path), format)) << path;
}

// Each channel may differ by up to 15, which leaves room for scaling: against Qt::red a red value
// of 240 passes and 239 fails. Alpha has no such room, so a stored image that is even slightly
// transparent fails.
bool near(const QColor& actual, Qt::GlobalColor expected)
{
    const QColor e(expected);
    return std::abs(actual.red() - e.red()) < 16 && std::abs(actual.green() - e.green()) < 16 &&
           std::abs(actual.blue() - e.blue()) < 16 && actual.alpha() == 255;
}

// A stand-in for a live action: its own image of a state.
struct PluginImageAction
{
    std::string stateImagePath(int state, bool highResolution) const
    {
        return "plugin/state" + std::to_string(state) + (highResolution ? "@2x.png" : ".png");
    }
};

// A page in a private folder whose key (1,0) holds a two-state record.
class CustomImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factor is set through a free function and outlives the fixture, so each test starts
        // from a known 1.0 and stored images measure 72 x 72 unless the test changes it.
        ScreenScale_SetFactorForTesting(1.0);
        page = std::make_unique<KTXProfile>("PAGE", folder, "Page", "1.0", "", KTXProfileKeyGrid());
        page->SetActionSettingsAt(pagestest::record(pagestest::kTwoStates, 2).get(), key);
    }
    // A failed assertion can end a test while the factor is still 2; resetting it here keeps that
    // from reaching later tests.
    void TearDown() override { ScreenScale_SetFactorForTesting(1.0); }

    // Looks the record up afresh at each call, so a test sees the page's current state. The key
    // must hold a record, since the pointer is not checked.
    KTXProfileActionSettings& keyRecord() { return *page->GetActionSettingsAt(key); }
    // Takes the key as the text of its folder name, "column,row", so {2, 1} is passed as "2,1".
    std::string imagesFolder(const std::string& pageFolder, const std::string& keyText) const
    {
        return pageFolder + "/" + keyText + "/CustomImages";
    }
    // Builds the path without creating anything, so it can also name a file that is meant to be
    // missing.
    std::string source(const std::string& name) const { return sources.path().toStdString() + "/" + name; }

    QTemporaryDir dir;
    QTemporaryDir sources;
    // Initialised from dir, as images is from folder, so these members must stay declared in this
    // order. The page comes last and is therefore destroyed before the temporary folders are
    // removed.
    const std::string folder = dir.path().toStdString() + "/PAGE.tyProfile";
    const KTXKeyPosition key{1, 0};
    const std::string images = folder + "/1,0/CustomImages";
    std::unique_ptr<KTXProfile> page;
};

TEST_F(CustomImages, PictureIsFittedAndCentredOnBlackAtTheScreenResolution)
{
    writePicture(source("wide.png"), 200, 100, Qt::red);
    // Both rounds store into the same state, so the second must replace the 72 x 72 file with one
    // of 144 x 144.
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        ScreenScale_SetFactorForTesting(scale);
        page->SetStateImage(key, 0, source("wide.png"));
        EXPECT_EQ(keyRecord().GetStateImage(0), "state0.png");
        const QImage stored(QString::fromStdString(images + "/state0.png"));
        // Fatal on purpose: the pixel positions below are only inside the image if it has this
        // size.
        ASSERT_EQ(stored.size(), QSize(72 * scale, 72 * scale));
        // 200 x 100 becomes 72 x 36 (144 x 72), with black bands above and below.
        const int x = 36 * scale;
        EXPECT_TRUE(near(stored.pixelColor(x, 0), Qt::black));
        // The bands are (72 - 36) / 2 = 18 pixels high, so red covers rows 18 to 53. The probes at
        // 16 and 20, and at 51 and 55, lie about two pixels to either side of an edge, clear of
        // rows that scaling may blend.
        EXPECT_TRUE(near(stored.pixelColor(x, 16 * scale), Qt::black));
        EXPECT_TRUE(near(stored.pixelColor(x, 20 * scale), Qt::red));
        // Red in the very first column shows that the picture fills the whole width and has no
        // bands at the sides.
        EXPECT_TRUE(near(stored.pixelColor(0, 36 * scale), Qt::red));
        EXPECT_TRUE(near(stored.pixelColor(x, 51 * scale), Qt::red));
        EXPECT_TRUE(near(stored.pixelColor(x, 55 * scale), Qt::black));
        EXPECT_TRUE(near(stored.pixelColor(x, 72 * scale - 1), Qt::black));
    }

    // A picture of the canvas size is drawn as it is.
    ScreenScale_SetFactorForTesting(1.0);
    QImage exact(72, 72, QImage::Format_ARGB32);
    // Single odd pixels in opposite corners would be smeared or shifted by any rescaling, so the
    // checks below can compare exact colours instead of using near().
    exact.fill(Qt::blue);
    exact.setPixelColor(0, 0, Qt::green);
    exact.setPixelColor(71, 71, QColor(0, 0, 0, 0)); // transparent shows the black
    ASSERT_TRUE(exact.save(QString::fromStdString(source("exact.png"))));
    page->SetStateImage(key, 1, source("exact.png"));
    const QImage stored(QString::fromStdString(images + "/state1.png"));
    EXPECT_EQ(stored.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(stored.pixelColor(1, 0), QColor(Qt::blue));
    EXPECT_EQ(stored.pixelColor(71, 71), QColor(Qt::black));
}

TEST_F(CustomImages, PicturesAreReadByContentAndIconsThroughTheIconLoader)
{
    writePicture(source("named.png"), 40, 40, Qt::red);
    // The extension names no picture format, so the format must be given when writing, and reading
    // can only succeed by looking at the bytes.
    writePicture(source("png-bytes.dat"), 40, 40, Qt::green, "PNG");
    writePicture(source("picture.ico"), 32, 32, Qt::blue, "ICO");
    // Differs from the file before only in case, so on a case-sensitive file system it is a second
    // file. Its own colour shows which of the two was read.
    writePicture(source("PICTURE.ICO"), 32, 32, Qt::yellow, "ICO");
    const struct
    {
        const char* name;
        Qt::GlobalColor colour;
    } cases[] = {
        {"named.png", Qt::red}, {"png-bytes.dat", Qt::green}, {"picture.ico", Qt::blue}, {"PICTURE.ICO", Qt::yellow}};
    // Every case stores into state 0. As no two colours are alike, a case that stored nothing
    // would show the picture of the case before it.
    for (const auto& c : cases) {
        page->SetStateImage(key, 0, source(c.name));
        const QImage stored(QString::fromStdString(images + "/state0.png"));
        ASSERT_EQ(stored.size(), QSize(72, 72)) << c.name;
        EXPECT_TRUE(near(stored.pixelColor(36, 36), c.colour)) << c.name;
        // The caller's file is only read.
        EXPECT_TRUE(OrvFile_FileExists(source(c.name))) << c.name;
    }
}

TEST_F(CustomImages, ThePreviousImageGoesOnlyOnceTheNewOneIsWritten)
{
    // The folder is made by hand because the picture is placed in it directly, without
    // SetStateImage, which would have named it state1.png.
    OrvFile_MakeDirectory(images, true);
    writePicture(images + "/custom.png", 72, 72, Qt::green);
    keyRecord().SetStateImage(1, "custom.png");

    writePicture(source("red.png"), 72, 72, Qt::red);
    page->SetStateImage(key, 1, source("red.png"));
    EXPECT_EQ(keyRecord().GetStateImage(1), "state1.png");
    // The old name differs from the new one, so writing the new image does not overwrite the old
    // file; it has to be deleted as a step of its own.
    EXPECT_FALSE(OrvFile_Exists(images + "/custom.png"));
    EXPECT_TRUE(near(QImage(QString::fromStdString(images + "/state1.png")).pixelColor(10, 10), Qt::red));

    // Storing the state's own image again keeps it.
    page->SetStateImage(key, 1, images + "/state1.png");
    // Here the source, the previous image and the target are one file. Deleting the previous image
    // after the write without comparing names would delete the new one.
    EXPECT_EQ(keyRecord().GetStateImage(1), "state1.png");
    EXPECT_TRUE(near(QImage(QString::fromStdString(images + "/state1.png")).pixelColor(10, 10), Qt::red));
    std::vector<std::string> names;
    OrvFile_ListDirectory(images, names, true);
    EXPECT_EQ(names, std::vector<std::string>{"state1.png"}); // no temporary file is left
}

TEST_F(CustomImages, UnreadableSourceLeavesImageAndFilesAlone)
{
    writePicture(source("green.png"), 72, 72, Qt::green);
    page->SetStateImage(key, 0, source("green.png"));
    // The bytes are kept, not just the name, so that a rewrite with the same picture name would
    // also be noticed.
    const std::string before = readFile(images + "/state0.png");
    ASSERT_FALSE(before.empty());
    writeFile(source("junk.png"), "not a picture");
    writeFile(source("program.exe"), "MZ");
    writeFile(source("broken.ico"), "not an icon");

    for (const char* name : {"missing.png", "junk.png", "program.exe", "broken.ico"}) {
        // A new capture for each source, so that a message logged for an earlier one cannot
        // satisfy the check.
        LogCapture log;
        page->SetStateImage(key, 0, source(name));
        EXPECT_EQ(keyRecord().GetStateImage(0), "state0.png") << name;
        EXPECT_EQ(readFile(images + "/state0.png"), before) << name;
        EXPECT_TRUE(log.contains("Could not read a picture from " + source(name))) << name;
    }

    // A key without images gets no folder from a source that cannot be read.
    page->SetActionSettingsAt(pagestest::record(pagestest::kOneState, 1).get(), {3, 2});
    page->SetStateImage({3, 2}, 0, source("junk.png"));
    // Checks the key's folder rather than the images folder in it, so an empty key folder left
    // behind would fail too.
    EXPECT_FALSE(OrvFile_Exists(folder + "/3,2"));
}

TEST_F(CustomImages, EmptySourceClearsTheState)
{
    writePicture(source("red.png"), 10, 10, Qt::red);
    page->SetStateImage(key, 1, source("red.png"));
    ASSERT_TRUE(OrvFile_FileExists(images + "/state1.png"));
    page->SetStateImage(key, 1, "");
    EXPECT_EQ(keyRecord().GetStateImage(1), "");
    EXPECT_FALSE(OrvFile_Exists(images + "/state1.png"));

    // A key whose image file was never there: no folder appears.
    page->SetActionSettingsAt(pagestest::record(pagestest::kOneState, 1).get(), {2, 0});
    // The name is set on the record alone, which gives a state that names an image with no file or
    // folder behind it.
    page->GetActionSettingsAt({2, 0})->SetStateImage(0, "state0.png");
    page->SetStateImage({2, 0}, 0, "");
    EXPECT_EQ(page->GetActionSettingsAt({2, 0})->GetStateImage(0), "");
    EXPECT_FALSE(OrvFile_Exists(folder + "/2,0"));

    // Nothing for a negative position, an empty key or a page without folder.
    page->SetStateImage({-1, 0}, 0, source("red.png"));
    // This position is inside the grid but was never given a record.
    page->SetStateImage({4, 2}, 0, source("red.png"));
    KTXProfile unsaved("U", "", "", "", "", KTXProfileKeyGrid());
    // The record is there so that the missing page folder is the only thing that can stop the
    // image from being stored.
    unsaved.SetActionSettingsAt(pagestest::record(pagestest::kOneState, 1).get(), {0, 0});
    unsaved.SetStateImage({0, 0}, 0, source("red.png"));
    EXPECT_EQ(unsaved.GetActionSettingsAt({0, 0})->GetStateImage(0), "");
    EXPECT_FALSE(OrvFile_Exists(folder + "/4,2"));
    // Column 5 is past the grid and throws, while a negative position is quietly ignored. Callers
    // can rely on the second but must not pass the first.
    EXPECT_THROW(page->SetStateImage({5, 0}, 0, source("red.png")), std::out_of_range);
}

TEST_F(CustomImages, ImageNamesStayInsideTheKeysImagesFolder)
{
    // "Image" comes from a manifest that may have been imported.
    OrvFile_MakeDirectory(images + "/sub", true);
    // Three steps up from the images folder lead through "1,0" and the page folder to dir, so
    // "../../../victim.png" names exactly this file.
    const std::string outside = dir.path().toStdString() + "/victim.png";
    const struct
    {
        std::string name;
        std::string victim;
    } cases[] = {
        {"../../../victim.png", outside},    {outside, outside},     {"sub/victim.png", images + "/sub/victim.png"},
        {"..\\..\\..\\victim.png", outside}, {"..", images + "/.."},
    };
    writePicture(source("red.png"), 10, 10, Qt::red);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name ".." stands for the key's folder, a directory that already exists, so there is
        // no file to write for it.
        if (c.victim != images + "/..")
            writeFile(c.victim, "keep me");
        keyRecord().SetStateImage(0, c.name);
        EXPECT_EQ(page->GetStateImagePath(key, 0), "");
        // Clearing deletes the file a state names, so this is where a name that leads outside the
        // folder could take the victim with it.
        page->SetStateImage(key, 0, "");
        EXPECT_TRUE(OrvFile_Exists(c.victim));
        // Set again because clearing may have emptied it; without a previous name, the store below
        // would have nothing to delete and the case would prove nothing.
        keyRecord().SetStateImage(0, c.name);
        page->SetStateImage(key, 0, source("red.png"));
        EXPECT_EQ(keyRecord().GetStateImage(0), "state0.png");
        EXPECT_TRUE(OrvFile_Exists(c.victim));
    }
    // Existence alone would not show that a file had been overwritten, so the content is compared
    // as well.
    EXPECT_EQ(readFile(outside), "keep me");
}

TEST_F(CustomImages, ImagePathsFollowTheFilesOnDisk)
{
    writePicture(source("red.png"), 10, 10, Qt::red);
    page->SetStateImage(key, 1, source("red.png"));
    const PluginImageAction action;

    // The list has one entry per state, and a state without an image keeps its place as an empty
    // string, so an index is still a state number.
    EXPECT_EQ(page->GetStateImagePaths(key), (std::vector<std::string>{"", images + "/state1.png"}));
    bool custom = false;
    EXPECT_EQ(page->GetKeyImagePath(key, &action, 1, false, &custom), images + "/state1.png");
    EXPECT_TRUE(custom);
    EXPECT_EQ(page->GetKeyImagePath(key, &action, 0, true, &custom), "plugin/state0@2x.png");
    // The flag was true from the call before, so this shows that it is written on the fallback
    // path too.
    EXPECT_FALSE(custom);
    // The cast gives the null pointer the action's type. With no action there is nothing to fall
    // back on: the path is empty even though state 1 has an image of its own.
    EXPECT_EQ(page->GetKeyImagePath(key, static_cast<const PluginImageAction*>(nullptr), 1, false), "");
    EXPECT_EQ(page->GetKeyImagePath({-1, 0}, &action, 1, false), "");
    EXPECT_EQ(page->GetKeyImagePath({0, 0}, &action, 1, false), "plugin/state1.png"); // empty key

    // Removes the file behind the page's back. The record keeps its name, yet lookups go by the
    // disk and fall back to the action's image.
    OrvFile_DeleteFile(images + "/state1.png");
    EXPECT_EQ(keyRecord().GetStateImage(1), "state1.png");
    EXPECT_EQ(page->GetStateImagePath(key, 1), "");
    EXPECT_EQ(page->GetKeyImagePath(key, &action, 1, false), "plugin/state1.png");

    // A key without a record has no states, so the list itself is empty rather than holding empty
    // strings.
    EXPECT_TRUE(page->GetStateImagePaths({0, 0}).empty());
    EXPECT_TRUE(page->GetStateImagePaths({0, -1}).empty());
}

TEST_F(CustomImages, ClearKeyImagesRemovesTheImagesFolderButNotTheKeyFolder)
{
    writePicture(source("red.png"), 10, 10, Qt::red);
    page->SetStateImage(key, 0, source("red.png"));
    page->SetStateImage(key, 1, source("red.png"));
    // No state names this file, so deleting only the named images would leave it and the folder
    // behind.
    writeFile(images + "/stray.png", "x");

    page->ClearKeyImages(key);
    EXPECT_EQ(keyRecord().GetStateImage(0), "");
    EXPECT_EQ(keyRecord().GetStateImage(1), "");
    EXPECT_FALSE(OrvFile_Exists(images));
    EXPECT_TRUE(OrvFile_DirectoryExists(folder + "/1,0"));

    // An empty key loses its images folder too.
    OrvFile_MakeDirectory(folder + "/0,0/CustomImages", true);
    page->ClearKeyImages({0, 0});
    EXPECT_FALSE(OrvFile_Exists(folder + "/0,0/CustomImages"));
    // Row 3 is past the grid, and here too a position beyond the end throws.
    EXPECT_THROW(page->ClearKeyImages({0, 3}), std::out_of_range);
}

TEST_F(CustomImages, CopyImagesToKeyFolderCopiesTheFilesThatExist)
{
    // Plain text is enough, as the files are copied byte for byte and never read as pictures.
    writeFile(source("state0.png"), "zero");
    writeFile(source("state1.png"), "one");
    const std::string other = dir.path().toStdString() + "/OTHER.tyProfile";
    // The target page's folder does not exist yet and must be created by the copy. The missing
    // file stands in the middle so that stopping at it would lose state1.png.
    KTXProfile::CopyImagesToKeyFolder({source("state0.png"), source("gone.png"), source("state1.png")}, other, {4, 2});
    EXPECT_EQ(readFile(other + "/4,2/CustomImages/state0.png"), "zero");
    EXPECT_EQ(readFile(other + "/4,2/CustomImages/state1.png"), "one");
    EXPECT_FALSE(OrvFile_Exists(other + "/4,2/CustomImages/gone.png"));

    // A second copy to the same key must replace the file that is already there.
    writeFile(source("state0.png"), "new zero");
    KTXProfile::CopyImagesToKeyFolder({source("state0.png")}, other, {4, 2});
    EXPECT_EQ(readFile(other + "/4,2/CustomImages/state0.png"), "new zero");

    KTXProfile::CopyImagesToKeyFolder({}, other, {3, 2});
    KTXProfile::CopyImagesToKeyFolder({source("state0.png")}, other, {-1, 2});
    // An empty list creates no folder for the key.
    EXPECT_FALSE(OrvFile_Exists(other + "/3,2"));
}

TEST_F(CustomImages, SwapExchangesTheImagesOfTwoKeys)
{
    const std::string other = dir.path().toStdString() + "/OTHER.tyProfile";
    const struct
    {
        bool a;
        bool b;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + std::to_string(c.b));
        // Both pages are wiped so that no images from the case before count as this one's.
        OrvFile_RemoveDirectory(folder);
        OrvFile_RemoveDirectory(other);
        if (c.a) {
            OrvFile_MakeDirectory(imagesFolder(folder, "0,0"), true);
            writeFile(imagesFolder(folder, "0,0") + "/state0.png", "A");
        }
        if (c.b) {
            OrvFile_MakeDirectory(imagesFolder(other, "2,1"), true);
            writeFile(imagesFolder(other, "2,1") + "/state0.png", "B");
        }
        EXPECT_TRUE(KTXProfile::SwapKeyImageFolders(folder, {0, 0}, other, {2, 1}));
        // An empty result stands for a missing file, since the files written here are never empty.
        EXPECT_EQ(readFile(imagesFolder(folder, "0,0") + "/state0.png"), c.b ? "B" : "");
        EXPECT_EQ(readFile(imagesFolder(other, "2,1") + "/state0.png"), c.a ? "A" : "");
        // When only one side has images the swap amounts to a move: the folder itself changes
        // sides and no empty one stays behind.
        EXPECT_EQ(OrvFile_DirectoryExists(imagesFolder(folder, "0,0")), c.b);
        EXPECT_EQ(OrvFile_DirectoryExists(imagesFolder(other, "2,1")), c.a);
        EXPECT_FALSE(OrvFile_Exists(folder + "/_tmp"));
    }
}

TEST_F(CustomImages, SwapNeverLosesImages)
{
    // Within one page, with a folder "_tmp" left over from before.
    OrvFile_MakeDirectory(imagesFolder(folder, "0,0"), true);
    OrvFile_MakeDirectory(imagesFolder(folder, "1,1"), true);
    OrvFile_MakeDirectory(folder + "/_tmp", true);
    writeFile(imagesFolder(folder, "0,0") + "/state0.png", "A");
    writeFile(imagesFolder(folder, "1,1") + "/state0.png", "B");
    // The marker shows whether a leftover "_tmp" is reused, emptied or removed by the swap.
    writeFile(folder + "/_tmp/keep", "kept");
    EXPECT_TRUE(KTXProfile::SwapKeyImageFolders(folder, {0, 0}, folder, {1, 1}));
    EXPECT_EQ(readFile(imagesFolder(folder, "0,0") + "/state0.png"), "B");
    EXPECT_EQ(readFile(imagesFolder(folder, "1,1") + "/state0.png"), "A");
    EXPECT_EQ(readFile(folder + "/_tmp/keep"), "kept");

    // A key with itself changes nothing.
    EXPECT_TRUE(KTXProfile::SwapKeyImageFolders(folder, {0, 0}, folder, {0, 0}));
    EXPECT_EQ(readFile(imagesFolder(folder, "0,0") + "/state0.png"), "B");

    // The other key's folder cannot exist (a file has its name): nothing moves.
    const std::string other = dir.path().toStdString() + "/OTHER.tyProfile";
    OrvFile_MakeDirectory(other, true);
    // A file with the key folder's name keeps any directory from being made there. The swap must
    // find this out before it moves the first key's images away.
    writeFile(other + "/2,1", "a file");
    LogCapture log;
    EXPECT_FALSE(KTXProfile::SwapKeyImageFolders(folder, {0, 0}, other, {2, 1}));
    EXPECT_EQ(readFile(imagesFolder(folder, "0,0") + "/state0.png"), "B");
    EXPECT_TRUE(log.contains("Not swapping the images"));

    // Negative positions and empty folders change nothing.
    EXPECT_FALSE(KTXProfile::SwapKeyImageFolders(folder, {-1, 0}, folder, {1, 1}));
    EXPECT_FALSE(KTXProfile::SwapKeyImageFolders("", {0, 0}, folder, {1, 1}));
    // Still the "A" that the first swap brought here, so none of the refused swaps touched this
    // key.
    EXPECT_EQ(readFile(imagesFolder(folder, "1,1") + "/state0.png"), "A");
}

} // namespace
