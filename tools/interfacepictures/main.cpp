// Paints the pictures of the program's interface, each in normal resolution
// and as "@2x" with twice the pixels in each direction, transparent around
// the drawing:
//
//   plus, plus_pressed, plus_disabled, minus, minus_pressed, minus_disabled
//                             24 x 24, round image buttons
//   triangle_button, triangle_button_pressed
//                             24 x 24, round button with a downward triangle
//   checkbox_checkmark        16 x 16, tick of a ticked check box
//   checkmark                 13 x 13, tick of a checked menu entry
//   slider_circle_white       13 x 13, slider handle
//   close, close_over, close_down
//                             20 x 20, small close button and its hover and
//                             pressed looks
//   disclosure_triangle_90    10 x 10, the downward triangle of a menu button
//   logo                      64 x 64, the product's logo (message boxes)
//   default_profile           32 x 32, the profile bound to no application
//   application               32 x 32, an application without an icon of its own
//   application_missing       32 x 32, an application whose program is gone
//   btn_settings, btn_settings_over, btn_settings_down
//                             21 x 20, the key grid's Preferences button
//   select_profile, select_device
//                             16 x 16, marks of the profile and device choosers
//   triangle, triangle_right  10 x 10, open and closed category triangles
//   list_handle               16 x 16, the drag handle of a profile row
//   ty_menubar_extra_icon_black, ty_menubar_extra_icon_white
//                             22 x 22, the tray icon for light and dark panels
//   tab_active, tab_inactive  91 x 25, the preferences dialog's tab captions
//   brightness_1, brightness_2
//                             16 x 16, the ends of the brightness slider
//   twitter_logo, youtube_logo, mixer_logo, streamlabs_logo, twitch_logo,
//   btn_tipeeestream_logo     20 x 20, the linked services' marks
//   btn_twitter_post_message_attachment
//                             72 x 72, the key of a tweet with an attachment:
//                             a speech bubble with a picture clipped to it
//   folder, gif, video, image, attachment_missing
//                             16 x 16, the kinds of a tweet's attachment in
//                             the tweet form's attachment field
//
//   tp_interfacepictures <images folder>
//
// Writes <images folder>/<name>.png and <name>@2x.png for each; the folder
// must exist. Nothing else is touched.
#include "PictureWriter.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr double kPi = 3.14159265358979323846;
const QColor kLight(218, 218, 218);
const QColor kGrey(134, 132, 130);
const QColor kDim(70, 70, 74);
const QColor kBlue(22, 131, 251);
const QColor kDark(20, 20, 24);

using Paint = std::function<void(QPainter&)>;

struct Picture
{
    const char* name;
    int width;
    int height;
    Paint paint;
};

// A round button: a ring, filled when pressed, with a symbol in the middle.
Paint roundButton(const QColor& ring, const QColor& fill, const QColor& symbol,
                  const std::function<void(QPainter&, const QColor&)>& drawSymbol)
{
    return [=](QPainter& painter) {
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(12, 12), 10.5, 10.5);
        drawSymbol(painter, symbol);
    };
}

void plusSymbol(QPainter& painter, const QColor& color)
{
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 7), QPointF(12, 17));
    painter.drawLine(QPointF(7, 12), QPointF(17, 12));
}

void minusSymbol(QPainter& painter, const QColor& color)
{
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(7, 12), QPointF(17, 12));
}

void triangleSymbol(QPainter& painter, const QColor& color)
{
    QPainterPath triangle;
    triangle.moveTo(7.5, 10);
    triangle.lineTo(16.5, 10);
    triangle.lineTo(12, 15.5);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(triangle);
}

Paint tick(double side, const QColor& color, double width)
{
    return [=](QPainter& painter) {
        QPainterPath path;
        path.moveTo(side * 0.2, side * 0.52);
        path.lineTo(side * 0.42, side * 0.74);
        path.lineTo(side * 0.8, side * 0.28);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    };
}

Paint closeButton(const QColor& disc, const QColor& cross)
{
    return [=](QPainter& painter) {
        if (disc.alpha()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(disc);
            painter.drawEllipse(QPointF(10, 10), 9, 9);
        }
        painter.setPen(QPen(cross, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
        painter.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    };
}

void paintSliderHandle(QPainter& painter)
{
    painter.setPen(QPen(QColor(160, 160, 160), 1.0));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(6.5, 6.5), 5.8, 5.8);
}

void paintDisclosureTriangle(QPainter& painter)
{
    QPainterPath triangle;
    triangle.moveTo(1.5, 3);
    triangle.lineTo(8.5, 3);
    triangle.lineTo(5, 7.5);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLight);
    painter.drawPath(triangle);
}

// A keypad seen from above: a dark rounded body with 3 x 2 coloured keys.
void paintLogo(QPainter& painter)
{
    painter.setPen(QPen(QColor(90, 90, 96), 2.0));
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(4, 12, 56, 40), 8, 8);
    const QColor keys[] = {QColor(22, 131, 251), QColor(36, 178, 76),  QColor(240, 170, 30),
                           QColor(222, 44, 44),  QColor(150, 80, 220), QColor(218, 218, 218)};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(keys[row * 3 + column]);
            painter.drawRoundedRect(QRectF(10 + column * 16, 18 + row * 16, 12, 12), 2.5, 2.5);
        }
    }
}

// A key with a star: the profile every application falls back to.
void paintDefaultProfile(QPainter& painter)
{
    painter.setPen(QPen(kGrey, 1.5));
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 ? 4.6 : 10.5;
        const double angle = -kPi / 2 + i * kPi / 5;
        const QPointF point(16 + radius * std::cos(angle), 16.8 + radius * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBlue);
    painter.drawPath(star);
}

// A program window: a title bar over a dark body.
void paintApplicationWindow(QPainter& painter, const QColor& frame)
{
    painter.setPen(QPen(frame, 1.5));
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(3, 5, 26, 22), 3, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(frame);
    painter.drawRect(QRectF(3.75, 5.75, 24.5, 5));
}

void paintApplication(QPainter& painter)
{
    paintApplicationWindow(painter, kGrey);
    painter.setBrush(kBlue);
    painter.drawRoundedRect(QRectF(8, 14, 16, 9), 1.5, 1.5);
}

// The window faded, with a red cross over its body.
void paintApplicationMissing(QPainter& painter)
{
    paintApplicationWindow(painter, kDim);
    painter.setPen(QPen(QColor(222, 44, 44), 2.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(11, 13.5), QPointF(21, 23.5));
    painter.drawLine(QPointF(21, 13.5), QPointF(11, 23.5));
}

// A title-bar button, 40 x 31: a flat field with a thin symbol in its middle.
Paint titleBarButton(const QColor& field, const QColor& symbol, bool cross)
{
    return [field, symbol, cross](QPainter& painter) {
        painter.fillRect(QRectF(0, 0, 40, 31), field);
        painter.setPen(QPen(symbol, 1.2));
        if (cross) {
            painter.drawLine(QPointF(15.5, 10.5), QPointF(24.5, 19.5));
            painter.drawLine(QPointF(24.5, 10.5), QPointF(15.5, 19.5));
        } else {
            painter.drawLine(QPointF(15.5, 15.5), QPointF(24.5, 15.5));
        }
    };
}

// The maximise button, always disabled: a dim square.
void paintMaximiseDisabled(QPainter& painter)
{
    painter.fillRect(QRectF(0, 0, 40, 31), Qt::black);
    painter.setPen(QPen(kDim, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(15.5, 10.5, 9, 9));
}

// The maker's mark on the title bar: a white keypad outline with 3 x 2 keys.
void paintMakerLogoWhite(QPainter& painter)
{
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5, 4.5, 19, 13), 3, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawRect(QRectF(5 + column * 5, 7.5 + row * 4.5, 3, 3));
}

// The Preferences button of the key grid, 21 x 20: a cog wheel.
Paint settingsButton(const QColor& wheel, const QColor& hub)
{
    return [wheel, hub](QPainter& painter) {
        const QPointF centre(10.5, 10);
        QPainterPath cog;
        for (int tooth = 0; tooth < 8; ++tooth) {
            const double angle = tooth * kPi / 4;
            QPainterPath block;
            block.addRect(QRectF(-1.8, -9, 3.6, 4));
            cog.addPath(QTransform().translate(centre.x(), centre.y()).rotateRadians(angle).map(block));
        }
        cog.addEllipse(centre, 6.6, 6.6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wheel);
        painter.drawPath(cog.simplified());
        painter.setBrush(hub);
        painter.drawEllipse(centre, 2.6, 2.6);
    };
}

// The profile chooser's mark, 16 x 16: three stacked pages.
void paintSelectProfile(QPainter& painter)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kGrey, 1.2));
    painter.drawRoundedRect(QRectF(5.5, 1.5, 9, 9), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
    painter.setPen(QPen(kLight, 1.2));
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(1.5, 5.5, 9, 9), 1.5, 1.5);
}

// The device chooser's mark, 16 x 16: a small keypad with 3 x 2 keys.
void paintSelectDevice(QPainter& painter)
{
    painter.setPen(QPen(kLight, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLight);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawRect(QRectF(4 + column * 3, 5.75 + row * 2.75, 2, 2));
}

// The disclosure triangles of the catalogue's categories, 10 x 10: open
// (pointing down) and closed (pointing right).
void paintTriangleOpen(QPainter& painter)
{
    QPainterPath triangle;
    triangle.moveTo(1, 2.5);
    triangle.lineTo(9, 2.5);
    triangle.lineTo(5, 7.5);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(239, 239, 239));
    painter.drawPath(triangle);
}

void paintTriangleClosed(QPainter& painter)
{
    QPainterPath triangle;
    triangle.moveTo(2.5, 1);
    triangle.lineTo(7.5, 5);
    triangle.lineTo(2.5, 9);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(239, 239, 239));
    painter.drawPath(triangle);
}

// The tray icon, 22 x 22: the keypad's outline with its 3 x 2 keys in one
// colour, the keys' screens cut out as small dots.
Paint trayIcon(const QColor& color)
{
    return [color](QPainter& painter) {
        painter.setPen(QPen(color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(1.8, 4.8, 18.4, 12.4), 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column)
                painter.drawRoundedRect(QRectF(4.6 + column * 4.6, 7.6 + row * 3.8, 3.6, 2.8), 0.6, 0.6);
    };
}

// The drag handle of a profile row, 16 x 16: three grip lines.
void paintListHandle(QPainter& painter)
{
    painter.setPen(QPen(kGrey, 1.5, Qt::SolidLine, Qt::RoundCap));
    for (int line = 0; line < 3; ++line)
        painter.drawLine(QPointF(3, 4.75 + line * 3.25), QPointF(13, 4.75 + line * 3.25));
}

// The preferences dialog's tab captions, 91 x 25: the shown tab dark with a
// grey outline open at the bottom; the others lighter, without outline, over
// the tab line.
void paintTabActive(QPainter& painter)
{
    painter.setPen(QPen(QColor(48, 48, 48), 1.0));
    painter.setBrush(QColor(20, 20, 24));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 90, 30), 3, 3);
}

void paintTabInactive(QPainter& painter)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(33, 33, 38));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 90, 30), 3, 3);
    painter.fillRect(QRectF(0, 24, 91, 1), QColor(48, 48, 48));
}

// The brightness slider's ends, 16 x 16: a sun, small and large.
Paint sun(double disc, double rayFrom, double rayTo)
{
    return [=](QPainter& painter) {
        const QColor light(211, 211, 211);
        const QPointF centre(8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(light);
        painter.drawEllipse(centre, disc, disc);
        painter.setPen(QPen(light, 1.2, Qt::SolidLine, Qt::RoundCap));
        for (int ray = 0; ray < 8; ++ray) {
            const double angle = ray * kPi / 4;
            const QPointF direction(std::cos(angle), std::sin(angle));
            painter.drawLine(centre + direction * rayFrom, centre + direction * rayTo);
        }
    };
}

// A linked service's mark in the accounts list, 20 x 20: the service's
// initials in white on a rounded square of its colour, the square's edge half
// a device pixel inside the picture at either resolution.
Paint serviceMark(const QColor& colour, const char* initials)
{
    return [colour, initials](QPainter& painter) {
        // Drawn in device pixels, so that the text is laid out for the size.
        const double scale = painter.transform().m11();
        const double side = 20 * scale;
        painter.resetTransform();
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), 4 * scale, 4 * scale);
        QFont font(QStringLiteral("Arial"));
        font.setBold(true);
        font.setPixelSize(qRound(13 * scale));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QString::fromLatin1(initials));
    };
}

// The key of a tweet that carries an attachment, 72 x 72 on black: a speech
// bubble in the service's blue with three text lines, and a small framed
// picture (a sun over hills) held to its lower right corner by a clip.
void paintTweetWithAttachment(QPainter& painter)
{
    const QColor blue(64, 160, 230);
    painter.fillRect(QRectF(0, 0, 72, 72), Qt::black);

    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(8, 10, 50, 34), 8, 8);
    QPainterPath tail;
    tail.moveTo(18, 42);
    tail.lineTo(14, 54);
    tail.lineTo(28, 43);
    tail.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawPath(bubble.united(tail));

    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, 20), QPointF(48, 20));
    painter.drawLine(QPointF(16, 27), QPointF(44, 27));
    painter.drawLine(QPointF(16, 34), QPointF(34, 34));

    // The attached picture.
    const QRectF frame(38, 36, 28, 24);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(kDark);
    painter.drawRoundedRect(frame, 3, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 200, 60));
    painter.drawEllipse(QPointF(58, 43), 3, 3);
    QPainterPath hills;
    hills.moveTo(40, 58);
    hills.lineTo(48, 47);
    hills.lineTo(54, 53);
    hills.lineTo(58, 49);
    hills.lineTo(64, 58);
    hills.closeSubpath();
    painter.setBrush(blue);
    painter.drawPath(hills);

    // The clip over the frame's top edge.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kLight, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath clip;
    clip.moveTo(45, 44);
    clip.lineTo(45, 31);
    clip.arcTo(QRectF(45, 27, 8, 8), 180, -180);
    clip.lineTo(53, 41);
    clip.arcTo(QRectF(48, 38, 5, 6), 0, -180);
    clip.lineTo(48, 33);
    painter.drawPath(clip);
}

// The kinds of a tweet's attachment, 16 x 16, drawn to sit on the text line
// of the dark attachment field.

// A folder: the tab over a body in a warm yellow.
void paintAttachmentFolder(QPainter& painter)
{
    const QColor yellow(240, 190, 70);
    QPainterPath folder;
    folder.moveTo(1.5, 4);
    folder.lineTo(6, 4);
    folder.lineTo(7.5, 5.5);
    folder.lineTo(14.5, 5.5);
    folder.lineTo(14.5, 13.5);
    folder.lineTo(1.5, 13.5);
    folder.closeSubpath();
    painter.setPen(QPen(yellow.darker(130), 1.0));
    painter.setBrush(yellow);
    painter.drawPath(folder);
    painter.setPen(QPen(yellow.lighter(125), 1.0));
    painter.drawLine(QPointF(2.5, 7.5), QPointF(13.5, 7.5));
}

// A picture: a framed sun over hills.
void paintAttachmentImage(QPainter& painter)
{
    painter.setPen(QPen(kLight, 1.2));
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 200, 60));
    painter.drawEllipse(QPointF(10.5, 6), 1.6, 1.6);
    QPainterPath hills;
    hills.moveTo(2.5, 12.5);
    hills.lineTo(6, 7.5);
    hills.lineTo(8.5, 10.5);
    hills.lineTo(10.5, 8.5);
    hills.lineTo(13.5, 12.5);
    hills.closeSubpath();
    painter.setBrush(kBlue);
    painter.drawPath(hills);
}

// A film: a strip with perforations and a play triangle in the middle.
void paintAttachmentVideo(QPainter& painter)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLight);
    painter.drawRoundedRect(QRectF(1, 2.5, 14, 11), 1.5, 1.5);
    painter.setBrush(kDark);
    for (int hole = 0; hole < 4; ++hole) {
        painter.drawRect(QRectF(2.2 + hole * 3.4, 3.3, 1.8, 1.3));
        painter.drawRect(QRectF(2.2 + hole * 3.4, 11.4, 1.8, 1.3));
    }
    painter.drawRect(QRectF(1.8, 5.3, 12.4, 5.4));
    QPainterPath play;
    play.moveTo(6.5, 6);
    play.lineTo(10.5, 8);
    play.lineTo(6.5, 10);
    play.closeSubpath();
    painter.setBrush(kLight);
    painter.drawPath(play);
}

// An animation: "GIF" in white on a rounded square of the accent colour.
void paintAttachmentGif(QPainter& painter)
{
    // Drawn in device pixels, so that the letters are laid out for the size.
    const double scale = painter.transform().m11();
    painter.resetTransform();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(150, 80, 220));
    painter.drawRoundedRect(QRectF(0.5 * scale, 2.5 * scale, 15 * scale, 11 * scale), 2 * scale, 2 * scale);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(qRound(7 * scale));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 2 * scale, 16 * scale, 12 * scale), Qt::AlignCenter, QStringLiteral("GIF"));
}

// An attachment that is gone: a faded page with a red cross over it.
void paintAttachmentMissing(QPainter& painter)
{
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(12.5, 4.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    painter.setPen(QPen(kGrey, 1.0));
    painter.setBrush(kDark);
    painter.drawPath(page);
    painter.setPen(QPen(QColor(222, 44, 44), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5, 6.5), QPointF(11, 12.5));
    painter.drawLine(QPointF(11, 6.5), QPointF(5, 12.5));
}

} // namespace

int main(int argc, char** argv)
{
    // The service marks draw text: fonts need the application object.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QColor none(0, 0, 0, 0);
    const Picture pictures[] = {
        {"plus", 24, 24, roundButton(kLight, none, kLight, plusSymbol)},
        {"plus_pressed", 24, 24, roundButton(kBlue, kBlue, Qt::white, plusSymbol)},
        {"plus_disabled", 24, 24, roundButton(kDim, none, kDim, plusSymbol)},
        {"minus", 24, 24, roundButton(kLight, none, kLight, minusSymbol)},
        {"minus_pressed", 24, 24, roundButton(kBlue, kBlue, Qt::white, minusSymbol)},
        {"minus_disabled", 24, 24, roundButton(kDim, none, kDim, minusSymbol)},
        {"triangle_button", 24, 24, roundButton(kLight, none, kLight, triangleSymbol)},
        {"triangle_button_pressed", 24, 24, roundButton(kBlue, kBlue, Qt::white, triangleSymbol)},
        {"checkbox_checkmark", 16, 16, tick(16, kBlue, 2.2)},
        {"checkmark", 13, 13, tick(13, Qt::white, 1.8)},
        {"slider_circle_white", 13, 13, paintSliderHandle},
        {"close", 20, 20, closeButton(none, kLight)},
        {"close_over", 20, 20, closeButton(QColor(200, 40, 40), Qt::white)},
        {"close_down", 20, 20, closeButton(QColor(130, 20, 20), QColor(230, 230, 230))},
        {"disclosure_triangle_90", 10, 10, paintDisclosureTriangle},
        {"logo", 64, 64, paintLogo},
        {"default_profile", 32, 32, paintDefaultProfile},
        {"application", 32, 32, paintApplication},
        {"application_missing", 32, 32, paintApplicationMissing},
        {"tb_min_win", 40, 31, titleBarButton(Qt::black, kLight, false)},
        {"tb_min_win_over", 40, 31, titleBarButton(QColor(50, 50, 56), Qt::white, false)},
        {"tb_min_win_down", 40, 31, titleBarButton(QColor(80, 80, 88), Qt::white, false)},
        {"tb_quit_win", 40, 31, titleBarButton(Qt::black, kLight, true)},
        {"tb_quit_win_over", 40, 31, titleBarButton(QColor(200, 40, 40), Qt::white, true)},
        {"tb_quit_win_down", 40, 31, titleBarButton(QColor(130, 20, 20), QColor(230, 230, 230), true)},
        {"tb_max_win_disabled", 40, 31, paintMaximiseDisabled},
        {"korvain_logo_white", 22, 22, paintMakerLogoWhite},
        {"btn_settings", 21, 20, settingsButton(kGrey, QColor(23, 23, 26))},
        {"btn_settings_over", 21, 20, settingsButton(kLight, QColor(23, 23, 26))},
        {"btn_settings_down", 21, 20, settingsButton(kBlue, QColor(23, 23, 26))},
        {"select_profile", 16, 16, paintSelectProfile},
        {"select_device", 16, 16, paintSelectDevice},
        {"triangle", 10, 10, paintTriangleOpen},
        {"triangle_right", 10, 10, paintTriangleClosed},
        {"list_handle", 16, 16, paintListHandle},
        {"tab_active", 91, 25, paintTabActive},
        {"tab_inactive", 91, 25, paintTabInactive},
        {"brightness_1", 16, 16, sun(2, 3.5, 5)},
        {"brightness_2", 16, 16, sun(3, 4.5, 7)},
        {"twitter_logo", 20, 20, serviceMark(QColor(64, 160, 230), "Tw")},
        {"youtube_logo", 20, 20, serviceMark(QColor(205, 40, 40), "Yt")},
        {"mixer_logo", 20, 20, serviceMark(QColor(30, 90, 200), "Mx")},
        {"streamlabs_logo", 20, 20, serviceMark(QColor(40, 170, 140), "Sl")},
        {"twitch_logo", 20, 20, serviceMark(QColor(120, 70, 200), "Tc")},
        {"btn_tipeeestream_logo", 20, 20, serviceMark(QColor(220, 120, 40), "Ts")},
        {"btn_twitter_post_message_attachment", 72, 72, paintTweetWithAttachment},
        {"ty_menubar_extra_icon_black", 22, 22, trayIcon(Qt::black)},
        {"ty_menubar_extra_icon_white", 22, 22, trayIcon(Qt::white)},
        {"folder", 16, 16, paintAttachmentFolder},
        {"image", 16, 16, paintAttachmentImage},
        {"video", 16, 16, paintAttachmentVideo},
        {"gif", 16, 16, paintAttachmentGif},
        {"attachment_missing", 16, 16, paintAttachmentMissing},
    };
    return runPictureTool(argc, argv, [&pictures](const QDir& folder) {
        for (const Picture& picture : pictures) {
            if (!writePicture(folder, picture.name, picture.width, picture.height, picture.paint))
                return false;
        }
        return true;
    });
}
