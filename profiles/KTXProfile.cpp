/*
 * Keeps a tree of pages in memory and writes their manifests and key pictures to disk. Changes to
 * names, device ids, records and sub-profile lists stay in memory until Save writes the manifest,
 * while image files change on disk at once, so the two agree again only after a save. A new
 * picture passes through loadPicture, composeKeyImage and writePng before the key's record names
 * it. Two counters shared by all pages let callers notice that lists they derived from pages are
 * out of date. A failed write of a manifest goes to one listener shared by all threads, unless the
 * saving thread holds a SaveFailuresToldByCaller.
 */
#include "profiles/KTXProfile.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ApplicationIcons.h"
#include "gui/PixmapUtils.h"
#include "gui/ScreenScale.h"
#include "platform/ProgramStart.h"
#include "profiles/KTXProfileParser.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <atomic>

ORV_DBG_MODULE("KTXProfile")

namespace {

// Logical size of a stored key image.
constexpr int kKeyImageSize = 72;

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through intact; ".ICO" becomes ".ico".
std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

// The path of the image named by a state's "Image" in a "CustomImages"
// folder. The name comes from a manifest that may have been imported, so it
// must be one plain file name; "" for an empty or refused name.
std::string imagePathInFolder(const std::string& imagesFolder, const std::string& imageName)
{
    std::string path;
    if (imageName.empty() || !OrvFile_JoinCheckedName(imagesFolder, imageName, &path))
        return std::string();
    return path;
}

// Reads the picture that source names for a canvas of canvasPixels square;
// a null image when there is none.
QImage loadPicture(const std::string& source, int canvasPixels)
{
    // A program gives its application icon. A picture is read as a picture
    // even with the execute bit, which files on FAT media all carry.
    if (!platform::hasPictureExtension(toQString(source)) && platform::isStartableProgramFile(toQString(source))) {
        const QPixmap icon = GetApplicationIcon(toQString(source), kApplicationIconForKeyImage);
        if (icon.isNull() || icon.width() < 1 || icon.height() < 1)
            return QImage();
        return icon.toImage();
    }
    const std::string extension = lowerAscii(OrvFile_GetExtension(source));
    // Icon files can hold several sizes, so QIcon is asked for one that suits the canvas. What it
    // returns may still differ in size; composeKeyImage scales it.
    if (extension == ".icns" || extension == ".ico") {
        if (!OrvFile_FileExists(source))
            return QImage();
        return QIcon(toQString(source)).pixmap(QSize(canvasPixels, canvasPixels), QIcon::Normal, QIcon::Off).toImage();
    }
    QImageReader reader(toQString(source));
    // The content decides the format, so a PNG file named "x.jpg" is still read. A failed read
    // gives a null image, which SetStateImage treats as a refusal.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// The picture centred on an opaque black square, scaled to fit keeping its
// aspect ratio.
QPixmap composeKeyImage(QImage picture, bool highResolution)
{
    const int ratio = highResolution ? 2 : 1;
    const int canvasPixels = kKeyImageSize * ratio;
    QImage canvas(canvasPixels, canvasPixels, QImage::Format_RGBA8888);
    // With a ratio of 2 the canvas has 144 pixels a side but the painter counts 72 units, so the
    // offsets below must be given in units.
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::black);
    {
        // The inner block ends the painter before the canvas is converted to a pixmap.
        QPainter painter(&canvas);
        // (High-quality antialiasing is part of Antialiasing in this Qt.)
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // Sizes are compared in pixels, and smaller pictures are enlarged too. On a 144-pixel
        // canvas a 288 x 144 picture becomes 144 x 72.
        if (picture.size() != canvas.size())
            picture = picture.scaled(canvas.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Gives the picture the canvas's ratio, replacing any it brought along; with a ratio of 1
        // on a high-resolution canvas it would be drawn at twice its size.
        picture.setDevicePixelRatio(ratio);
        // Offsets in device pixels, halved for centring and divided by the
        // ratio to give device-independent units.
        const int divisor = 2 * ratio;
        // For the 144 x 72 picture at ratio 2 the offset is (0, (144 - 72) / 4) = (0, 18) units,
        // which is 36 pixels of black above and below.
        painter.drawImage(
            QPoint((canvas.width() - picture.width()) / divisor, (canvas.height() - picture.height()) / divisor),
            picture);
    }
    return scaledPixmap(QPixmap::fromImage(canvas), canvas.size(), false);
}

// Writes the pixmap as PNG to path; the file is replaced only once the new
// one is complete.
bool writePng(const QPixmap& pixmap, const std::string& path)
{
    QSaveFile file(toQString(path));
    // Each step runs only when the one before succeeded. Leaving without a commit makes QSaveFile
    // drop its temporary file, so an earlier image at this path stays.
    if (!file.open(QIODevice::WriteOnly) || !pixmap.save(&file, "PNG") || !file.commit()) {
        KTXLOG("Could not write the key image %s: %s", path.c_str(), file.errorString().toUtf8().constData());
        return false;
    }
    return true;
}

} // namespace

namespace {

// Atomic because pages are also read on worker threads. Relaxed order is enough for a plain count,
// but it publishes no other data: seeing a new count does not make a page's fields safe to read
// from another thread.
std::atomic<uint64_t> gChangesInPlace{0};
std::atomic<uint64_t> gTreeChanges{0};

void countChangeInPlace()
{
    gChangesInPlace.fetch_add(1, std::memory_order_relaxed);
}

void countTreeChange()
{
    gTreeChanges.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// Copying the grid copies its record pointers, which the destructor deletes, so the caller must
// neither delete those records nor give the same grid to a second page. The initial name is not
// counted as a change in place.
KTXProfile::KTXProfile(const std::string& uuid, const std::string& folder, const std::string& name,
                       const std::string& version, const std::string& appIdentifier, const KTXProfileKeyGrid& grid)
    : mName(name), UUID(uuid), Folder(folder), Version(version), AppIdentifier(appIdentifier), mGrid(grid)
{
}

// Deleting a sub-profile runs this destructor for it, so the whole tree below goes too. A page
// that must survive has to be taken out with RemoveSubProfile or ReplaceSubProfile first. Empty
// cells are null, which delete accepts.
KTXProfile::~KTXProfile()
{
    for (KTXProfile* page : mSubProfiles)
        delete page;
    for (KTXProfileActionSettings* record : mGrid.cells)
        delete record;
}

std::string KTXProfile::KeyCoordinateString(KTXKeyPosition position)
{
    if (position.column < 0 || position.row < 0)
        return std::string();
    return std::to_string(position.column) + "," + std::to_string(position.row);
}

// The record can be modified through the returned pointer although the method is const. The
// pointer dies when SetActionSettingsAt replaces the record or the page is destroyed.
KTXProfileActionSettings* KTXProfile::GetActionSettingsAt(KTXKeyPosition position) const
{
    return mGrid.At(position);
}

void KTXProfile::SetActionSettingsAt(const KTXProfileActionSettings* record, KTXKeyPosition position)
{
    KTXProfileActionSettings*& cell = mGrid.At(position);
    // The clone is made before the old record is deleted, so record may be the very one this cell
    // holds.
    KTXProfileActionSettings* copy = record ? record->Clone().release() : nullptr;
    delete cell;
    cell = copy;
}

void KTXProfile::AddSubProfile(std::unique_ptr<KTXProfile> page)
{
    if (!page)
        return;
    // The log line reads the UUID while page still holds the object; release() empties it.
    KTXLOG("Sub profile with uuid %s added to profile %s", page->UUID.c_str(), UUID.c_str());
    mSubProfiles.push_back(page.release());
    countTreeChange();
}

void KTXProfile::AddSubProfileWhileReading(std::unique_ptr<KTXProfile> page)
{
    if (page) {
        mSubProfiles.push_back(page.release());
        // Left out of the log but still counted, so lists built from the tree are noticed as stale
        // here too.
        countTreeChange();
    }
}

// Looks only among the direct sub-profiles; a page further down must be removed through its own
// parent. The removed page keeps its own sub-profiles, and the caller now owns them all.
std::unique_ptr<KTXProfile> KTXProfile::RemoveSubProfile(KTXProfile* page)
{
    const auto found = std::find(mSubProfiles.begin(), mSubProfiles.end(), page);
    if (!page || found == mSubProfiles.end())
        return nullptr;
    mSubProfiles.erase(found);
    countTreeChange();
    KTXLOG("Sub profile with uuid %s removed from profile %s", page->UUID.c_str(), UUID.c_str());
    return std::unique_ptr<KTXProfile>(page);
}

// page is taken by reference so that a refusal leaves it with the caller. The new page takes the
// old one's slot, so the order of the others does not change.
std::unique_ptr<KTXProfile> KTXProfile::ReplaceSubProfile(KTXProfile* old, std::unique_ptr<KTXProfile>& page)
{
    const auto found = std::find(mSubProfiles.begin(), mSubProfiles.end(), old);
    if (!old || !page || found == mSubProfiles.end())
        return nullptr;
    KTXLOG("Sub profile with uuid %s replaced by %s in profile %s", old->UUID.c_str(), page->UUID.c_str(),
           UUID.c_str());
    *found = page.release();
    countTreeChange();
    return std::unique_ptr<KTXProfile>(old);
}

// The page itself is not tested, only those below it. With sub-profiles A and B, and A1 inside A,
// the order of search is A, A1, B.
KTXProfile* KTXProfile::FindSubProfile(const std::string& uuid) const
{
    for (KTXProfile* page : mSubProfiles) {
        if (page->UUID == uuid)
            return page;
        if (KTXProfile* found = page->FindSubProfile(uuid))
            return found;
    }
    return nullptr;
}

// Unlike FindSubProfile, this lists a whole level before going deeper: with A, B and A1 inside A
// the result is A, B, A1. The pointers stay owned by their parents and are valid only while those
// pages live.
std::vector<KTXProfile*> KTXProfile::GetAllSubProfiles() const
{
    std::vector<KTXProfile*> pages = mSubProfiles;
    for (KTXProfile* page : mSubProfiles) {
        const std::vector<KTXProfile*> below = page->GetAllSubProfiles();
        pages.insert(pages.end(), below.begin(), below.end());
    }
    return pages;
}

uint64_t KTXProfile::ChangesInPlace()
{
    return gChangesInPlace.load(std::memory_order_relaxed);
}

uint64_t KTXProfile::TreeChanges()
{
    return gTreeChanges.load(std::memory_order_relaxed);
}

void KTXProfile::SetName(const std::string& name)
{
    // An unchanged name is not counted, so it does not make callers rebuild their lists.
    if (mName == name)
        return;
    mName = name;
    countChangeInPlace();
}

void KTXProfile::SetDeviceUUID(const std::string& deviceId, const std::string& persistentId)
{
    // Each page counts for itself: binding an unbound page with three unbound sub-profiles adds 4,
    // and binding them again to the same device adds 0. A change of DeviceSynthUUID alone is not
    // counted.
    if (mDeviceUUID != deviceId) {
        mDeviceUUID = deviceId;
        countChangeInPlace();
    }
    DeviceSynthUUID = persistentId == deviceId ? std::string() : persistentId;
    for (KTXProfile* page : mSubProfiles)
        page->SetDeviceUUID(deviceId, persistentId);
}

void KTXProfile::ClearDeviceUUID()
{
    if (!mDeviceUUID.empty()) {
        mDeviceUUID.clear();
        countChangeInPlace();
    }
    DeviceSynthUUID.clear();
    for (KTXProfile* page : mSubProfiles)
        page->ClearDeviceUUID();
}

namespace {

std::atomic<KTXProfile::SaveFailureListener> gSaveFailureListener{nullptr};
// A depth rather than a flag, so that guards can nest: when an inner one ends, the count goes from
// 2 to 1 and the thread stays quiet.
thread_local int tSaveFailuresToldByCaller = 0;

} // namespace

void KTXProfile::SetSaveFailureListener(SaveFailureListener listener)
{
    gSaveFailureListener = listener;
}

KTXProfile::SaveFailuresToldByCaller::SaveFailuresToldByCaller()
{
    ++tSaveFailuresToldByCaller;
}

// Must run on the thread that made the guard, because the counter belongs to the thread.
KTXProfile::SaveFailuresToldByCaller::~SaveFailuresToldByCaller()
{
    --tSaveFailuresToldByCaller;
}

// Writes this page alone; sub-profiles have to be saved one by one. A page without UUID or folder
// is refused before any file is touched, and that refusal is logged but not passed to the
// listener.
bool KTXProfile::Save() const
{
    if (UUID.empty() || Folder.empty()) {
        KTXLOG("Not saving profile \"%s\": it has no UUID or no folder", Name.c_str());
        return false;
    }
    const std::string path = ManifestPath(Folder);
    const std::string text = KTXProfileParser::ManifestText(*this);
    // QSaveFile writes a new file beside the manifest and renames it over the
    // old one on commit. A write cut short (a full disk, a file size limit)
    // shows only in the flush, which commit does not check: a truncated
    // manifest would replace the whole one. So flush first, and give up the
    // new file when that fails.
    QSaveFile file(toQString(path));
    bool saved = file.open(QIODevice::WriteOnly);
    // write() reports how many bytes it took, or -1, so anything but the full length counts as a
    // failure.
    if (saved && (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush())) {
        file.cancelWriting();
        file.commit(); // removes the new file
        saved = false;
    } else if (saved) {
        saved = file.commit();
    }
    if (!saved) {
        KTXLOG("Could not save the manifest of profile %s to %s: %s", UUID.c_str(), path.c_str(),
               file.errorString().toUtf8().constData());
        // Read once into a local, so the pointer tested is the one called even if another thread
        // sets a different listener meanwhile.
        const SaveFailureListener listener = gSaveFailureListener;
        if (listener && tSaveFailuresToldByCaller == 0)
            listener(UUID, Name);
        return false;
    }
    return true;
}

// Column 2, row 0 gives "<folder>/2,0/CustomImages". Callers rule out negative positions first,
// since those would give an empty key folder name.
std::string KTXProfile::CustomImagesFolder(const std::string& folder, KTXKeyPosition position)
{
    return OrvFile_JoinPath(OrvFile_JoinPath(folder, KeyCoordinateString(position)), kCustomImagesFolderName);
}

std::string KTXProfile::GetStateImagePath(KTXKeyPosition position, int32_t state) const
{
    if (position.column < 0 || position.row < 0)
        return std::string();
    const KTXProfileActionSettings* record = mGrid.At(position);
    if (!record || Folder.empty())
        return std::string();
    const std::string path = imagePathInFolder(CustomImagesFolder(Folder, position), record->GetStateImage(state));
    return !path.empty() && OrvFile_FileExists(path) ? path : std::string();
}

std::vector<std::string> KTXProfile::GetStateImagePaths(KTXKeyPosition position) const
{
    std::vector<std::string> paths;
    if (position.column < 0 || position.row < 0)
        return paths;
    const KTXProfileActionSettings* record = mGrid.At(position);
    if (!record)
        return paths;
    // A state without an image keeps its place as "", so the index is the state: with two states
    // and an image only for state 1 the result is {"", path}.
    for (uint32_t state = 0; state < record->StateCount; ++state)
        paths.push_back(GetStateImagePath(position, int32_t(state)));
    return paths;
}

void KTXProfile::SetStateImage(KTXKeyPosition position, int32_t state, const std::string& source)
{
    if (position.column < 0 || position.row < 0)
        return;
    KTXProfileActionSettings* record = mGrid.At(position);
    if (!record || Folder.empty())
        return;
    const std::string imagesFolder = CustomImagesFolder(Folder, position);
    // Empty when the record's name is refused, so the deletions below cannot reach a file outside
    // the images folder.
    const std::string oldImage = imagePathInFolder(imagesFolder, record->GetStateImage(state));

    if (source.empty()) {
        if (!oldImage.empty() && OrvFile_FileExists(oldImage) && !OrvFile_DeleteFile(oldImage))
            KTXLOG("Could not delete the key image %s", oldImage.c_str());
        // The name is cleared even when the file could not be deleted; the leftover file is then
        // no longer used.
        record->SetStateImage(state, std::string());
        return;
    }

    // The new picture is read before anything is deleted, so a source that is
    // the state's current image, or one that cannot be read, loses nothing.
    const bool highResolution = isHighDpiScreen();
    const QImage picture = loadPicture(source, kKeyImageSize * (highResolution ? 2 : 1));
    if (picture.isNull()) {
        KTXLOG("Could not read a picture from %s for key %s of profile %s; its image stays as it was", source.c_str(),
               KeyCoordinateString(position).c_str(), UUID.c_str());
        return;
    }
    if (!OrvFile_MakeDirectory(imagesFolder, true)) {
        KTXLOG("Could not create the folder %s", imagesFolder.c_str());
        return;
    }
    const std::string targetName = "state" + std::to_string(state) + ".png";
    const std::string target = OrvFile_JoinPath(imagesFolder, targetName);
    // A failed write returns here with the record and the previous image file untouched.
    if (!writePng(composeKeyImage(picture, highResolution), target))
        return;
    // When the old image already had the target name, writePng has replaced it, and deleting it
    // would destroy the new picture. Only an image under another name, such as "icon.png", is
    // removed.
    if (!oldImage.empty() && oldImage != target && OrvFile_FileExists(oldImage) && !OrvFile_DeleteFile(oldImage))
        KTXLOG("Could not delete the key image %s", oldImage.c_str());
    // The record changes last, so it names the new file only once that file exists.
    record->SetStateImage(state, targetName);
}

void KTXProfile::ClearKeyImages(KTXKeyPosition position)
{
    if (position.column < 0 || position.row < 0)
        return;
    if (const KTXProfileActionSettings* record = mGrid.At(position)) {
        for (uint32_t state = 0; state < record->StateCount; ++state)
            SetStateImage(position, int32_t(state), std::string());
    }
    if (Folder.empty())
        return;
    // Reached for an empty key too, so a folder left behind without a record is removed as well.
    const std::string imagesFolder = CustomImagesFolder(Folder, position);
    if (OrvFile_DirectoryExists(imagesFolder) && !OrvFile_RemoveDirectory(imagesFolder))
        KTXLOG("Could not remove the folder %s", imagesFolder.c_str());
}

// Touches files only: the records that name these images are the caller's concern. One file that
// is missing, refused or not copied does not stop the rest.
void KTXProfile::CopyImagesToKeyFolder(const std::vector<std::string>& files, const std::string& folder,
                                       KTXKeyPosition position)
{
    if (files.empty() || position.column < 0 || position.row < 0 || folder.empty())
        return;
    const std::string imagesFolder = CustomImagesFolder(folder, position);
    if (!OrvFile_MakeDirectory(imagesFolder, true)) {
        KTXLOG("Could not create the folder %s", imagesFolder.c_str());
        return;
    }
    for (const std::string& file : files) {
        if (!OrvFile_FileExists(file))
            continue;
        std::string target;
        if (!OrvFile_JoinCheckedName(imagesFolder, OrvFile_GetFileName(file), &target))
            continue;
        if (!OrvFile_CopyFile(file, target))
            KTXLOG("Could not copy the key image %s to %s", file.c_str(), target.c_str());
    }
}

// Swaps in up to three renames: A's images to a parking name, B's to A, the parked ones to B. When
// only one key has images, the renames for the other are skipped and the images simply move
// across. The key records are not exchanged here.
bool KTXProfile::SwapKeyImageFolders(const std::string& folderA, KTXKeyPosition positionA, const std::string& folderB,
                                     KTXKeyPosition positionB)
{
    if (positionA.column < 0 || positionA.row < 0 || positionB.column < 0 || positionB.row < 0 || folderA.empty() ||
        folderB.empty())
        return false;
    const std::string keyFolderA = OrvFile_JoinPath(folderA, KeyCoordinateString(positionA));
    const std::string keyFolderB = OrvFile_JoinPath(folderB, KeyCoordinateString(positionB));
    if (keyFolderA == keyFolderB)
        return true;
    // Both key folders must exist before the renames, since a folder cannot be moved into a parent
    // that is not there.
    if (!OrvFile_MakeDirectory(keyFolderA, true) || !OrvFile_MakeDirectory(keyFolderB, true)) {
        KTXLOG("Not swapping the images of %s and %s: a key folder cannot be created", keyFolderA.c_str(),
               keyFolderB.c_str());
        return false;
    }
    const std::string imagesA = OrvFile_JoinPath(keyFolderA, kCustomImagesFolderName);
    const std::string imagesB = OrvFile_JoinPath(keyFolderB, kCustomImagesFolderName);
    // Noted before anything moves, because afterwards the folders on disk no longer tell which key
    // had images at the start.
    const bool hadA = OrvFile_DirectoryExists(imagesA);
    const bool hadB = OrvFile_DirectoryExists(imagesB);

    // A's images wait under a name that nothing else uses.
    std::string parked = OrvFile_JoinPath(folderA, "_tmp");
    // Tries "_tmp", then "_tmp1", "_tmp2" and so on, so images left parked by an earlier failed
    // swap are not overwritten.
    for (int n = 1; OrvFile_Exists(parked); ++n)
        parked = OrvFile_JoinPath(folderA, "_tmp" + std::to_string(n));

    if (hadA && !OrvFile_Rename(imagesA, parked)) {
        KTXLOG("Not swapping the images of %s and %s: %s cannot be moved", keyFolderA.c_str(), keyFolderB.c_str(),
               imagesA.c_str());
        return false;
    }
    if (hadB && !OrvFile_Rename(imagesB, imagesA)) {
        KTXLOG("Not swapping the images of %s and %s: %s cannot be moved", keyFolderA.c_str(), keyFolderB.c_str(),
               imagesB.c_str());
        // Nothing of B has moved yet, so bringing A's images back is the whole undo.
        if (hadA && !OrvFile_Rename(parked, imagesA))
            KTXLOG("The images of %s are left in %s", keyFolderA.c_str(), parked.c_str());
        return false;
    }
    if (hadA && !OrvFile_Rename(parked, imagesB)) {
        KTXLOG("Not swapping the images of %s and %s: %s cannot be moved", keyFolderA.c_str(), keyFolderB.c_str(),
               parked.c_str());
        // B's images now occupy A's place and must go back first. If they cannot, A's stay parked,
        // and the log tells where both sets are.
        if (hadB && !OrvFile_Rename(imagesA, imagesB)) {
            KTXLOG("The images of %s are left in %s and those of %s in %s", keyFolderB.c_str(), imagesA.c_str(),
                   keyFolderA.c_str(), parked.c_str());
            return false;
        }
        if (!OrvFile_Rename(parked, imagesA))
            KTXLOG("The images of %s are left in %s", keyFolderA.c_str(), parked.c_str());
        return false;
    }
    return true;
}
