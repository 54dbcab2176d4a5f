// The picture of a key, on the keypad and on screen: the key's custom image
// or its action's state image (or the action's live picture), scaled to
// 72 x 72 logical pixels, with the title written over it in white, outlined.
//
// Pixmaps are passed and returned by value. GUI thread only.
#pragma once

#include "profiles/KTXKeyPosition.h"

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTextOption>

class KTXAction;
class KTXProfile;
class QPainter;

// Render flags.
enum : unsigned
{
    kKeyRenderHighResolution = 0x1, // 144 x 144 pixels, device pixel ratio 2, "@2x" pictures
    kKeyRenderNoTitle = 0x2,        // the title is neither fetched nor drawn
    kKeyRenderStoredOnly = 0x4,     // the action is asked for no live picture or title
    kKeyRenderForDevice = 0x8,      // drawn for the keypad (passed on to the action)
};

// The logical side of a key image.
inline constexpr int kKeyImageSide = 72;

// The key image of the action in a state. A null pixmap for a null profile,
// a negative coordinate or a null action. The picture is, first that
// applies: the action's live picture (unless kKeyRenderStoredOnly), the
// key's custom image of the state or the action's state image, the
// "btn_unknown_action" picture; it is stretched to the key's size. The title
// is the action's live title (unless kKeyRenderStoredOnly), else its stored
// one. With a title the result is 24-bit RGB; without one it is the picture
// as loaded and scaled.
QPixmap renderActionKeyImage(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action, int state,
                             unsigned flags);
// Drops the pictures the renderer keeps decoded, so that every picture is
// read anew from its file; for whoever changes key pictures on disk.
void forgetCachedKeyPictures();

// renderActionKeyImage with kKeyRenderForDevice and kKeyRenderHighResolution
// as the two flags say.
QPixmap renderActionKeyImageForState(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action,
                                     int state, bool highResolution, bool forDevice);
// The same in the action's current state (0 for a null action).
QPixmap renderActionKeyImageForCurrentState(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action,
                                            bool highResolution, bool forDevice);
// The stored picture of the state without title (kKeyRenderNoTitle and
// kKeyRenderStoredOnly always set).
QPixmap renderDefaultKeyImageWithoutTitle(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action,
                                          int state, bool highResolution, bool forDevice);

// Draws text ("\n" separates lines, empty lines keep their height) into rect
// with the painter's font: filled with fill colour over an outline of
// outline colour that reaches 1 pixel beyond the glyphs on every side (the
// look of the glyph outlines stroked with a pen of width 2). Vertically by
// the option's alignment (top: 2 pixels below the top; centre; otherwise 2
// pixels above the bottom); each line placed horizontally as the painter
// lays it out with the option. The painter draws without a transformation
// of its own, on a device of a whole device pixel ratio.
void drawOutlinedTitle(QPainter& painter, const QRect& rect, const QString& text, const QTextOption& option,
                       const QColor& outline, const QColor& fill);

// Title alignment code to Qt alignment: 1 top, 2 vertical centre, any other
// bottom; always horizontally centred.
Qt::Alignment titleAlignmentFlags(int alignment);
// Qt alignment to a title alignment code: the vertical part equal to top
// alone gives 1, to vertical centre alone 2, anything else 0.
int titleAlignmentFromQtAlignment(Qt::Alignment alignment);
