#include "device/comm/KTXCommUploadIconTask.h"

#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace {

// The mark pictures, decoded once per process: every upload with a mark
// needs one. Shared read-only between the device threads.
QImage markImage(const char* name, bool highResolution)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, QImage> cache;
    const std::string path =
        resourceImagePath(name, "png", highResolution ? kResourceImageDouble : kResourceImageNormal);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path);
    if (it == cache.end())
        it = cache.emplace(path, QImage(QString::fromStdString(path))).first;
    return it->second;
}

QImage withMark(const QImage& image, int flags, int extra, bool highResolution)
{
    if (flags & kKTXUploadSuccessMark)
        return overlayImage(image, markImage("ok_2_green_symbol", highResolution));
    if (flags & kKTXUploadAlertMark)
        return overlayImage(image, markImage("alert_symbol", highResolution));
    if (flags & kKTXUploadPartialSuccessMark)
        return overlayImagePie(image, markImage("ok_2_green_symbol", highResolution), extra);
    return image;
}

QImage fittedToKey(const QImage& image, int flags, const KTXHWCommCaps& caps)
{
    const QSize keySize = caps.keyImageSize;
    if ((flags & kKTXUploadIconMode) && caps.iconSize != keySize) {
        QImage key(keySize, QImage::Format_RGB888);
        key.fill(Qt::black);
        if (!image.isNull()) {
            QImage icon = image;
            icon.setDevicePixelRatio(1.0);
            icon = icon.scaled(caps.iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // The icon's box is centred on the key, the icon in its box.
            const QPoint box(keySize.width() / 2 - caps.iconSize.width() / 2,
                             keySize.height() / 2 - caps.iconSize.height() / 2);
            const QPoint inBox((caps.iconSize.width() - icon.width()) / 2,
                               (caps.iconSize.height() - icon.height()) / 2);
            QPainter painter(&key);
            painter.setRenderHints(kKeyImageRenderHints);
            painter.drawImage(box + inBox, icon);
        }
        return key;
    }
    QImage key = image;
    if (key.size() != keySize)
        key = key.scaled(keySize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return key.convertToFormat(QImage::Format_RGB888);
}

} // namespace

KTXCommUploadIconTask::KTXCommUploadIconTask(KTXHWCommImp* driver, KTXCommCallback callback, int keyIndex, QImage image,
                                             int flags, int extra)
    : KTXCommTask(kKTXCommTaskUploadIcon, driver, std::move(callback)), mImage(std::move(image)), mFlags(flags),
      mExtra(extra)
{
    mKeyIndex = keyIndex;
}

QByteArray KTXCommUploadIconTask::ConvertForDevice(const QImage& image, int flags, int extra, const KTXHWCommCaps& caps)
{
    // An empty key arrives without a picture: it shows black, not whatever
    // the buffer held.
    QImage picture = image;
    if (picture.isNull()) {
        picture = QImage(caps.keyImageSize, QImage::Format_RGB888);
        picture.fill(Qt::black);
    }
    picture = fittedToKey(withMark(picture, flags, extra, caps.highResolution), flags, caps);
    picture.setDevicePixelRatio(1.0);

    const QTransform transform = caps.imageTransform();
    // A keypad's panel is mirrored or turned half round as a rule: a flip of
    // rows or columns, which mirrored() does at a fraction of the cost of a
    // general transformation, with the same pixels.
    const bool flip = transform.type() <= QTransform::TxScale && std::abs(transform.m11()) == 1.0 &&
                      std::abs(transform.m22()) == 1.0 && transform.dx() == 0.0 && transform.dy() == 0.0;
    if (flip && !transform.isIdentity())
        picture = picture.mirrored(transform.m11() < 0, transform.m22() < 0);
    else if (!transform.isIdentity())
        picture = picture.transformed(transform, Qt::FastTransformation);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray(caps.imageFormat));
    if (!writer.write(picture))
        return QByteArray();
    return bytes;
}

int KTXCommUploadIconTask::Execute()
{
    // A cancel that came after the thread took the task: the key has a
    // newer image, or none is wanted any more.
    if (IsCancelled())
        return kKTXCommTaskCancelled;
    const int slot = mDriver->KeyIndexToImageSlot(mKeyIndex);
    if (slot < 0) {
        Report(QVariant(-1));
        return kKTXDriverFailed;
    }
    const QByteArray bytes = ConvertForDevice(mImage, mFlags, mExtra, mDriver->GetCaps());
    // The last moment before anything reaches the keypad: a cancel made
    // while the image was converted still holds it back.
    if (IsCancelled())
        return kKTXCommTaskCancelled;
    if (mShown && !bytes.isEmpty() && *mShown == bytes) {
        Report(QVariant(true));
        return kKTXDriverOk;
    }
    const int code = bytes.isEmpty() ? kKTXDriverFailed
                                     : mDriver->WriteKeyImage(static_cast<unsigned char>(slot),
                                                              reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                              bytes.size());
    if (mShown) {
        if (code == kKTXDriverOk)
            *mShown = bytes;
        else
            mShown->clear();
    }
    Report(QVariant(code == kKTXDriverOk));
    return code;
}
