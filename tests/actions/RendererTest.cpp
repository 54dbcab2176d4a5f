// The key image renderer: sizes, picture sources, and where the title lands,
// checked by bands of pixels and colours.
#include "ActionsTestSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXKeyImageRendererTesting.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/ImageCompare.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <memory>

using namespace actionstest;

namespace {

// The rows of the image in which some pixel is (nearly) white.
std::vector<int> whiteRows(const QImage& image)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(pixel(image, x, y), Qt::white, 30)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

bool anyWhiteBetween(const QImage& image, int fromRow, int toRow)
{
    for (int y : whiteRows(image))
        if (y >= fromRow && y < toRow)
            return true;
    return false;
}

class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCatalogue();
        profile =
            std::make_unique<KTXProfile>("PAGE", dir.path().toStdString(), "Page", "1.0", "", KTXProfileKeyGrid());
    }

    // A probe on key (0,0) of the page with that title and alignment.
    std::unique_ptr<KTXAction> probe(const std::string& title, int alignment = 0,
                                     const std::string& identifier = kProbe)
    {
        auto record = KTXProfileActionSettings::Create(identifier, "", 2);
        record->SetTitle(title);
        record->SetTitleAlignment(0, alignment);
        profile->SetActionSettingsAt(record.get(), {0, 0});
        return std::unique_ptr<KTXAction>(KTXActionCreator::CreateNewAction(identifier, record.release()));
    }

    // Writes a custom image of state 0 for key (0,0).
    void customImage(const QImage& image, const std::string& bytes = "")
    {
        const std::string folder = dir.path().toStdString() + "/0,0/CustomImages";
        OrvFile_MakeDirectory(folder, true);
        if (bytes.empty())
            ASSERT_TRUE(image.save(QString::fromStdString(folder + "/state0.png"), "PNG"));
        else
            writeFile(folder + "/state0.png", bytes);
        KTXProfileActionSettings* record = profile->GetActionSettingsAt({0, 0});
        record->SetStateImage(0, "state0.png");
    }

    static int lineHeight()
    {
        QImage probeImage(72, 72, QImage::Format_RGB888);
        QFont font(QStringLiteral("Arial"), 9, 75);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        return qRound(QFontMetricsF(font, &probeImage).height());
    }

    QTemporaryDir dir;
    std::unique_ptr<KTXProfile> profile;
};

} // namespace

TEST_F(RendererTest, NothingToRenderGivesANullImage)
{
    auto action = probe("t");
    for (unsigned flags : {0u, 1u, 2u, 4u, 8u, 15u}) {
        EXPECT_TRUE(renderActionKeyImage(nullptr, {0, 0}, action.get(), 0, flags).isNull());
        EXPECT_TRUE(renderActionKeyImage(profile.get(), {-1, 0}, action.get(), 0, flags).isNull());
        EXPECT_TRUE(renderActionKeyImage(profile.get(), {0, -1}, action.get(), 0, flags).isNull());
        EXPECT_TRUE(renderActionKeyImage(profile.get(), {0, 0}, nullptr, 0, flags).isNull());
    }
    EXPECT_TRUE(renderActionKeyImageForCurrentState(profile.get(), {0, 0}, nullptr, false, true).isNull());
}

TEST_F(RendererTest, PictureComesFromTheStateImageAtTheKeySize)
{
    auto action = probe("", 0, kProbeTwoStates);
    for (bool highResolution : {false, true}) {
        SCOPED_TRACE(highResolution);
        for (int state : {0, 1}) {
            const QPixmap key =
                renderActionKeyImageForState(profile.get(), {0, 0}, action.get(), state, highResolution, true);
            const int side = highResolution ? 144 : 72;
            ASSERT_EQ(key.size(), QSize(side, side));
            EXPECT_EQ(key.devicePixelRatio(), highResolution ? 2.0 : 1.0);
            const QImage image = key.toImage();
            EXPECT_TRUE(near(pixel(image, 0, 0), kStateColours[state]));
            EXPECT_TRUE(near(pixel(image, side - 1, side / 2), kStateColours[state]));
        }
    }
}

TEST_F(RendererTest, MissingOrUnreadablePicturesFallBackToTheUnknownActionPicture)
{
    // The placeholder's own picture, and the fallback when no picture loads.
    const std::unique_ptr<KTXAction> unknown(KTXActionCreator::CreateNewAction("com.korvain.tessalypad.none", nullptr));
    auto broken = probe("");
    customImage(QImage(), "not a picture");
    for (const KTXAction* action : {unknown.get(), broken.get()}) {
        for (unsigned flags : {0u, 1u, unsigned(kKeyRenderStoredOnly)}) {
            SCOPED_TRACE(flags);
            const QImage image = renderActionKeyImage(profile.get(), {0, 0}, action, 0, flags).toImage();
            const int side = flags & 1 ? 144 : 72;
            ASSERT_EQ(image.size(), QSize(side, side));
            // The slate background at the top, the grey question mark above
            // the middle.
            EXPECT_TRUE(near(pixel(image, side / 2, 1), QColor(58, 62, 70), 20));
            EXPECT_TRUE(near(pixel(image, side / 2, side * 485 / 720), QColor(196, 200, 208), 30));
        }
    }
}

TEST_F(RendererTest, CustomImageIsStretchedToTheKeyWithoutKeepingItsAspect)
{
    auto action = probe("");
    QImage wide(100, 50, QImage::Format_ARGB32); // stored with its alpha channel
    wide.fill(Qt::red);
    QPainter(&wide).fillRect(50, 0, 50, 50, Qt::blue);
    wide.setPixelColor(99, 0, QColor(0, 0, 255, 100));
    customImage(wide);
    const QImage image =
        renderActionKeyImageForCurrentState(profile.get(), {0, 0}, action.get(), false, true).toImage();
    ASSERT_EQ(image.size(), QSize(72, 72));
    // No bars above or below: the picture fills the key.
    for (int y : {0, 36, 71}) {
        EXPECT_TRUE(near(pixel(image, 5, y), Qt::red)) << y;
        EXPECT_TRUE(near(pixel(image, 66, y), Qt::blue)) << y;
    }
    // Without title the picture is returned as loaded (its alpha channel
    // kept); with one it is drawn on 24-bit RGB, without alpha.
    EXPECT_TRUE(image.hasAlphaChannel());
    auto titled = probe("Title");
    customImage(wide);
    const QImage withTitle =
        renderActionKeyImageForCurrentState(profile.get(), {0, 0}, titled.get(), false, true).toImage();
    EXPECT_FALSE(withTitle.hasAlphaChannel());
}

// The title is white with a dark outline, centred, in the band its alignment
// names; with the high-resolution flag it keeps its proportions.
TEST_F(RendererTest, TitleLandsInTheBandOfItsAlignment)
{
    const int h = lineHeight();
    struct Case
    {
        int alignment;
        int from; // first row the title may touch (72-pixel key)
        int to;   // row after the last
    };
    for (const Case& c : {Case{0, 72 - h - 3, 72}, Case{1, 0, h + 4}, Case{2, 36 - h / 2 - 2, 36 + h / 2 + 3}}) {
        SCOPED_TRACE(c.alignment);
        auto action = probe("Go", c.alignment);
        for (bool highResolution : {false, true}) {
            const int s = highResolution ? 2 : 1;
            const QImage image =
                renderActionKeyImageForCurrentState(profile.get(), {0, 0}, action.get(), highResolution, true)
                    .toImage();
            ASSERT_EQ(image.width(), 72 * s);
            const std::vector<int> rows = whiteRows(image);
            ASSERT_FALSE(rows.empty());
            EXPECT_GE(rows.front(), c.from * s);
            EXPECT_LT(rows.back(), c.to * s);
            // Centred: white on both sides of the middle, none at the edges.
            bool left = false, right = false, edge = false;
            for (int y : rows)
                for (int x = 0; x < image.width(); ++x)
                    if (near(pixel(image, x, y), Qt::white, 30)) {
                        left |= x < 36 * s;
                        right |= x >= 36 * s;
                        edge |= x < 16 * s || x >= 56 * s;
                    }
            EXPECT_TRUE(left && right && !edge);
            // The outline: darker than the picture next to the letters.
            bool outline = false;
            for (int y : rows)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor colour = pixel(image, x, y);
                    outline |= colour.blue() < 120 && colour.red() < 60;
                }
            EXPECT_TRUE(outline);
            // Away from the title the picture is untouched.
            EXPECT_TRUE(near(pixel(image, 2 * s, c.alignment == 1 ? 60 * s : 2 * s), kProbeColour, 2));
        }
    }
}

TEST_F(RendererTest, EmptyLinesKeepTheirHeightAndLongLinesAreNotWrapped)
{
    const int h = lineHeight();
    auto action = probe("A\n\nB");
    const QImage image =
        renderActionKeyImageForCurrentState(profile.get(), {0, 0}, action.get(), false, true).toImage();
    // Three lines ending 2 pixels above the bottom; the middle one is empty.
    const int top = 72 - 3 * h - 2;
    EXPECT_TRUE(anyWhiteBetween(image, top, top + h));
    EXPECT_FALSE(anyWhiteBetween(image, top + h + 2, top + 2 * h - 1));
    EXPECT_TRUE(anyWhiteBetween(image, top + 2 * h, 72));
    EXPECT_FALSE(anyWhiteBetween(image, 0, top - 1));

    // A line wider than the key runs over both edges on one line.
    auto wide = probe("WWWWWWWWWWWWWWWW");
    const QImage overflow =
        renderActionKeyImageForCurrentState(profile.get(), {0, 0}, wide.get(), false, true).toImage();
    const std::vector<int> rows = whiteRows(overflow);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), 72 - h - 3);
    bool atLeft = false, atRight = false;
    for (int y : rows) {
        atLeft |= near(pixel(overflow, 0, y), Qt::white, 60) || near(pixel(overflow, 1, y), Qt::white, 60);
        atRight |= near(pixel(overflow, 71, y), Qt::white, 60) || near(pixel(overflow, 70, y), Qt::white, 60);
    }
    EXPECT_TRUE(atLeft && atRight);
}

TEST_F(RendererTest, FlagsChooseTitleAndLiveContent)
{
    // The placeholder's live title and picture, unless stored content only.
    auto record = KTXProfileActionSettings::Create("com.korvain.tessalypad.none", "", 1);
    record->SetTitle("Stored");
    const std::unique_ptr<KTXAction> unknown(
        KTXActionCreator::CreateNewAction("com.korvain.tessalypad.none", record.release()));
    const QImage live = renderActionKeyImage(profile.get(), {0, 0}, unknown.get(), 0, 0).toImage();
    EXPECT_FALSE(whiteRows(live).empty()); // "Unknown" is written
    const QImage noTitle =
        renderDefaultKeyImageWithoutTitle(profile.get(), {0, 0}, unknown.get(), 0, false, true).toImage();
    EXPECT_TRUE(whiteRows(noTitle).empty());

    auto action = probe("Title");
    const QImage plain =
        renderDefaultKeyImageWithoutTitle(profile.get(), {0, 0}, action.get(), 0, true, false).toImage();
    EXPECT_EQ(plain.size(), QSize(144, 144));
    EXPECT_TRUE(whiteRows(plain).empty());
}

// The outline looks as the glyph outlines stroked with a pen of width 2
// under the filled text would (drawn here for reference), in every
// alignment, on one line and on several, at both resolutions. Antialiased
// edges may fall a little otherwise; a missing, thicker or shifted outline
// differs on a whole ring of pixels.
TEST_F(RendererTest, OutlinedTitleLooksLikeTheStrokedGlyphOutlines)
{
    const QColor outline(30, 30, 30, 180);
    const auto draw = [&](qreal scale, const QString& text, Qt::Alignment alignment, bool reference) {
        QImage image(static_cast<int>(72 * scale), static_cast<int>(72 * scale), QImage::Format_RGB888);
        image.fill(QColor(120, 160, 200));
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        QFont font(QStringLiteral("Arial"), 9, 75);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        painter.setFont(font);
        QTextOption option(alignment | Qt::AlignHCenter);
        option.setWrapMode(QTextOption::NoWrap);
        const QRect rect(0, 0, 72, 72);
        if (!reference) {
            drawOutlinedTitle(painter, rect, text, option, outline, Qt::white);
            return image;
        }
        const QFontMetricsF metrics(font);
        const QStringList lines = text.split(QLatin1Char('\n'));
        const qreal n = lines.size();
        const qreal y0 = alignment == Qt::AlignTop       ? 2.0
                         : alignment == Qt::AlignVCenter ? (72 - n * metrics.height()) / 2
                                                         : 72 - n * metrics.height() - 2;
        QPainterPath path;
        std::vector<qreal> xs;
        for (int i = 0; i < lines.size(); ++i) {
            xs.push_back(std::trunc(painter.boundingRect(QRectF(rect), lines[i], option).left()));
            if (!lines[i].isEmpty())
                path.addText(QPointF(xs.back(), y0 + i * metrics.height() + metrics.ascent()), font, lines[i]);
        }
        painter.strokePath(path, QPen(outline, 2.0));
        painter.setPen(Qt::white);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(
                QPointF(xs[static_cast<size_t>(i)], std::trunc(y0 + i * metrics.height() + metrics.ascent())),
                lines[i]);
        return image;
    };
    struct Case
    {
        const char* text;
        Qt::Alignment alignment;
    };
    for (const Case& c : {Case{"Go", Qt::AlignBottom}, Case{"Scene 12\nmic off", Qt::AlignTop},
                          Case{"A\n\nB", Qt::AlignVCenter}, Case{"WWWWWWWWWWWWWWWW", Qt::AlignBottom},
                          Case{"Mute @ 9%", Qt::AlignVCenter}, Case{"\u05E9\u05DC\u05D5\u05DD 12", Qt::AlignBottom}})
        for (qreal scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(scale));
            const QString text = QString::fromUtf8(c.text);
            EXPECT_TRUE(imagecompare::picturesMatch(draw(scale, text, c.alignment, false),
                                                    draw(scale, text, c.alignment, true), 48, 40));
        }
}

TEST_F(RendererTest, AlignmentConversions)
{
    EXPECT_EQ(titleAlignmentFlags(0), Qt::AlignBottom | Qt::AlignHCenter);
    EXPECT_EQ(titleAlignmentFlags(1), Qt::AlignTop | Qt::AlignHCenter);
    EXPECT_EQ(titleAlignmentFlags(2), Qt::AlignVCenter | Qt::AlignHCenter);
    EXPECT_EQ(titleAlignmentFlags(3), Qt::AlignBottom | Qt::AlignHCenter);
    EXPECT_EQ(titleAlignmentFlags(-1), Qt::AlignBottom | Qt::AlignHCenter);
    EXPECT_EQ(titleAlignmentFromQtAlignment(Qt::AlignTop | Qt::AlignLeft), 1);
    EXPECT_EQ(titleAlignmentFromQtAlignment(Qt::AlignVCenter), 2);
    EXPECT_EQ(titleAlignmentFromQtAlignment(Qt::AlignTop | Qt::AlignBottom), 0);
    EXPECT_EQ(titleAlignmentFromQtAlignment(Qt::AlignBaseline), 0);
    EXPECT_EQ(titleAlignmentFromQtAlignment(Qt::AlignCenter), 2);
}

// A key's picture file that changed on disk is read anew, also when the new
// file has the old one's size and time stamps: pictures that traded places
// by a rename (a swap of two keys), a picture written over in place or
// copied over with the old time stamps kept (an import's stamps).
TEST_F(RendererTest, APictureChangedOnDiskIsReadAnewWhateverItsTimeStamps)
{
    const QString folder = dir.filePath(QStringLiteral("0,0/CustomImages"));
    const QString shown = folder + QStringLiteral("/state0.bmp");
    const QString other = dir.filePath(QStringLiteral("other.bmp"));
    // Uncompressed, so that both colours make files of one size.
    auto write = [](const QString& path, const QColor& colour) {
        QImage image(72, 72, QImage::Format_RGB888);
        image.fill(colour);
        return image.save(path, "BMP");
    };
    auto stampWith = [](const QString& path, const QDateTime& modified) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    struct Case
    {
        const char* what;
        std::function<bool(const QDateTime&)> change; // puts the green picture at the shown path
    };
    const Case cases[] = {
        {"renamed into its place",
         [&](const QDateTime& stamp) {
             return write(other, Qt::green) && stampWith(other, stamp) && QFile::remove(shown) &&
                    QFile::rename(other, shown);
         }},
        {"written over in place",
         [&](const QDateTime& stamp) { return write(shown, Qt::green) && stampWith(shown, stamp); }},
        {"copied over",
         [&](const QDateTime& stamp) {
             return write(other, Qt::green) && QFile::remove(shown) && QFile::copy(other, shown) &&
                    stampWith(shown, stamp) && QFile::remove(other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto action = probe("");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(write(shown, Qt::red));
        profile->GetActionSettingsAt({0, 0})->SetStateImage(0, "state0.bmp");
        const QImage before = renderActionKeyImage(profile.get(), {0, 0}, action.get(), 0, 0).toImage();
        ASSERT_TRUE(near(pixel(before, 36, 36), Qt::red));
        const QFileInfo old(shown);
        const QDateTime stamp = old.lastModified();
        ASSERT_TRUE(c.change(stamp));
        const QFileInfo now(shown);
        ASSERT_EQ(now.size(), old.size());
        ASSERT_EQ(now.lastModified(), stamp);
        const QImage after = renderActionKeyImage(profile.get(), {0, 0}, action.get(), 0, 0).toImage();
        EXPECT_TRUE(near(pixel(after, 36, 36), Qt::green));
    }
}

// An action's default picture comes with the program and does not change
// while it runs: it is read and decoded once, however often its key is
// drawn (for the keypad and for the screen). A key's own picture is read at
// every drawing, to see whether it changed, and decoded once while it does
// not.
TEST_F(RendererTest, ADefaultPictureIsReadAndDecodedOnce)
{
    forgetCachedKeyPictures();
    auto hotkey = probe("Hotkey", 0, "com.korvain.tessalypad.system.hotkey");
    const int reads = KeyImageRenderer_PictureFileReadsForTesting();
    const int decodes = KeyImageRenderer_PictureDecodesForTesting();
    for (int drawing = 0; drawing < 5; ++drawing)
        for (bool forDevice : {true, false})
            ASSERT_FALSE(
                renderActionKeyImageForCurrentState(profile.get(), {0, 0}, hotkey.get(), false, forDevice).isNull());
    EXPECT_EQ(KeyImageRenderer_PictureFileReadsForTesting() - reads, 1);
    EXPECT_EQ(KeyImageRenderer_PictureDecodesForTesting() - decodes, 1);

    QImage own(72, 72, QImage::Format_RGB32);
    own.fill(Qt::red);
    customImage(own);
    for (int drawing = 0; drawing < 3; ++drawing)
        EXPECT_TRUE(
            near(pixel(renderActionKeyImageForCurrentState(profile.get(), {0, 0}, hotkey.get(), false, true).toImage(),
                       36, 10),
                 Qt::red));
    EXPECT_EQ(KeyImageRenderer_PictureFileReadsForTesting() - reads, 4);
    EXPECT_EQ(KeyImageRenderer_PictureDecodesForTesting() - decodes, 2);
}
