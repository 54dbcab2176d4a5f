#include "gui/ApplicationIcons.h"

#include "foundation/orv/OrvFile.h"
#include "gui/DefaultProfilePixmap.h"
#include "gui/ResourceImages.h"
#include "platform/DesktopEntries.h"

#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QPainter>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Icon files larger than this are not icons.
constexpr size_t kMaxIconFileBytes = 8 << 20;
constexpr int kMaxIconDimension = 4096;
// At most this many files of the "pixmaps" folders are tried.
constexpr size_t kMaxPixmapFiles = 10;
constexpr int kCachedIconSize = 32;

std::atomic<int> g_extractions{0};

// The index that ApplicationIndexScope keeps; null outside a scope.
const platform::DesktopApplicationIndex* g_scopedIndex = nullptr;

// Looks fn up in the scope's index, else in one read for this call.
template <typename Fn> auto withIndex(Fn&& fn)
{
    if (g_scopedIndex)
        return fn(*g_scopedIndex);
    const platform::DesktopApplicationIndex index = platform::DesktopApplicationIndex::load();
    return fn(index);
}

QPixmap resourcePixmap(const char* name)
{
    return QPixmap(QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen)));
}

// The picture scaled to fit size x size and centred there, in 32-bit ARGB.
QImage fitIntoSquare(const QImage& picture, int size)
{
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    const QImage scaled = picture.size() == QSize(size, size)
                              ? picture
                              : picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&icon);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    painter.end();
    return icon;
}

// The picture in file, fitted into size x size; a null image when the file
// is no picture.
QImage renderIconFile(const std::string& file, int size)
{
    std::string data;
    if (!platform::readRegularFile(file, kMaxIconFileBytes, &data))
        return QImage();
    QByteArray bytes = QByteArray::fromStdString(data);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize natural = reader.size();
    if (natural.isValid() && (natural.width() > kMaxIconDimension || natural.height() > kMaxIconDimension))
        return QImage();
    if (natural.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(natural.scaled(size, size, Qt::KeepAspectRatio));
    const QImage picture = reader.read();
    if (picture.isNull() || picture.width() > kMaxIconDimension || picture.height() > kMaxIconDimension)
        return QImage();
    return fitIntoSquare(picture, size);
}

// The icon of the theme named iconName, as the toolkit finds it in the
// current theme and the themes it inherits (hicolor last), with every
// folder layout the themes' index files describe. The theme folders are
// read anew for every call, so a changed icon or data folder shows.
QIcon themeIcon(const std::string& iconName)
{
    QStringList folders;
    for (const std::string& folder : platform::iconThemeFolders())
        folders << QString::fromStdString(folder);
    // The toolkit's own default ends with its resource folder.
    folders << QStringLiteral(":/icons");
    QIcon::setThemeSearchPaths(folders);
    return QIcon::fromTheme(QString::fromStdString(iconName));
}

// The first picture of the candidates that is usable at size.
bool firstUsable(const std::vector<int>& sizes, const std::function<QImage(int)>& picture, QPixmap& icon)
{
    for (int size : sizes) {
        const QImage image = picture(size);
        if (image.isNull() || IsIconFullyTransparent(image, size))
            continue;
        icon = QPixmap::fromImage(image);
        return true;
    }
    return false;
}

// Finds the first usable icon of the executable for the sizes of kind: an
// "Icon=" file, else the icon theme, else the "pixmaps" folders.
bool ExtractApplicationIcon(const QString& path, QPixmap& icon, int kind)
{
    ++g_extractions;
    const std::string iconName = withIndex([&path](const platform::DesktopApplicationIndex& index) {
        const platform::DesktopApplication* entry = index.find(path.toStdString());
        return entry ? entry->icon : std::string();
    });
    if (iconName.empty())
        return false;
    static const std::vector<int> keyImageSizes = {128, 64, 48, 32, 24};
    static const std::vector<int> listSizes = {32, 24};
    const std::vector<int>& sizes = kind == kApplicationIconForKeyImage ? keyImageSizes : listSizes;
    if (iconName[0] == '/')
        return firstUsable(
            sizes, [&](int size) { return renderIconFile(iconName, size); }, icon);
    if (!platform::isPlainIconName(iconName))
        return false;

    const QIcon themed = themeIcon(iconName);
    if (!themed.isNull()) {
        const bool found = firstUsable(
            sizes,
            [&](int size) {
                QImage picture = themed.pixmap(QSize(size, size)).toImage();
                if (picture.isNull())
                    return QImage();
                picture.setDevicePixelRatio(1.0);
                return fitIntoSquare(picture.convertToFormat(QImage::Format_ARGB32), size);
            },
            icon);
        if (found)
            return true;
    }
    const std::vector<std::string> files = platform::pixmapIconFiles(iconName);
    for (size_t i = 0; i < files.size() && i < kMaxPixmapFiles; ++i) {
        if (firstUsable(
                sizes, [&](int size) { return renderIconFile(files[i], size); }, icon))
            return true;
    }
    return false;
}

} // namespace

ApplicationIndexScope::ApplicationIndexScope()
    : mIndex(new platform::DesktopApplicationIndex(platform::DesktopApplicationIndex::load()))
{
    mOuter = g_scopedIndex;
    g_scopedIndex = mIndex;
}

ApplicationIndexScope::~ApplicationIndexScope()
{
    g_scopedIndex = mOuter;
    delete mIndex;
}

QPixmap GetApplicationIcon(const QString& path, int kind)
{
    if (path.isEmpty())
        return QPixmap();
    if (kind != kApplicationIconForProfileTable && kind != kApplicationIconForRunningList &&
        kind != kApplicationIconForKeyImage)
        return QPixmap();
    if (path == QLatin1String("*"))
        return kind == kApplicationIconForProfileTable ? defaultProfilePixmap() : QPixmap();
    if (!OrvFile_Exists(path.toStdString()))
        return kind == kApplicationIconForProfileTable ? resourcePixmap("application_missing") : QPixmap();

    QPixmap icon;
    if (kind == kApplicationIconForKeyImage) {
        if (!ExtractApplicationIcon(path, icon, kind))
            return QPixmap();
        return icon;
    }
    ApplicationIconCache* cache = ApplicationIconCache::GetInstance();
    const std::string key = path.toStdString();
    if (!cache->Lookup(key, kCachedIconSize, icon)) {
        if (!ExtractApplicationIcon(path, icon, kind))
            icon = QPixmap();
        cache->Store(key, kCachedIconSize, icon);
    }
    if (kind == kApplicationIconForProfileTable && icon.isNull())
        return resourcePixmap("application");
    return icon;
}

QString GetApplicationProductName(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return withIndex([&path](const platform::DesktopApplicationIndex& index) {
        const platform::DesktopApplication* entry = index.find(path.toStdString());
        return entry ? QString::fromStdString(entry->name) : QString();
    });
}

std::string GetApplicationDisplayName(const QString& path)
{
    const QString name = GetApplicationProductName(path);
    if (!name.isEmpty())
        return name.toStdString();
    return OrvFile_GetFileName(path.toStdString());
}

bool IsIconFullyTransparent(const QImage& image, int size)
{
    if (image.isNull() || size <= 0)
        return true;
    const int width = qMin(size, image.width());
    const int height = qMin(size, image.height());
    if (size / 2 < width && size / 2 < height && qAlpha(image.pixel(size / 2, size / 2)) != 0)
        return false;
    if (!image.hasAlphaChannel())
        return width == 0 || height == 0;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

ApplicationIconCache* ApplicationIconCache::GetInstance()
{
    static ApplicationIconCache* instance = new ApplicationIconCache();
    return instance;
}

bool ApplicationIconCache::Lookup(const std::string& path, int size, QPixmap& icon)
{
    COrvThreadMutexLock lock(mMutex);
    const auto found = mIcons.find({path, size});
    if (found == mIcons.end())
        return false;
    icon = found->second;
    return true;
}

void ApplicationIconCache::Store(const std::string& path, int size, const QPixmap& icon)
{
    COrvThreadMutexLock lock(mMutex);
    mIcons[{path, size}] = icon;
}

int ApplicationIcons_ExtractionCountForTesting()
{
    return g_extractions.load();
}
