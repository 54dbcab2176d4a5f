// Uploads one key image: lays the requested mark over it, fits it to the
// key's display, turns it into the model's orientation, encodes it in the
// model's format and writes it to the key's image slot.
#pragma once

#include "device/comm/KTXCommTask.h"
#include "device/drivers/KTXHWCommImp.h"

#include <QByteArray>
#include <QImage>

class KTXCommUploadIconTask : public KTXCommTask
{
    Q_OBJECT

public:
    // The image is a QImage: it is read on the I/O thread. flags: the upload
    // flags (kKTXUpload*); extra: the delay in seconds or the percentage of
    // the partial success mark.
    KTXCommUploadIconTask(KTXHWCommImp* driver, KTXCommCallback callback, int keyIndex, QImage image, int flags,
                          int extra);

    // Result bool, or -1 (and code -1, nothing sent) for a key without an
    // image slot. With a record of what the key shows (SetShownImage), the
    // very image the key already shows is not written again (result true),
    // and the record follows the write: the image written, or nothing known
    // after a failed write. Cancelled before its write began:
    // kKTXCommTaskCancelled, nothing sent and no result.
    int Execute() override;

    // What the key shows, as the I/O thread keeps it; null for no record.
    void SetShownImage(QByteArray* shown) { mShown = shown; }

    int GetFlags() const { return mFlags; }
    int GetExtra() const { return mExtra; }

    // The image as the device takes it: marks laid over it by the flags,
    // fitted to the key image size (an icon centred at the icon size on
    // black), turned by the capability record's transform and encoded in its
    // format. A null image counts as a black key. Empty when the image
    // cannot be encoded.
    static QByteArray ConvertForDevice(const QImage& image, int flags, int extra, const KTXHWCommCaps& caps);

private:
    const QImage mImage;
    const int mFlags;
    const int mExtra;
    QByteArray* mShown = nullptr;
};
