// Application icons by kind, the icon cache and the transparency test.
#include "AppsTestSupport.h"

#include "gui/ApplicationIcons.h"
#include "gui/DefaultProfilePixmap.h"
#include "gui/ResourceImages.h"
#include "resources/TPResources.h"
#include "support/ImageCompare.h"

#include <QDateTime>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <sys/stat.h>

using namespace appstest;

namespace {

// Brings pixmaps to one pixel format, so that images compared with == differ by content alone. A
// null pixmap stays a null image, which the tests rely on when they expect no icon.
QImage imageOf(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// A resource picture as the icons hold it: decoded into a QPixmap.
QImage resourceImage(const char* name)
{
    return imagecompare::pixmapPicture(QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen)));
}

TEST(ApplicationIcons, PicturesForNoIconAndAMissingProgramInBothResolutions)
{
    TPResources_Init();
    for (const char* name : {"application", "application_missing"}) {
        SCOPED_TRACE(name);
        // A picture that cannot be loaded gives a null image of size 0 x 0, so the size checks
        // below also catch a missing resource.
        const QImage normal(QString::fromStdString(resourceImagePath(name, "png", kResourceImageNormal)));
        const QImage twice(QString::fromStdString(resourceImagePath(name, "png", kResourceImageDouble)));
        EXPECT_EQ(normal.size(), QSize(32, 32));
        EXPECT_EQ(twice.size(), QSize(64, 64));
        EXPECT_TRUE(normal.hasAlphaChannel());
    }
}

TEST(ApplicationIcons, KindsAnswerEachCaseByTheTable)
{
    TPResources_Init();
    DesktopFixture desktop;
    const std::string withIcon = desktop.makeExecutable("with icon");
    // The same icon name in two sizes and two colours: the colour that comes back tells which file
    // was chosen, blue for 32 and red for 128.
    desktop.writeThemeIcon("with-icon", 32, Qt::blue);
    desktop.writeThemeIcon("with-icon", 128, Qt::red);
    // The program's path contains a space, so it is quoted in the entry; unquoted, it would be
    // split at the space.
    desktop.writeApplication("withicon", "With Icon", "\"" + withIcon + "\"", "with-icon");
    const std::string noEntry = desktop.makeExecutable("no entry");
    const std::string noIcon = desktop.makeExecutable("no-icon");
    desktop.writeApplication("noicon", "No Icon", noIcon, "");
    // Its icon loads without error but has no visible pixel; the table expects the same answers as
    // for a program without an icon.
    const std::string clear = desktop.makeExecutable("clear");
    desktop.writeApplication("clear", "Clear", clear,
                             desktop.writeIcon(desktop.root() + "/clear.png", 32, Qt::transparent));
    const std::string fifo = desktop.makeExecutable("fifo");
    const std::string fifoIcon = desktop.root() + "/fifo.png";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // An icon lookup that simply opened the file would hang the test.
    ASSERT_EQ(mkfifo(fifoIcon.c_str(), 0600), 0);
    desktop.writeApplication("fifo", "Fifo", fifo, fifoIcon);
    const std::string garbage = desktop.makeExecutable("garbage");
    const std::string garbageIcon = desktop.root() + "/garbage.png";
    // An existing, readable file that no image decoder accepts.
    writeFile(garbageIcon, "not a picture");
    desktop.writeApplication("garbage", "Garbage", garbage, garbageIcon);
    // A larger picture is scaled down to the size asked for.
    const std::string large = desktop.makeExecutable("large");
    desktop.writeApplication("large", "Large", large,
                             desktop.writeIcon(desktop.root() + "/large.png", 300, Qt::darkGreen));

    const QImage application = resourceImage("application");
    const QImage missing = resourceImage("application_missing");
    ASSERT_FALSE(application.isNull());
    ASSERT_FALSE(missing.isNull());
    // If the two pictures matched, the checks for Missing and Application could not tell a wrong
    // answer from a right one.
    ASSERT_FALSE(imagecompare::picturesMatch(application, missing));
    enum Expect
    {
        Null,
        DefaultProfile,
        Missing,
        Application,
        Blue32,
        Red128,
        Green32,
        Green128,
    };
    struct Case
    {
        std::string path;
        Expect kind0, kind1, kind2;
    };
    // The columns differ where there is no usable icon: kind 0 then answers with a substitute
    // picture, except for the empty path, while kinds 1 and 2 answer with a null pixmap. Where
    // there is an icon, kinds 0 and 1 give 32 pixels and kind 2 gives 128.
    const Case cases[] = {
        {"", Null, Null, Null},
        {"*", DefaultProfile, Null, Null},
        {desktop.root() + "/missing", Missing, Null, Null},
        {noEntry, Application, Null, Null},
        {noIcon, Application, Null, Null},
        {clear, Application, Null, Null},
        {fifo, Application, Null, Null},
        {garbage, Application, Null, Null},
        {withIcon, Blue32, Blue32, Red128},
        {large, Green32, Green32, Green128},
    };
    auto check = [&](const QPixmap& icon, Expect expected) {
        const QImage image = imageOf(icon);
        switch (expected) {
        case Null:
            EXPECT_TRUE(icon.isNull());
            break;
        case DefaultProfile:
            EXPECT_TRUE(imagecompare::picturesMatch(icon.toImage(), defaultProfilePixmap().toImage()));
            break;
        case Missing:
            EXPECT_TRUE(imagecompare::picturesMatch(icon.toImage(), missing));
            break;
        case Application:
            EXPECT_TRUE(imagecompare::picturesMatch(icon.toImage(), application));
            break;
        case Blue32:
        case Red128:
        case Green32:
        case Green128: {
            // Size and colour follow from the expected value: Green128 means 128 pixels and dark
            // green, Blue32 means 32 pixels and blue.
            const int size = expected == Red128 || expected == Green128 ? 128 : 32;
            const QColor colour = expected == Blue32 ? Qt::blue : expected == Red128 ? Qt::red : Qt::darkGreen;
            // Stops this one check on a wrong size, since the pixels read below might lie outside
            // the image. It leaves just the lambda, so the remaining kinds and paths are still
            // tested.
            ASSERT_EQ(image.size(), QSize(size, size));
            EXPECT_EQ(image.pixelColor(size / 2, size / 2), colour);
            // The corner as well as the centre: a picture placed on a larger clear canvas instead
            // of being scaled would pass at the centre and fail here.
            EXPECT_EQ(image.pixelColor(0, 0), colour);
            break;
        }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromStdString(c.path);
        {
            SCOPED_TRACE("kind 0");
            check(GetApplicationIcon(path, 0), c.kind0);
        }
        {
            SCOPED_TRACE("kind 1");
            check(GetApplicationIcon(path, 1), c.kind1);
        }
        {
            SCOPED_TRACE("kind 2");
            check(GetApplicationIcon(path, 2), c.kind2);
        }
    }
}

// Icon names are looked up as the desktop does: in the current theme, in
// the themes it inherits and in every folder layout their index files
// name (here a "legacy" folder of the parent theme, which has nothing in
// "apps"), then in the "pixmaps" folders.
TEST(ApplicationIcons, ThemesTheyInheritTheirFolderLayoutsThenPixmaps)
{
    DesktopFixture desktop;
    desktop.writeTheme("TestBase", "hicolor", {"32x32/legacy"});
    // The chain is TestDerived, then TestBase, then hicolor. TestDerived gets no icon in this
    // test, so legacy-icon can be found only through its parent.
    desktop.writeTheme("TestDerived", "TestBase", {"32x32/apps"});
    desktop.writeIcon(desktop.dataFolder() + "/icons/TestBase/32x32/legacy/legacy-icon.png", 32, Qt::blue);
    const std::string legacy = desktop.makeExecutable("legacy");
    desktop.writeApplication("legacy", "Legacy", legacy, "legacy-icon");
    // 48 pixels is neither of the sizes asked for, so this icon has to be scaled down to 32 for
    // one kind and up to 128 for the other.
    desktop.writeIcon(desktop.dataFolder() + "/pixmaps/pixmap-icon.png", 48, Qt::darkGreen);
    const std::string pixmap = desktop.makeExecutable("pixmap");
    desktop.writeApplication("pixmap", "Pixmap", pixmap, "pixmap-icon");
    // A theme icon goes before a "pixmaps" file of the same name.
    desktop.writeThemeIcon("both-icon", 32, Qt::red);
    desktop.writeIcon(desktop.dataFolder() + "/pixmaps/both-icon.png", 32, Qt::yellow);
    const std::string both = desktop.makeExecutable("both");
    desktop.writeApplication("both", "Both", both, "both-icon");
    const std::string outside = desktop.makeExecutable("outside");
    // Taken as a path from the "icons" folder, this name would lead to the pixmap-icon.png written
    // above. The table expects no icon, so a name must not be followed out of the folders being
    // searched.
    desktop.writeApplication("outside", "Outside", outside, "../pixmaps/pixmap-icon");

    // The theme name belongs to the whole application, not to this test, so the current one is
    // noted before it is changed.
    const QString previousTheme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("TestDerived"));
    struct Case
    {
        std::string path;
        QColor colour; // invalid: no icon
    };
    const Case cases[] = {
        {legacy, Qt::blue},
        {pixmap, Qt::darkGreen},
        {both, Qt::red},
        {outside, QColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (int kind : {kApplicationIconForRunningList, kApplicationIconForKeyImage}) {
            SCOPED_TRACE(kind);
            const QImage image = imageOf(GetApplicationIcon(QString::fromStdString(c.path), kind));
            if (!c.colour.isValid()) {
                // Neither kind puts a substitute picture in place of an icon that was not found.
                EXPECT_TRUE(image.isNull());
                continue;
            }
            const int size = kind == kApplicationIconForKeyImage ? 128 : 32;
            ASSERT_EQ(image.size(), QSize(size, size));
            EXPECT_EQ(image.pixelColor(size / 2, size / 2), c.colour);
        }
    }
    QIcon::setThemeName(previousTheme);
}

TEST(ApplicationIcons, KindsZeroAndOneAreExtractedOncePerPathKindTwoEveryTime)
{
    DesktopFixture desktop;
    const std::string withIcon = desktop.makeExecutable("cached");
    desktop.writeThemeIcon("cached-icon", 32, Qt::blue);
    desktop.writeApplication("cached", "Cached", withIcon, "cached-icon");
    const std::string noIcon = desktop.makeExecutable("cached-none");
    desktop.writeApplication("cachednone", "Cached None", noIcon, "");
    const QString withIconPath = QString::fromStdString(withIcon);
    const QString noIconPath = QString::fromStdString(noIcon);

    QPixmap cached;
    EXPECT_FALSE(ApplicationIconCache::GetInstance()->Lookup(withIcon, 32, cached));
    // The counter runs on through the whole process, so the checks below compare with this
    // starting value and not with zero.
    const int before = ApplicationIcons_ExtractionCountForTesting();
    const QPixmap first = GetApplicationIcon(withIconPath, 1);
    EXPECT_EQ(ApplicationIcons_ExtractionCountForTesting(), before + 1);
    // The icon changes on disk, the cache keeps the first. (The toolkit
    // knows a picture file by its path, size and modification second: the
    // new file is dated a minute later, as a real update would be.)
    const std::string changed = desktop.writeThemeIcon("cached-icon", 32, Qt::red);
    {
        QFile file(QString::fromStdString(changed));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(imageOf(GetApplicationIcon(withIconPath, 1)), imageOf(first));
    // Kind 0 finds the entry that kind 1 made: both use the size 32, and the count stays at one
    // extraction.
    EXPECT_EQ(imageOf(GetApplicationIcon(withIconPath, 0)), imageOf(first));
    EXPECT_EQ(ApplicationIcons_ExtractionCountForTesting(), before + 1);
    ASSERT_TRUE(ApplicationIconCache::GetInstance()->Lookup(withIcon, 32, cached));
    EXPECT_EQ(imageOf(cached), imageOf(first));

    // An empty result is kept too.
    EXPECT_TRUE(GetApplicationIcon(noIconPath, 1).isNull());
    // Kind 0 still shows a picture although the stored result is null, and does so without another
    // extraction. The substitute is chosen after the lookup and is not written back, as the null
    // entry read below shows.
    EXPECT_FALSE(GetApplicationIcon(noIconPath, 0).isNull());
    EXPECT_EQ(ApplicationIcons_ExtractionCountForTesting(), before + 2);
    // True with a null pixmap means "looked up before, no icon"; a path not seen yet gives false,
    // as at the start of the test.
    ASSERT_TRUE(ApplicationIconCache::GetInstance()->Lookup(noIcon, 32, cached));
    EXPECT_TRUE(cached.isNull());

    // Kind 2 goes past the cache, and sees the new icon.
    const QImage keyImage = imageOf(GetApplicationIcon(withIconPath, 2));
    GetApplicationIcon(withIconPath, 2);
    // One extraction for each of the two programs and one for each of the two calls with kind 2: 1
    // + 1 + 2 = 4.
    EXPECT_EQ(ApplicationIcons_ExtractionCountForTesting(), before + 4);
    EXPECT_EQ(keyImage.pixelColor(16, 16), QColor(Qt::red));

    // Store replaces.
    ApplicationIconCache::GetInstance()->Store(withIcon, 32, QPixmap());
    // The red icon is still on disk, so a null answer can come only from the entry just stored.
    EXPECT_TRUE(GetApplicationIcon(withIconPath, 1).isNull());
}

TEST(ApplicationIcons, FullyTransparentOnlyWithoutAnyOpaquePixel)
{
    struct Case
    {
        const char* name;
        std::function<void(QImage&)> paint;
        bool expected;
    };
    // The frame case is opaque at the border and clear in the middle, so looking at the centre
    // alone would get it wrong. The last case has alpha 1 of 255 at (31, 31): the scan must reach
    // the final row and column, and the faintest alpha above 0 counts as visible.
    const Case cases[] = {
        {"all clear", [](QImage&) {}, true},
        {"centre opaque", [](QImage& image) { image.setPixelColor(16, 16, Qt::white); }, false},
        {"centre clear, opaque frame",
         [](QImage& image) {
             QPainter painter(&image);
             painter.setPen(Qt::black);
             // An outline drawn with a one-pixel pen is one pixel wider and higher than the size
             // given, so 31 reaches from column 0 to column 31, the edge of the image.
             painter.drawRect(0, 0, 31, 31);
         },
         false},
        {"one faint pixel in the last column", [](QImage& image) { image.setPixelColor(31, 31, QColor(0, 0, 0, 1)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(32, 32, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it must be cleared before a case paints on it.
        image.fill(Qt::transparent);
        c.paint(image);
        EXPECT_EQ(IsIconFullyTransparent(image, 32), c.expected);
    }
    // This format has no alpha channel; its pixels count as opaque even when they are black.
    QImage opaque(32, 32, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    EXPECT_FALSE(IsIconFullyTransparent(opaque, 32));
    // A null image has no pixel to show and counts as transparent, so a caller can treat it like a
    // clear icon.
    EXPECT_TRUE(IsIconFullyTransparent(QImage(), 32));
}

} // namespace
