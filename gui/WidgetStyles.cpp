/*
 * Dresses widgets in a dark look with Qt style sheets, Arial fonts and fixed colours. A kind
 * number picks a sheet and a point size, which applyWidgetStyle puts on the widget; kinds that
 * show pictures get the paths written into the sheet at that moment. Menus go another way:
 * applyMenuStyleSheet replaces the whole sheet, while makeMenuScrollable puts one rule in front of
 * the sheet it finds, so it has to come second. The remaining functions hand out colours or short
 * sheets for callers to set themselves. The shared slider style is the only object kept between
 * calls.
 */
#include "gui/WidgetStyles.h"

#include "foundation/DebugLog.h"
#include "gui/ResourceImages.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

ORV_DBG_MODULE("MainWindow")

namespace {

// The path of a resource picture as the screen needs it, with "@2x" written
// "\@2x" as the style sheets want it.
QString sheetImagePath(const char* name)
{
    return QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen))
        .replace(QLatin1String("@2x"), QLatin1String("\\@2x"));
}

// Returns the complete url("...") term, quotes included, so callers place it straight after
// "image: " and must not wrap it again.
QString quotedUrl(const char* name)
{
    return QLatin1String("url(\"") + sheetImagePath(name) + QLatin1String("\")");
}

// The variant names which end of a joined row the button forms: "top" rounds the two left corners,
// "bottom" the two right ones, and any other text leaves all four square.
QString segmentButtonSheet(const QString& variant)
{
    QString radius;
    if (variant == QLatin1String("top"))
        radius = QStringLiteral("border-top-left-radius: 4px;\nborder-bottom-left-radius: 4px;\n");
    else if (variant == QLatin1String("bottom"))
        radius = QStringLiteral("border-top-right-radius: 4px;\nborder-bottom-right-radius: 4px;\n");
    // The radius lines land inside the still open QPushButton block, so they may hold declarations
    // only. Of rules equally specific the last one wins, so :checked stands after :pressed and a
    // checked button stays blue while it is held down. The QToolTip rule is there because a tool
    // tip takes on the sheet of its widget.
    return QStringLiteral("QPushButton {\ncolor: rgb(218,218,218);\nborder: 1px solid rgb(42,42,42);\n") + radius +
           QStringLiteral("background-color: rgb(0,0,0);\n }\n\n"
                          "QPushButton:pressed {\ncolor: rgb(0,0,0);\nbackground-color: rgb(40,40,40);\n }\n\n"
                          "QPushButton:checked {\ncolor: rgb(0,0,0);\nbackground-color: rgb(22,131,251);\n }\n"
                          " QToolTip { background: rgb(255,255,204); color: rgb(0,0,0); }\n");
}

// Only kStyleSegmentButton reads variant. A sheet without a selector applies to the widget and to
// its children as well; the sheets that also style a state, a subcontrol or the tool tip need
// selectors.
QString styleSheetOfKind(int kind, const QString& variant)
{
    switch (kind) {
    case kStyleLabel:
    case kStyleFieldLabel:
    case kStyleSmallLabel:
        return QStringLiteral("color: rgb(218,218,218);");
    case kStyleSegmentButton:
        return segmentButtonSheet(variant);
    case kStyleCounterLabel:
        return QStringLiteral("color: rgb(134,132,130);");
    case kStyleInputField:
        return QStringLiteral("color: rgb(218,218,218);border: 1px solid rgb(42,42,42);border-radius: "
                              "4px;background-color: rgb(0,0,0);");
    case kStyleTextEdit:
        return QStringLiteral("QTextEdit {color: rgb(218,218,218);border: 1px solid rgb(42,42,42);border-radius: "
                              "4px;background-color: rgb(0,0,0);}QToolTip{ background: rgb(255,255,204); color: "
                              "rgb(0,0,0); }");
    case kStyleOutlineButton:
        // The ends come out as half circles: 20 pixels of height plus a 1 pixel border above and
        // below make 22, and the radius is half of that, 11. Change the height and the radius
        // together.
        return QStringLiteral("QPushButton {  color: rgb(211,211,211);  border-style: solid;  border-width: 1px;  "
                              "border-radius: 11px;  border-color: rgb(211,211,211);  background-color: rgb(0,0,0);  "
                              "padding-left: 8px;  padding-right: 8px;  font-size: 12px;  height: 20px;}"
                              "QPushButton:pressed {  background-color: rgb(211,211,211);  color: rgb(0,0,0);}");
    case kStylePreferencesLabel:
        return QStringLiteral("color: rgb(211,211,211);");
    case kStyleWindowTitle:
        return QStringLiteral("color: rgb(210,210,210);background-color: rgb(0,0,0);");
    case kStyleUpdateButton:
        return QStringLiteral(
            "QPushButton {  height: 21px;  min-width: 64px;  padding-left: 8px;  padding-right: 8px;}");
    case kStylePlusButton:
        // The zero-width menu-indicator hides the arrow that Qt draws on a push button with a
        // menu, which would otherwise cover part of the picture.
        return QLatin1String("QPushButton { width: 24px; height: 24px; image: ") + quotedUrl("plus") +
               QLatin1String("; border: none; outline: none; } QPushButton::menu-indicator { width:0px; image:None; } "
                             "QPushButton:pressed { image: ") +
               quotedUrl("plus_pressed") + QLatin1String("; } QPushButton:disabled { image: ") +
               quotedUrl("plus_disabled") + QLatin1String("; } ");
    case kStyleMinusButton:
        return QLatin1String("QPushButton { width: 24px; height: 24px; image: ") + quotedUrl("minus") +
               QLatin1String("; border: none; outline: none; } QPushButton:pressed { image: ") +
               quotedUrl("minus_pressed") + QLatin1String("; } QPushButton:disabled { image: ") +
               quotedUrl("minus_disabled") + QLatin1String("; } ");
    case kStyleHintLabel:
        return QStringLiteral("QLabel {  color: rgb(134,132,130);  padding-left: 10px;}");
    case kStyleFieldButton:
        return QStringLiteral("QPushButton {color: rgb(218,218,218);border: 1px solid rgb(42,42,42);border-radius: "
                              "4px;background-color: rgb(0,0,0);text-align: left;padding-left: 3px}");
    case kStyleDimLabel:
        return QStringLiteral("color: rgb(103,103,105);");
    case kStyleCheckBox:
        // This sheet writes url( and ) itself and therefore takes the bare path from
        // sheetImagePath, not quotedUrl.
        return QLatin1String("QCheckBox {color: rgb(218, 218, 218);padding-top: 3px;spacing:4px;}"
                             "QCheckBox::indicator {color: rgb(218,218,218);border: 1px solid rgb(51,51,51);"
                             "border-radius: 4px;background-color: rgb(0,0,0);width: 16;height: 16;}"
                             "QCheckBox::indicator::checked {image: url(") +
               sheetImagePath("checkbox_checkmark") +
               QLatin1String(");}QCheckBox::indicator::checked::pressed {background-color: rgb(40,40,40);}"
                             "QCheckBox::indicator::unchecked::pressed {background-color: rgb(40,40,40);}"
                             "QCheckBox::disabled { color: rgb(134, 132, 130);}");
    case kStyleTriangleButton:
        return QLatin1String("QPushButton { width: 24px; height: 24px; image: ") + quotedUrl("triangle_button") +
               QLatin1String("; border: none; outline: none; } QPushButton::menu-indicator { width:0px; image:None; } "
                             "QPushButton:pressed { image: ") +
               quotedUrl("triangle_button_pressed") + QLatin1String("; } ");
    case kStyleSlider:
        // The negative margin lets the handle stand out 5 pixels above and below the 3 pixel
        // groove, 13 in all, which matches its width. Both page parts have the same grey, so the
        // track looks alike on either side of the handle.
        return QLatin1String("QSlider::groove:horizontal {background: white;height: 3px;}"
                             "QSlider::handle:horizontal {image: ") +
               quotedUrl("slider_circle_white") +
               QLatin1String(";width: 13px;margin: -5px 0;}"
                             "QSlider::add-page:horizontal {background: rgb(151, 151, 151);}"
                             "QSlider::sub-page:horizontal {background: rgb(151, 151, 151);}");
    case kStyleCloseButton:
        return QLatin1String("QPushButton { width: 20px; height: 20px; image: ") + quotedUrl("close") +
               QLatin1String(
                   "; border: none; outline: none; } QPushButton:hover { width: 20px; height: 20px; image: ") +
               quotedUrl("close_over") +
               QLatin1String("; border: none; outline: none; } QPushButton:pressed { width: 20px; height: 20px; "
                             "image: ") +
               quotedUrl("close_down") + QLatin1String("; border: none; outline: none; } ");
    // Kinds without a sheet of their own, kStyleUpdateHeadline among them, and numbers outside the
    // range end here; the empty text tells applyWidgetStyle to leave the widget's sheet alone.
    default:
        return QString();
    }
}

int pointSizeOfKind(int kind)
{
    // Indexed by kind, so the order must follow the kind numbers: a kind inserted in the middle
    // needs its size inserted at the same place. A kind outside the table, such as -1, gets 26
    // points.
    static const int kPoints[kStyleKindCount] = {10, 10, 9, 9, 7,  9, 10, 9,  10, 10, 10,
                                                 8,  8,  9, 9, 10, 9, 10, 10, 9,  26, 8};
    return kind >= 0 && kind < kStyleKindCount ? kPoints[kind] : 26;
}

// The "Fusion" style of every slider, owned by the application object.
QStyle* fusionStyle()
{
    // The pointer turns null when the application object deletes the style, so a later application
    // object gets a new one instead of a dangling pointer. After a failed creation it stays null,
    // and the next call tries again.
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (style)
            style->setParent(QCoreApplication::instance());
        else
            KTXLOG("The Fusion style is not available");
    }
    return style;
}

} // namespace

// Sets the font first, then the sheet, then what single kinds need. A font size in the sheet, like
// the 12px of kStyleOutlineButton, takes precedence over the point size set here. A null widget is
// ignored.
void applyWidgetStyle(QWidget* widget, int kind, QString variant)
{
    if (!widget)
        return;
    const QString sheet = styleSheetOfKind(kind, variant);
    QFont font(QStringLiteral("Arial"), pointSizeOfKind(kind));
    font.setBold(kind == kStyleCounterLabel || kind == kStyleUpdateHeadline);
    widget->setFont(font);
    // Setting an empty sheet would wipe one that the widget already has, so kinds without a sheet
    // skip this.
    if (!sheet.isEmpty())
        widget->setStyleSheet(sheet);
    // The :checked rule of this sheet can match only a checkable button. Another sort of widget
    // keeps the sheet and font but is logged.
    if (kind == kStyleSegmentButton) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setCheckable(true);
        else
            KTXLOG("Style kind 2 given to a %s, which is not a button", widget->metaObject()->className());
    }
    // QWidget::setStyle does not take ownership, which is why one style can serve every slider. If
    // Fusion is missing, the slider keeps the style it has.
    if (kind == kStyleSlider) {
        if (QStyle* style = fusionStyle())
            widget->setStyle(style);
    }
}

// Indexes 2 and 3 give the same background. As the index is unsigned, a negative number passed in
// turns into a huge one and yields the empty text, like anything above 3.
QString styleSheetSnippet(unsigned index)
{
    switch (index) {
    case 0:
        return QStringLiteral("background-color: rgb(0,0,0);");
    case 1:
        return QStringLiteral("border: 1px solid rgb(0,0,0);");
    case 2:
    case 3:
        return QStringLiteral("background-color: rgb(20,20,24);");
    default:
        return QString();
    }
}

// Replaces the menu's whole sheet, including a scrolling rule that makeMenuScrollable added
// before.
void applyMenuStyleSheet(QWidget* menu, bool checkable, bool withIcons)
{
    if (!menu)
        return;
    QString sheet =
        QStringLiteral("QMenu {background: rgb(40,40,45);color: rgb(255,255,255);}"
                       "QMenu::item::selected {color: rgb(255,255,255);background: rgb(16,94,188);}"
                       "QMenu::item::disabled {color: rgb(134, 132, 130);}"
                       "QMenu::separator {height: 1px;background: rgb(100,100,100);margin-top: 5px;margin-bottom: 5px;}"
                       "QMenu::icon {padding: 0px 0px 0px 8px;}");
    // The check mark's path keeps "@2x" as it is.
    sheet += QLatin1String("QMenu::indicator:checked {width: 13px;height: 13px;left: 4px;bottom: 2px;image: url(\"") +
             QString::fromStdString(resourceImagePath("checkmark", "png", kResourceImageForScreen)) +
             QLatin1String("\"); }");
    // Rows are 20 pixels high when they carry a check mark or an icon, else 17. Icons decide the
    // left padding: with both flags set it is 24, with checkable alone 20.
    if (checkable || withIcons)
        sheet += withIcons ? QLatin1String("QMenu::item {height: 20px;padding: 0px 20px 0px 24px;}")
                           : QLatin1String("QMenu::item {height: 20px;padding: 0px 20px 0px 20px;}");
    else
        sheet += QLatin1String("QMenu::item {height: 17px;padding: 0px 20px 0px 20px;}");
    QFont font(QStringLiteral("Arial"), 8);
    font.setWeight(QFont::Normal);
    menu->setFont(font);
    menu->setStyleSheet(sheet);
}

void makeMenuScrollable(QMenu* menu)
{
    if (!menu)
        return;
    // The rule goes in front so that startsWith can recognise it; a second call then leaves the
    // sheet as it is instead of piling up copies.
    const QLatin1String scrolling("QMenu { menu-scrollable: 1; }");
    if (!menu->styleSheet().startsWith(scrolling))
        menu->setStyleSheet(scrolling + menu->styleSheet());
    // QMenu looks up whether it may scroll when it handles a StyleChange event, so the menu is
    // polished again and sent one. The style is fetched only now because setting a sheet can give
    // the menu another style object. sendEvent delivers before it returns, so the event may live
    // on the stack.
    menu->style()->unpolish(menu);
    menu->style()->polish(menu);
    QEvent changed(QEvent::StyleChange);
    QCoreApplication::sendEvent(menu, &changed);
}

// The style sheets of the widget kinds spell their colours out as numbers, so a change here does
// not reach them: Accent, for one, appears again in the checked segment button.
QColor styleColour(StyleColour colour)
{
    switch (colour) {
    case StyleColour::Black:
        return QColor(0, 0, 0);
    case StyleColour::Text:
        return QColor(218, 218, 218);
    case StyleColour::Pale:
        return QColor(239, 239, 239);
    case StyleColour::Bright:
        return QColor(211, 211, 211);
    case StyleColour::Hint:
        return QColor(134, 132, 130);
    case StyleColour::Dim:
        return QColor(103, 103, 105);
    case StyleColour::Border:
        return QColor(42, 42, 42);
    case StyleColour::FieldBorder:
        return QColor(62, 62, 62);
    case StyleColour::Pressed:
        return QColor(40, 40, 40);
    case StyleColour::Panel:
        return QColor(33, 33, 38);
    case StyleColour::RaisedPanel:
        return QColor(28, 28, 33);
    case StyleColour::Page:
        return QColor(20, 20, 24);
    case StyleColour::Table:
        return QColor(12, 12, 18);
    case StyleColour::Rule:
        return QColor(48, 48, 48);
    case StyleColour::Marker:
        return QColor(151, 151, 151);
    case StyleColour::ScrollHandle:
        return QColor(102, 102, 102);
    case StyleColour::ActiveSelection:
        return QColor(0, 105, 212);
    case StyleColour::SelectedText:
        return QColor(255, 255, 255);
    case StyleColour::Window:
        return QColor(25, 24, 28);
    case StyleColour::Editor:
        return QColor(23, 23, 26);
    case StyleColour::ActionPanel:
        return QColor(28, 28, 34);
    case StyleColour::Accent:
        return QColor(22, 131, 251);
    case StyleColour::KeyFrame:
        return QColor(51, 51, 51);
    case StyleColour::NotesScrollHandle:
        return QColor(70, 70, 76);
    }
    // Reached only by a value cast to StyleColour that is no enumerator. With no default in the
    // switch, the compiler can warn when a new colour lacks its case.
    return QColor(0, 0, 0);
}

// Writes a colour the way style sheets read it, Border as "rgb(42,42,42)". Alpha is left out,
// which loses nothing while every colour of styleColour is opaque.
QString sheetColour(StyleColour colour)
{
    const QColor c = styleColour(colour);
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The QLabel selector lets the sheet be set on a container too: the labels inside turn light and
// other widgets keep their colours.
QString lightLabelSheet()
{
    return QStringLiteral("QLabel { color: %1; }").arg(sheetColour(StyleColour::Text));
}

// The class name becomes the selector, which also matches subclasses: "QLineEdit" gives "QLineEdit
// { color: rgb(218,218,218); ...". The border is FieldBorder, lighter than the 42,42,42 of
// kStyleInputField.
QString textFieldSheet(const char* className)
{
    return QStringLiteral("%1 { color: %2;\nborder: 1px solid %3;\nborder-radius: 4px;\nbackground-color: %4;}")
        .arg(QLatin1String(className), sheetColour(StyleColour::Text), sheetColour(StyleColour::FieldBorder),
             sheetColour(StyleColour::Black));
}
