// Paints the key and list images of the built-in plugins: a rounded dark
// tile with a simple glyph or a short label in the plugin's colour, 72 x 72
// pixels and 144 x 144 for the "@2x" variant. Images with an "_off" variant
// get a second picture in grey with a slash, for the state in which the key
// does not show what it names.
//
//   tp_pluginicons <Plugins folder>
//
// Writes <Plugins folder>/<plugin>.tessalyPadPlugin/Images/<name>.png and
// <name>@2x.png for every image of the table below; the plugin folders must
// exist. Nothing else is touched.
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

// Draws a table of key images with QPainter and saves each one as a PNG in two sizes, below the
// folder of the plugin it belongs to. The main function walks the table; writeImage picks file
// names and sizes, paintImage lays down tile, tag and glyph, and drawGlyph chooses the shape by
// this enum. Shapes are drawn around the origin in units of the 72-pixel tile, so one set of
// coordinates serves both sizes. The small drawing helpers change the painter's pen and brush and
// leave them changed, and several glyphs build on that. The run ends at the first error, leaving
// the files already written in place.
enum class Glyph
{
    Label, // the text alone
    KeyCap,
    Window,
    Globe,
    Previous,
    PlayPause,
    Next,
    Stop,
    Play,
    Pause,
    Speaker,
    SpeakerMute,
    SpeakerUp,
    SpeakerDown,
    SunUp,
    SunDown,
    SunLevel, // the level in quarters is the label: "4", "3", "2", "1", "0"
    Folder,
    Back,
    Rotate,
    List,
    Clock,
    Note,
    Scene,
    Eye,
    Broadcast,
    Record,
    Camera,
    Microphone,
    Replay,
    Chat,
    Person,
    Bell,
    Wheel,
};

// What the images of one plugin share. Table rows point to these objects, so a changed tag or
// accent reaches every image of that plugin.
struct Plugin
{
    const char* folder; // without the extension
    // Must be an empty string and not null when there is no tag, because paintImage reads its
    // first character to decide on the layout.
    const char* tag;    // short name at the top of the tile; empty for none
    // Colours the glyph as it is and the tile border in a darker shade; the "_off" picture uses
    // neither.
    QColor accent;
};

// One row of the table, giving one picture, or two when the off variant is wanted, each in two
// sizes.
struct Image
{
    const Plugin* plugin;
    // Becomes the file name, so it must be unique within its plugin. A second row with the same
    // name would overwrite the first one's files, and so would a row named like another row's
    // "_off" picture.
    const char* name;
    Glyph glyph;
    // Read by three glyphs alone: Label and KeyCap draw it as text, SunLevel parses it as a
    // number. The others ignore it, hence the many empty strings. It is converted from Latin-1, so
    // characters outside that set cannot be used here.
    const char* label;
    bool withOffVariant; // also paints "<name>_off"
};

const Plugin kSystem{"com.korvain.tessalypad.system", "", QColor(74, 163, 255)};
const Plugin kProfile{"com.korvain.tessalypad.profile", "", QColor(245, 185, 66)};
const Plugin kMulti{"com.korvain.tessalypad.multiactions", "", QColor(176, 124, 255)};
const Plugin kSound{"com.korvain.tessalypad.soundboard", "", QColor(60, 207, 145)};
const Plugin kObs{"com.korvain.tessalypad.obs", "OBS", QColor(140, 150, 255)};
const Plugin kSlobs{"com.korvain.tessalypad.streamlabsobs", "SLOBS", QColor(49, 195, 162)};
const Plugin kXsplit{"com.korvain.tessalypad.xsplit", "XSPLIT", QColor(80, 150, 252)};
const Plugin kRekordo{"com.korvain.tessalypad.rekordovue", "REKORDO", QColor(255, 107, 74)};
const Plugin kTwitch{"com.korvain.tessalypad.twitch", "TWITCH", QColor(169, 112, 255)};
const Plugin kTwitter{"com.korvain.tessalypad.twitter", "TWITTER", QColor(29, 161, 242)};
const Plugin kLiveChat{"com.korvain.tessalypad.livechat", "YOUTUBE", QColor(255, 78, 69)};
const Plugin kMixer{"com.korvain.tessalypad.mixer", "MIXER", QColor(31, 186, 237)};
const Plugin kStreamlabs{"com.korvain.tessalypad.streamlabs", "STREAMLABS", QColor(128, 245, 210)};
const Plugin kTipeee{"com.korvain.tessalypad.tipeeestream", "TIPEEE", QColor(240, 140, 60)};

// Adding an image takes one row here, plus an enum value and a case in drawGlyph if it needs a new
// shape. The rows are handled from top to bottom, so an error in one row keeps all later rows from
// being written.
const Image kImages[] = {
    {&kSystem, "system_hotkey", Glyph::KeyCap, "Ctrl", false},
    {&kSystem, "system_hotkeyswitch_1", Glyph::KeyCap, "1", false},
    {&kSystem, "system_hotkeyswitch_2", Glyph::KeyCap, "2", false},
    {&kSystem, "system_open", Glyph::Window, "", false},
    {&kSystem, "system_website", Glyph::Globe, "", false},
    {&kSystem, "system_text", Glyph::Label, "Aa", false},
    {&kSystem, "btn_media_prev_track", Glyph::Previous, "", false},
    {&kSystem, "btn_media_play_pause", Glyph::PlayPause, "", false},
    {&kSystem, "btn_media_next_track", Glyph::Next, "", false},
    {&kSystem, "btn_media_stop", Glyph::Stop, "", false},
    {&kSystem, "btn_media_mute", Glyph::SpeakerMute, "", false},
    {&kSystem, "btn_media_volume_up", Glyph::SpeakerUp, "", false},
    {&kSystem, "btn_media_volume_down", Glyph::SpeakerDown, "", false},
    {&kSystem, "btn_keybrightness_increase", Glyph::SunUp, "", false},
    {&kSystem, "btn_keybrightness_decrease", Glyph::SunDown, "", false},
    {&kSystem, "btn_keybrightness_max", Glyph::SunLevel, "4", false},
    {&kSystem, "btn_keybrightness_high", Glyph::SunLevel, "3", false},
    {&kSystem, "btn_keybrightness_medium", Glyph::SunLevel, "2", false},
    {&kSystem, "btn_keybrightness_low", Glyph::SunLevel, "1", false},
    {&kSystem, "btn_keybrightness_min", Glyph::SunLevel, "0", false},

    {&kProfile, "profile_folder", Glyph::Folder, "", false},
    {&kProfile, "profile_back", Glyph::Back, "", false},
    {&kProfile, "profile_rotate", Glyph::Rotate, "", false},

    {&kMulti, "multiactions_routine", Glyph::List, "", false},
    {&kMulti, "multiactions_delay", Glyph::Clock, "", false},

    {&kSound, "soundboard_play", Glyph::Note, "", false},
    {&kSound, "soundboard_stop", Glyph::Stop, "", false},

    {&kObs, "obs_scene", Glyph::Scene, "", true},
    {&kObs, "obs_source", Glyph::Eye, "", true},
    {&kObs, "obs_mixeraudio", Glyph::Speaker, "", true},
    {&kObs, "obs_stream", Glyph::Broadcast, "", true},
    {&kObs, "obs_record", Glyph::Record, "", true},

    {&kSlobs, "streamlabsobs_scene", Glyph::Scene, "", true},
    {&kSlobs, "streamlabsobs_source", Glyph::Eye, "", true},
    {&kSlobs, "streamlabsobs_mixeraudio", Glyph::Speaker, "", true},
    {&kSlobs, "streamlabsobs_stream", Glyph::Broadcast, "", true},
    {&kSlobs, "streamlabsobs_record", Glyph::Record, "", true},

    {&kXsplit, "xsplit_scene", Glyph::Scene, "", true},
    {&kXsplit, "xsplit_source", Glyph::Eye, "", true},
    {&kXsplit, "xsplit_mediasource", Glyph::Play, "", true},
    {&kXsplit, "xsplit_record", Glyph::Record, "", true},
    {&kXsplit, "xsplit_screenshot", Glyph::Camera, "", false},
    {&kXsplit, "xsplit_output", Glyph::Broadcast, "", true},
    {&kXsplit, "xsplit_microphone", Glyph::Microphone, "", true},
    {&kXsplit, "xsplit_speakers", Glyph::Speaker, "", true},

    {&kRekordo, "rekordovue_scene", Glyph::Scene, "", true},
    {&kRekordo, "rekordovue_record", Glyph::Record, "", true},
    {&kRekordo, "rekordovue_stream", Glyph::Broadcast, "", true},
    {&kRekordo, "rekordovue_livecommentary", Glyph::Microphone, "", true},
    {&kRekordo, "rekordovue_screenshot", Glyph::Camera, "", false},
    {&kRekordo, "rekordovue_backsnaprecord", Glyph::Replay, "", false},

    {&kTwitch, "twitch_chatmessage", Glyph::Chat, "", false},
    {&kTwitch, "twitch_viewers", Glyph::Person, "", false},
    {&kTwitch, "twitch_createclip", Glyph::Label, "Clip", false},
    {&kTwitch, "twitch_openlastclip", Glyph::Label, "Last\nClip", false},
    {&kTwitch, "twitch_subchat", Glyph::Label, "Sub", true},
    {&kTwitch, "twitch_slowchat", Glyph::Label, "Slow", true},
    {&kTwitch, "twitch_followerschat", Glyph::Label, "Follow", true},
    {&kTwitch, "twitch_emotechat", Glyph::Label, "Emote", true},
    {&kTwitch, "twitch_playad", Glyph::Label, "Ad", false},
    {&kTwitch, "twitch_streamtitle", Glyph::Label, "Title", false},

    {&kTwitter, "twitter_tweet", Glyph::Chat, "", false},
    {&kTwitter, "twitter_name", Glyph::Label, "Name", false},

    {&kLiveChat, "livechat_message", Glyph::Chat, "", false},
    {&kLiveChat, "livechat_playad", Glyph::Label, "Ad", false},
    {&kLiveChat, "livechat_viewers", Glyph::Person, "", false},

    {&kMixer, "mixer_message", Glyph::Chat, "", false},
    {&kMixer, "mixer_clear", Glyph::Label, "Clear", false},
    {&kMixer, "mixer_slowchat", Glyph::Label, "Slow", true},
    {&kMixer, "mixer_viewers", Glyph::Person, "", false},

    {&kStreamlabs, "streamlabs_alert", Glyph::Bell, "", false},
    {&kStreamlabs, "streamlabs_alert_pause", Glyph::Pause, "", true},
    {&kStreamlabs, "streamlabs_alert_mute", Glyph::SpeakerMute, "", true},
    {&kStreamlabs, "streamlabs_alert_mediasharing", Glyph::Play, "", true},
    {&kStreamlabs, "streamlabs_alert_skip", Glyph::Next, "", false},
    {&kStreamlabs, "streamlabs_playcredits", Glyph::Label, "Credits", false},
    {&kStreamlabs, "streamlabs_emptyjar", Glyph::Label, "Tip\nJar", false},
    {&kStreamlabs, "streamlabs_spinwheel", Glyph::Wheel, "", false},
    {&kStreamlabs, "streamlabs_changeprofile", Glyph::Label, "Profile", false},

    {&kTipeee, "tipeeestream_sceneelement", Glyph::Eye, "", true},
};

// Besides starting the tile gradient, this colour, slightly darkened, is what paintImage passes on
// as the background for details cut out of a glyph. Changing it changes those cut-outs too.
const QColor kTileTop(44, 47, 54);
const QColor kTileBottom(27, 29, 34);
const QColor kTileBorder(64, 68, 78);
const QColor kTagColour(190, 194, 204);
// Takes the accent's place in "_off" pictures, for the glyph and for the slash across it.
const QColor kOffColour(112, 116, 126);

// The size is in pixels and not points, so the text does not depend on the screen's resolution. Qt
// picks another family if this one is not installed, which changes the look and width of the
// labels.
QFont boldFont(qreal pixelSize)
{
    QFont font(QStringLiteral("Liberation Sans"));
    // Qt accepts only pixel sizes above zero, so a size that rounds to 0 is raised to 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(true);
    return font;
}

// The round caps reach half the width beyond each end point: a line of width 3 ending at x = 16
// paints up to 17.5. Allow for this when placing strokes near the tile's edge.
QPen strokePen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Draws text centred on the origin, shrunk until every line fits the width.
void drawCentredText(QPainter& p, const QString& text, qreal pixelSize, qreal maxWidth, const QColor& colour)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QFont font = boldFont(pixelSize);
    // Measures the widest line and takes one pixel off the font until it fits. All lines share the
    // resulting size. The loop also ends at 6 pixels, so a very long text stays at that size even
    // if it is still wider than maxWidth.
    for (;;) {
        const QFontMetricsF metrics(font);
        qreal widest = 0;
        for (const QString& line : lines)
            widest = qMax(widest, metrics.horizontalAdvance(line));
        if (widest <= maxWidth || font.pixelSize() <= 6)
            break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    p.setFont(font);
    p.setPen(colour);
    const QFontMetricsF metrics(font);
    const qreal lineHeight = metrics.height();
    // The block of lines is centred on y = 0. With two lines of height h, top is -h, so the first
    // line fills -h to 0 and the second 0 to h.
    const qreal top = -lineHeight * lines.size() / 2;
    // The rectangle is 4 units wider than maxWidth on either side, which leaves room for strokes
    // that reach past the measured advance width. It stays centred on x = 0, so the text is not
    // shifted.
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(-maxWidth / 2 - 4, top + i * lineHeight, maxWidth + 8, lineHeight), Qt::AlignCenter,
                   lines[i]);
}

// Leaves the painter without a pen and with this colour as its brush. Callers such as PlayPause,
// Scene and Chat draw their next shapes in that state, so a change here would give those shapes an
// outline or another fill.
void fillPolygon(QPainter& p, std::initializer_list<QPointF> points, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF(QVector<QPointF>(points)));
}

// The cone starts at dx - 9 while the box ends at dx - 8, and the overlap of one unit keeps a seam
// from showing between them. With the dx of -2 used by the glyphs, the body spans x = -18 to -1
// and leaves the right side free for waves or signs.
void drawSpeakerBody(QPainter& p, qreal dx, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(dx - 16, -6, 8, 12), 1.5, 1.5);
    fillPolygon(p, {{dx - 9, -6}, {dx + 1, -14}, {dx + 1, 14}, {dx - 9, 6}}, c);
}

// The angle is a screen angle: 0 points right and positive values turn clockwise, since y grows
// downwards. The head is as long as size and 1.2 times as wide. For a tip at (0, 0), angle 0 and
// size 8, the other corners are (-8, 4.8) and (-8, -4.8).
void drawArrowHead(QPainter& p, QPointF tip, qreal angleDegrees, qreal size, const QColor& c)
{
    const qreal a = qDegreesToRadians(angleDegrees);
    const QPointF back(-qCos(a) * size, -qSin(a) * size);
    const QPointF side(-qSin(a) * size * 0.6, qCos(a) * size * 0.6);
    fillPolygon(p, {tip, tip + back + side, tip + back - side}, c);
}

// A circular arrow of radius r from startDegrees sweeping spanDegrees
// (screen angles: 0 to the right, positive clockwise), head at the end.
void drawCircularArrow(QPainter& p, qreal r, qreal startDegrees, qreal spanDegrees, const QColor& c)
{
    p.setPen(strokePen(c, 3.5));
    p.setBrush(Qt::NoBrush);
    // QPainter counts angles counter-clockwise.
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), qRound(-startDegrees * 16), qRound(-spanDegrees * 16));
    const qreal end = qDegreesToRadians(startDegrees + spanDegrees);
    const QPointF tip(qCos(end) * r, qSin(end) * r);
    // The head points along the direction of travel, a quarter turn ahead of the end angle for a
    // clockwise sweep and behind it for the other way. Start -60 with span 290 ends at 230
    // degrees, upper left, where the head points to 320 degrees, up and to the right.
    const qreal tangent = startDegrees + spanDegrees + (spanDegrees > 0 ? 90 : -90);
    // The tip is pushed 3 units past the end of the arc. As the head is 8 long, its base still
    // lies about 5 units back over the arc, so the two join without a gap.
    drawArrowHead(p, tip + QPointF(qCos(qDegreesToRadians(tangent)) * 3, qSin(qDegreesToRadians(tangent)) * 3), tangent,
                  8, c);
}

// Draws a ring with eight rays and, inside it, a disc filled to the given share. With fill at 0
// the middle stays empty, which SunUp and SunDown use for their plus and minus signs.
void drawSun(QPainter& p, const QColor& c, qreal fill)
{
    p.setPen(strokePen(c, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), 9.5, 9.5);
    for (int i = 0; i < 8; ++i) {
        const qreal a = qDegreesToRadians(i * 45.0);
        p.drawLine(QPointF(qCos(a) * 13.5, qSin(a) * 13.5), QPointF(qCos(a) * 17.5, qSin(a) * 17.5));
    }
    if (fill > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QRectF inner(-6.5, -6.5, 13, 13);
        if (fill >= 1)
            p.drawEllipse(inner);
        else
            p.drawPie(inner, 90 * 16, qRound(-360 * 16 * fill));
    }
}

// Expects the painter's origin at the centre of the glyph; the shapes reach about 18 units from
// it. Pen and brush are left as the last shape set them, so the caller saves and restores the
// painter around the call.
void drawGlyph(QPainter& p, Glyph glyph, const QString& label, const QColor& c, const QColor& background)
{
    // Filled shapes without an outline are the starting state. Glyphs made of strokes set their
    // own pen, and those that should stay hollow also clear the brush.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // There is no default branch: an enum value without a case here would give a tile with no
    // glyph and no error.
    switch (glyph) {
    case Glyph::Label:
        // Two-line labels such as "Last\nClip" start at 15 pixels and single lines at 19. Both
        // shrink further if a line is wider than 54 of the tile's 72 units.
        drawCentredText(p, label, label.contains(QLatin1Char('\n')) ? 15 : 19, 54, c);
        break;
    case Glyph::KeyCap:
        p.setPen(strokePen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-18, -14, 36, 28), 5, 5);
        p.drawLine(QPointF(-13, 9), QPointF(13, 9));
        // Lifts the label by 2 units to make room for the line along the bottom of the key, then
        // moves the origin back by the same amount.
        p.translate(0, -2);
        drawCentredText(p, label, 16, 28, c);
        p.translate(0, 2);
        break;
    case Glyph::Window:
        p.setPen(strokePen(c, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-17, -13, 34, 26), 3, 3);
        p.drawLine(QPointF(-17, -6), QPointF(17, -6));
        p.drawLine(QPointF(-5, 8), QPointF(5, -1));
        drawArrowHead(p, QPointF(8, -3.5), -42, 7, c);
        break;
    case Glyph::Globe: {
        p.setPen(strokePen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 15, 15);
        p.drawEllipse(QPointF(0, 0), 6.5, 15);
        p.drawLine(QPointF(-15, 0), QPointF(15, 0));
        // Half the length of a chord 8 units from the centre of a circle of radius 15, about 12.7.
        // The two parallels therefore end exactly on the globe's outline.
        const qreal half = qSqrt(15.0 * 15.0 - 8.0 * 8.0);
        p.drawLine(QPointF(-half, -8), QPointF(half, -8));
        p.drawLine(QPointF(-half, 8), QPointF(half, 8));
        break;
    }
    case Glyph::Previous:
        p.drawRect(QRectF(-16, -11, 3.5, 22));
        fillPolygon(p, {{-12, 0}, {1, -11}, {1, 11}}, c);
        fillPolygon(p, {{1, 0}, {14, -11}, {14, 11}}, c);
        break;
    case Glyph::Next:
        p.drawRect(QRectF(12.5, -11, 3.5, 22));
        fillPolygon(p, {{12, 0}, {-1, -11}, {-1, 11}}, c);
        fillPolygon(p, {{-1, 0}, {-14, -11}, {-14, 11}}, c);
        break;
    case Glyph::PlayPause:
        fillPolygon(p, {{-16, -11}, {-1, 0}, {-16, 11}}, c);
        // The two bars have no brush of their own; they take the colour and the missing outline
        // from the fillPolygon call before them.
        p.drawRect(QRectF(4, -11, 4.5, 22));
        p.drawRect(QRectF(11.5, -11, 4.5, 22));
        break;
    case Glyph::Stop:
        p.drawRoundedRect(QRectF(-11, -11, 22, 22), 2.5, 2.5);
        break;
    case Glyph::Play:
        fillPolygon(p, {{-9, -13}, {14, 0}, {-9, 13}}, c);
        break;
    case Glyph::Pause:
        p.drawRoundedRect(QRectF(-11, -12, 7.5, 24), 1.5, 1.5);
        p.drawRoundedRect(QRectF(3.5, -12, 7.5, 24), 1.5, 1.5);
        break;
    case Glyph::Speaker:
        drawSpeakerBody(p, -2, c);
        p.setPen(strokePen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        // Both waves share the centre (1, 0), with radii 7 and 13, and span 50 degrees above and
        // below the horizontal.
        p.drawArc(QRectF(-6, -7, 14, 14), -50 * 16, 100 * 16);
        p.drawArc(QRectF(-12, -13, 26, 26), -50 * 16, 100 * 16);
        break;
    case Glyph::SpeakerMute:
        drawSpeakerBody(p, -2, c);
        p.setPen(strokePen(c, 3));
        p.drawLine(QPointF(5, -6), QPointF(16, 5));
        p.drawLine(QPointF(5, 5), QPointF(16, -6));
        break;
    case Glyph::SpeakerUp:
        drawSpeakerBody(p, -2, c);
        p.setPen(strokePen(c, 3));
        p.drawLine(QPointF(5, 0), QPointF(16, 0));
        p.drawLine(QPointF(10.5, -5.5), QPointF(10.5, 5.5));
        break;
    case Glyph::SpeakerDown:
        drawSpeakerBody(p, -2, c);
        p.setPen(strokePen(c, 3));
        p.drawLine(QPointF(5, 0), QPointF(16, 0));
        break;
    case Glyph::SunUp:
        drawSun(p, c, 0);
        p.setPen(strokePen(c, 2.5));
        p.drawLine(QPointF(-5, 0), QPointF(5, 0));
        p.drawLine(QPointF(0, -5), QPointF(0, 5));
        break;
    case Glyph::SunDown:
        drawSun(p, c, 0);
        p.setPen(strokePen(c, 2.5));
        p.drawLine(QPointF(-5, 0), QPointF(5, 0));
        break;
    case Glyph::SunLevel:
        // The label holds quarters: "3" gives 0.75 and "0" an empty ring. Text that is not a
        // number converts to 0 and so also gives the empty ring.
        drawSun(p, c, label.toInt() / 4.0);
        break;
    case Glyph::Folder: {
        QPainterPath path;
        path.moveTo(-17, -12);
        path.lineTo(-6, -12);
        path.lineTo(-2, -8);
        path.lineTo(17, -8);
        path.lineTo(17, 13);
        path.lineTo(-17, 13);
        path.closeSubpath();
        p.drawPath(path);
        // The flap is a thin strip in the tile's colour painted over the folder, not a real hole,
        // so it has to come after the folder's shape.
        p.setBrush(background);
        p.drawRect(QRectF(-17, -4, 34, 1.8));
        break;
    }
    case Glyph::Back:
        p.setPen(strokePen(c, 4));
        p.drawLine(QPointF(-13, 0), QPointF(15, 0));
        p.drawLine(QPointF(-14, 0), QPointF(-4, -10));
        p.drawLine(QPointF(-14, 0), QPointF(-4, 10));
        break;
    case Glyph::Rotate:
        drawCircularArrow(p, 13, -60, 290, c);
        break;
    case Glyph::List:
        for (int i = -1; i <= 1; ++i) {
            // The line drawn at the end of each round leaves a pen behind, so it is cleared again
            // here; otherwise the second and third bullets would get an outline and look larger.
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(-13, i * 10), 3, 3);
            p.setPen(strokePen(c, 3.5));
            p.drawLine(QPointF(-5, i * 10), QPointF(15, i * 10));
        }
        break;
    case Glyph::Clock:
        p.setPen(strokePen(c, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 15, 15);
        p.drawLine(QPointF(0, 0), QPointF(0, -9));
        p.drawLine(QPointF(0, 0), QPointF(7, 4));
        break;
    case Glyph::Note: {
        // The tilt applies to the note's head alone. Without the restore, stem and flag would be
        // moved and turned as well.
        p.save();
        p.translate(-4, 10);
        p.rotate(-20);
        p.drawEllipse(QPointF(0, 0), 7, 5);
        p.restore();
        p.setPen(strokePen(c, 3));
        p.drawLine(QPointF(2, 8), QPointF(2, -15));
        QPainterPath flag;
        flag.moveTo(2, -15);
        flag.cubicTo(4, -8, 14, -8, 11, 2);
        p.setBrush(Qt::NoBrush);
        p.drawPath(flag);
        break;
    }
    case Glyph::Scene:
        p.setPen(strokePen(c, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(-17, -12, 34, 24), 3, 3);
        fillPolygon(p, {{-12, 8}, {-4, -2}, {2, 5}, {6, 1}, {12, 8}}, c);
        p.setBrush(c);
        p.drawEllipse(QPointF(7, -5), 2.5, 2.5);
        break;
    case Glyph::Eye: {
        QPainterPath path;
        path.moveTo(-17, 0);
        // A quadratic curve reaches only half way to its control point here, so the eye is 8.5
        // units high above and below the middle, not 17.
        path.quadTo(0, -17, 17, 0);
        path.quadTo(0, 17, -17, 0);
        p.setPen(strokePen(c, 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(0, 0), 5, 5);
        break;
    }
    case Glyph::Broadcast:
        p.drawEllipse(QPointF(0, 0), 4, 4);
        p.setPen(strokePen(c, 3));
        p.setBrush(Qt::NoBrush);
        for (qreal r : {9.0, 15.0}) {
            // One arc opens to the right, from -40 to 40 degrees, and the next one mirrors it on
            // the left, from 140 to 220.
            p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), -40 * 16, 80 * 16);
            p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 140 * 16, 80 * 16);
        }
        break;
    case Glyph::Record:
        p.drawEllipse(QPointF(0, 0), 11, 11);
        p.setPen(strokePen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 16, 16);
        break;
    case Glyph::Camera:
        p.drawRoundedRect(QRectF(-17, -9, 34, 22), 3, 3);
        p.drawRoundedRect(QRectF(-6, -13, 12, 6), 1.5, 1.5);
        // The order makes the lens: a disc in the tile's colour covers part of the body, and a
        // smaller one in the glyph's colour goes on top, leaving a dark ring 3.5 units wide.
        p.setBrush(background);
        p.drawEllipse(QPointF(0, 2), 7, 7);
        p.setBrush(c);
        p.drawEllipse(QPointF(0, 2), 3.5, 3.5);
        break;
    case Glyph::Microphone:
        p.drawRoundedRect(QRectF(-5.5, -16, 11, 20), 5.5, 5.5);
        p.setPen(strokePen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        // Starting at nine o'clock and turning counter-clockwise, the arc runs through the bottom
        // to three o'clock. Its lowest point is (0, 8), where the stand begins.
        p.drawArc(QRectF(-10, -12, 20, 20), 180 * 16, 180 * 16);
        p.drawLine(QPointF(0, 8), QPointF(0, 14));
        p.drawLine(QPointF(-6, 14), QPointF(6, 14));
        break;
    case Glyph::Replay:
        drawCircularArrow(p, 14, 240, -300, c);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(0, 0), 5.5, 5.5);
        break;
    case Glyph::Chat:
        p.drawRoundedRect(QRectF(-17, -14, 34, 22), 6, 6);
        // The tail begins at y = 6, inside the bubble that ends at 8, so no gap shows between
        // them.
        fillPolygon(p, {{-9, 6}, {-11, 15}, {0, 6}}, c);
        p.setBrush(background);
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(QPointF(i * 8, -3), 2.3, 2.3);
        break;
    case Glyph::Person: {
        p.drawEllipse(QPointF(0, -8), 7, 7);
        QPainterPath body;
        body.moveTo(-14, 15);
        body.cubicTo(-14, 1, 14, 1, 14, 15);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case Glyph::Bell: {
        QPainterPath body;
        body.moveTo(-13, 8);
        body.lineTo(13, 8);
        body.lineTo(10, 3);
        body.lineTo(10, -3);
        body.cubicTo(10, -13, -10, -13, -10, -3);
        body.lineTo(-10, 3);
        body.closeSubpath();
        p.drawPath(body);
        p.drawEllipse(QPointF(0, 12), 3.5, 3.5);
        p.drawEllipse(QPointF(0, -13), 2.2, 2.2);
        break;
    }
    case Glyph::Wheel:
        p.setPen(strokePen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 2), 14, 14);
        // Each line is a full diameter, so four of them at 45-degree steps make eight sectors. The
        // hub is at y = 2, which leaves space above for the pointer.
        for (int i = 0; i < 4; ++i) {
            const qreal a = qDegreesToRadians(i * 45.0);
            p.drawLine(QPointF(qCos(a) * 14, 2 + qSin(a) * 14), QPointF(-qCos(a) * 14, 2 - qSin(a) * 14));
        }
        fillPolygon(p, {{0, -9}, {-4.5, -17}, {4.5, -17}}, c);
        break;
    }
}

// Paints one picture of 72 x 72 units at the given scale. The larger size is drawn anew from the
// same coordinates, not enlarged from the small picture, so its edges stay sharp.
QImage paintImage(const Image& image, bool off, int scale)
{
    // QPainter works fastest on premultiplied pixels; the result is turned into plain ARGB at the
    // end. The fill is needed because a new QImage holds undefined pixels, which would show
    // outside the rounded corners.
    QImage result(72 * scale, 72 * scale, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);

    QLinearGradient tile(0, 0, 0, 72);
    tile.setColorAt(0, kTileTop);
    tile.setColorAt(1, kTileBottom);
    p.setPen(QPen(off ? kTileBorder : image.plugin->accent.darker(160), 1.5));
    p.setBrush(tile);
    // The border is 1.5 wide and centred on the rectangle's edge, so it reaches to 0.25 units from
    // the picture's edge and is not cut off.
    p.drawRoundedRect(QRectF(1, 1, 70, 70), 12, 12);

    const bool tagged = image.plugin->tag[0] != '\0';
    if (tagged) {
        // The text is drawn around the origin, so the origin moves to the tag's place and has to
        // come back before the glyph is positioned from the tile's corner.
        p.save();
        p.translate(36, 11);
        drawCentredText(p, QString::fromLatin1(image.plugin->tag), 8, 56, kTagColour);
        p.restore();
    }

    const QColor colour = off ? kOffColour : image.plugin->accent;
    const QColor background = kTileTop.darker(110);
    p.save();
    // With a tag at the top, the glyph's centre moves down from 36 to 40 so that the two keep
    // apart.
    p.translate(36, tagged ? 40 : 36);
    drawGlyph(p, image.glyph, QString::fromLatin1(image.label), colour, background);
    if (off) {
        // A wide stroke in the background colour goes first and a narrow grey one over it. The
        // difference, (7 - 3) / 2, leaves a dark margin of 2 units on each side, so the slash
        // stands out from a glyph of the same grey.
        p.setPen(strokePen(background, 7));
        p.drawLine(QPointF(-17, -17), QPointF(17, 17));
        p.setPen(strokePen(kOffColour, 3));
        p.drawLine(QPointF(-17, -17), QPointF(17, 17));
    }
    p.restore();
    // The painter has to finish before the image it draws on is converted and returned.
    p.end();
    return result.convertToFormat(QImage::Format_ARGB32);
}

// Writes both sizes of one picture and returns false at the first file that cannot be saved. If
// the "@2x" file fails, the small one is already on disk and stays there.
bool writeImage(const QString& imagesFolder, const Image& image, bool off)
{
    const QString name = QString::fromLatin1(image.name) + (off ? QStringLiteral("_off") : QString());
    for (int scale : {1, 2}) {
        const QString path =
            imagesFolder + QLatin1Char('/') + name + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
        // PNG keeps the pixels whatever the quality value; a low number only asks for stronger
        // compression.
        if (!paintImage(image, off, scale).save(path, "PNG", 9)) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts and their metrics need a QGuiApplication, so it must exist before the first picture is
    // painted.
    QGuiApplication app(argc, argv);
    // Checked after the application object is made, because that removes the options Qt itself
    // knows, such as "-platform offscreen", from argc and argv. What is left must be the program
    // name and the folder. A wrong call returns 2, a failed run 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Plugins folder>\n", argv[0]);
        return 2;
    }
    const QDir plugins(QString::fromLocal8Bit(argv[1]));
    int written = 0;
    for (const Image& image : kImages) {
        const QString pluginFolder = QString::fromLatin1(image.plugin->folder) + QStringLiteral(".tessalyPadPlugin");
        // This test must come before mkpath, which creates missing parents too: a mistyped Plugins
        // folder would otherwise be filled with new plugin folders instead of being reported.
        if (!plugins.exists(pluginFolder)) {
            std::fprintf(stderr, "Missing plugin folder %s\n", qPrintable(plugins.filePath(pluginFolder)));
            return 1;
        }
        const QString images = plugins.filePath(pluginFolder + QStringLiteral("/Images"));
        // Creates the Images folder if needed and also succeeds when it is already there, so
        // calling it again for each row of the same plugin does no harm.
        if (!QDir().mkpath(images)) {
            std::fprintf(stderr, "Cannot create %s\n", qPrintable(images));
            return 1;
        }
        // The off picture is tried only after the normal one has been written, and only for rows
        // that ask for it.
        if (!writeImage(images, image, false) || (image.withOffVariant && !writeImage(images, image, true)))
            return 1;
        // Counts pictures, not files: a row with an off variant adds 2 and leaves four files on
        // disk.
        written += image.withOffVariant ? 2 : 1;
    }
    std::printf("%d images written in two sizes\n", written);
    return 0;
}
