// The style kinds, the style sheet fragments and the menu style, on screens
// of normal and of high resolution.
#include "gui/WidgetStyles.h"
#include "gui/ScreenScaleTesting.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <gtest/gtest.h>

namespace {

// Each TEST_P of this suite runs twice, with the parameter true for a high resolution screen.
// SetUp fixes the scale factor before the test body, because the sheets choose their pictures by
// it when they are built, and TearDown drops the override so that the tests outside the suite are
// not affected.
class WidgetStyles : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { ScreenScale_SetFactorForTesting(GetParam() ? 2.0 : 1.0); }
    void TearDown() override { ScreenScale_SetFactorForTesting(0); }

    // A picture's path as the sheets write it.
    QString path(const char* name) const
    {
        // The sheet holds one backslash before the at sign, as in ":/images/plus\@2x.png"; the
        // second one here is only C++ escaping.
        return GetParam() ? QStringLiteral(":/images/%1\\@2x.png").arg(QLatin1String(name))
                          : QStringLiteral(":/images/%1.png").arg(QLatin1String(name));
    }
    // Most sheets put the path in quotes. The check box sheet does not and uses path() directly.
    QString quoted(const char* name) const { return QLatin1Char('"') + path(name) + QLatin1Char('"'); }
};

// The segment sheets are compared character by character, so spaces and line breaks count too. The
// "top" variant rounds the two left corners, "bottom" the two right ones and the middle none;
// apart from the radius lines the three sheets are the same.
const char* const kSegmentTop =
    "QPushButton {\ncolor: rgb(218,218,218);\nborder: 1px solid rgb(42,42,42);\nborder-top-left-radius: "
    "4px;\nborder-bottom-left-radius: 4px;\nbackground-color: rgb(0,0,0);\n }\n\nQPushButton:pressed {\ncolor: "
    "rgb(0,0,0);\nbackground-color: rgb(40,40,40);\n }\n\nQPushButton:checked {\ncolor: rgb(0,0,0);\nbackground-color: "
    "rgb(22,131,251);\n }\n QToolTip { background: rgb(255,255,204); color: rgb(0,0,0); }\n";
const char* const kSegmentBottom =
    "QPushButton {\ncolor: rgb(218,218,218);\nborder: 1px solid rgb(42,42,42);\nborder-top-right-radius: "
    "4px;\nborder-bottom-right-radius: 4px;\nbackground-color: rgb(0,0,0);\n }\n\nQPushButton:pressed {\ncolor: "
    "rgb(0,0,0);\nbackground-color: rgb(40,40,40);\n }\n\nQPushButton:checked {\ncolor: rgb(0,0,0);\nbackground-color: "
    "rgb(22,131,251);\n }\n QToolTip { background: rgb(255,255,204); color: rgb(0,0,0); }\n";
const char* const kSegmentMiddle =
    "QPushButton {\ncolor: rgb(218,218,218);\nborder: 1px solid rgb(42,42,42);\nbackground-color: rgb(0,0,0);\n "
    "}\n\nQPushButton:pressed {\ncolor: rgb(0,0,0);\nbackground-color: rgb(40,40,40);\n }\n\nQPushButton:checked "
    "{\ncolor: rgb(0,0,0);\nbackground-color: rgb(22,131,251);\n }\n QToolTip { background: rgb(255,255,204); color: "
    "rgb(0,0,0); }\n";

TEST_P(WidgetStyles, EveryKindSetsItsFontAndSheet)
{
    // Set on the widget beforehand. If it is still there afterwards, the style left the sheet
    // alone instead of clearing it.
    const QString kUntouched = QStringLiteral("QLabel { color: red; }");
    // The rows skip kind 2. Segment buttons, whose sheet depends on a variant, have a test of
    // their own below. The picture paths are built with path() and quoted(), so the same table
    // serves both screen resolutions.
    const struct
    {
        int kind;
        int points;
        bool bold;
        QString sheet; // empty: the widget's own sheet stays
    } cases[] = {
        {0, 10, false, "color: rgb(218,218,218);"},
        {1, 10, false, "color: rgb(218,218,218);"},
        {3, 9, false, "color: rgb(218,218,218);"},
        {4, 7, true, "color: rgb(134,132,130);"},
        {5, 9, false,
         "color: rgb(218,218,218);border: 1px solid rgb(42,42,42);border-radius: 4px;background-color: rgb(0,0,0);"},
        {6, 10, false,
         "QTextEdit {color: rgb(218,218,218);border: 1px solid rgb(42,42,42);border-radius: 4px;background-color: "
         "rgb(0,0,0);}QToolTip{ background: rgb(255,255,204); color: rgb(0,0,0); }"},
        {7, 9, false,
         "QPushButton {  color: rgb(211,211,211);  border-style: solid;  border-width: 1px;  border-radius: 11px;  "
         "border-color: rgb(211,211,211);  background-color: rgb(0,0,0);  padding-left: 8px;  padding-right: 8px;  "
         "font-size: 12px;  height: 20px;}QPushButton:pressed {  background-color: rgb(211,211,211);  color: "
         "rgb(0,0,0);}"},
        {8, 10, false, "color: rgb(211,211,211);"},
        {9, 10, false, "color: rgb(210,210,210);background-color: rgb(0,0,0);"},
        {10, 10, true, ""},
        {11, 8, false, ""},
        {12, 8, false, "QPushButton {  height: 21px;  min-width: 64px;  padding-left: 8px;  padding-right: 8px;}"},
        {13, 9, false,
         "QPushButton { width: 24px; height: 24px; image: url(" + quoted("plus") +
             "); border: none; outline: none; } QPushButton::menu-indicator { width:0px; image:None; } "
             "QPushButton:pressed { image: url(" +
             quoted("plus_pressed") + "); } QPushButton:disabled { image: url(" + quoted("plus_disabled") + "); } "},
        {14, 9, false,
         "QPushButton { width: 24px; height: 24px; image: url(" + quoted("minus") +
             "); border: none; outline: none; } QPushButton:pressed { image: url(" + quoted("minus_pressed") +
             "); } QPushButton:disabled { image: url(" + quoted("minus_disabled") + "); } "},
        {15, 10, false, "QLabel {  color: rgb(134,132,130);  padding-left: 10px;}"},
        {16, 9, false,
         "QPushButton {color: rgb(218,218,218);border: 1px solid rgb(42,42,42);border-radius: 4px;background-color: "
         "rgb(0,0,0);text-align: left;padding-left: 3px}"},
        {17, 10, false, "color: rgb(103,103,105);"},
        {18, 10, false,
         "QCheckBox {color: rgb(218, 218, 218);padding-top: 3px;spacing:4px;}QCheckBox::indicator {color: "
         "rgb(218,218,218);border: 1px solid rgb(51,51,51);border-radius: 4px;background-color: rgb(0,0,0);width: "
         "16;height: 16;}QCheckBox::indicator::checked {image: url(" +
             path("checkbox_checkmark") +
             ");}QCheckBox::indicator::checked::pressed {background-color: "
             "rgb(40,40,40);}QCheckBox::indicator::unchecked::pressed {background-color: "
             "rgb(40,40,40);}QCheckBox::disabled { color: rgb(134, 132, 130);}"},
        {19, 9, false,
         "QPushButton { width: 24px; height: 24px; image: url(" + quoted("triangle_button") +
             "); border: none; outline: none; } QPushButton::menu-indicator { width:0px; image:None; } "
             "QPushButton:pressed { image: url(" +
             quoted("triangle_button_pressed") + "); } "},
        {20, 26, false,
         "QSlider::groove:horizontal {background: white;height: 3px;}QSlider::handle:horizontal {image: url(" +
             quoted("slider_circle_white") +
             ");width: 13px;margin: -5px 0;}QSlider::add-page:horizontal {background: rgb(151, 151, "
             "151);}QSlider::sub-page:horizontal {background: rgb(151, 151, 151);}"},
        {21, 8, false,
         "QPushButton { width: 20px; height: 20px; image: url(" + quoted("close") +
             "); border: none; outline: none; } QPushButton:hover { width: 20px; height: 20px; image: url(" +
             quoted("close_over") +
             "); border: none; outline: none; } QPushButton:pressed { width: 20px; height: 20px; image: url(" +
             quoted("close_down") + "); border: none; outline: none; } "},
        // Kinds outside 0 to 21: the font alone.
        {-1, 26, false, ""},
        {22, 26, false, ""},
        {1000, 26, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A plain label serves for every kind, even those whose sheet addresses buttons or
        // sliders: in these cases font and sheet follow from the kind, not from the widget's
        // class. It is made anew for each case so that nothing carries over from the one before.
        QLabel widget;
        widget.setStyleSheet(kUntouched);
        applyWidgetStyle(&widget, c.kind, QString());
        // This is the family asked for, not the one the system finds for it;
        // ArialResolvesToLiberationSans checks the latter.
        EXPECT_EQ(widget.font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(widget.font().pointSize(), c.points);
        EXPECT_EQ(widget.font().bold(), c.bold);
        // bold() is true for a range of weights, so the exact weight is compared as well.
        EXPECT_EQ(widget.font().weight(), c.bold ? QFont::Bold : QFont::Normal);
        EXPECT_EQ(widget.styleSheet(), c.sheet.isEmpty() ? kUntouched : c.sheet);
        // The escaped double-size name appears only on the high resolution screen and only in
        // sheets with a picture. There kind 13 has it, while kind 5, with no url, does not.
        EXPECT_EQ(widget.styleSheet().contains(QLatin1String("\\@2x")), GetParam() && c.sheet.contains("url("));
    }
}

TEST_P(WidgetStyles, SegmentButtonsByVariant)
{
    // Only the exact words "top" and "bottom" are special. Another case, a trailing blank or an
    // empty string falls back to the middle sheet.
    const struct
    {
        const char* variant;
        const char* sheet;
    } cases[] = {
        {"top", kSegmentTop},    {"bottom", kSegmentBottom}, {"", kSegmentMiddle},     {"middle", kSegmentMiddle},
        {"Top", kSegmentMiddle}, {"BOTTOM", kSegmentMiddle}, {"top ", kSegmentMiddle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        QPushButton button;
        applyWidgetStyle(&button, kStyleSegmentButton, QString::fromLatin1(c.variant));
        EXPECT_EQ(button.styleSheet(), QString::fromLatin1(c.sheet));
        // A new QPushButton is not checkable, so the style call must have made it so; without that
        // the sheet's :checked rule could never apply.
        EXPECT_TRUE(button.isCheckable());
        EXPECT_EQ(button.font().pointSize(), 9);
    }
    // Not a button: the font and the sheet, nothing else, and a log line.
    LogCapture log;
    QLabel label;
    // The label gets the sheet although its QPushButton rules do not match a label. Only the step
    // that needs a button is left out.
    applyWidgetStyle(&label, kStyleSegmentButton, QStringLiteral("top"));
    EXPECT_EQ(label.styleSheet(), QString::fromLatin1(kSegmentTop));
    EXPECT_TRUE(log.contains("not a button"));
    applyWidgetStyle(nullptr, kStyleLabel, QString()); // nothing to style
}

TEST_P(WidgetStyles, SlidersShareOneFusionStyleOfTheApplication)
{
    QSlider first(Qt::Horizontal);
    QSlider second(Qt::Horizontal);
    applyWidgetStyle(&first, kStyleSlider, QString());
    applyWidgetStyle(&second, kStyleSlider, QString());
    EXPECT_NE(first.style(), QApplication::style());
    // The sheet wraps the style of each slider; beneath lies one Fusion style
    // object, a child of the application object.
    int fusionStyles = 0;
    // Only direct children of the application object are searched. The application's own style is
    // left out of the count, since it can be a Fusion style itself, and the styles that wrap the
    // sheets have another class name.
    for (QStyle* style : QCoreApplication::instance()->findChildren<QStyle*>(QString(), Qt::FindDirectChildrenOnly))
        fusionStyles +=
            style != QApplication::style() && qstrcmp(style->metaObject()->className(), "QFusionStyle") == 0;
    // None would mean that the style does not belong to the application, two that each slider made
    // its own. The count also has to stay at one when both runs of this test share a process.
    EXPECT_EQ(fusionStyles, 1);
}

TEST_P(WidgetStyles, MenuStyleByFlags)
{
    // Here the path of the double-size picture is written without a backslash before the at sign,
    // unlike in the widget sheets, so path() cannot be used.
    const QString common =
        QStringLiteral(
            "QMenu {background: rgb(40,40,45);color: rgb(255,255,255);}QMenu::item::selected {color: "
            "rgb(255,255,255);background: rgb(16,94,188);}QMenu::item::disabled {color: rgb(134, 132, "
            "130);}QMenu::separator {height: 1px;background: rgb(100,100,100);margin-top: 5px;margin-bottom: "
            "5px;}QMenu::icon {padding: 0px 0px 0px 8px;}QMenu::indicator:checked {width: 13px;height: 13px;left: "
            "4px;bottom: 2px;image: url(\"%1\"); }")
            .arg(GetParam() ? ":/images/checkmark@2x.png" : ":/images/checkmark.png");
    // An item is 17 pixels high only when both flags are off; either flag raises it to 20. The
    // left padding depends on the icons alone: 24 with them, 20 without. A checkable menu without
    // icons therefore gets 20 and 20.
    const struct
    {
        bool checkable;
        bool withIcons;
        const char* item;
    } cases[] = {
        {true, true, "QMenu::item {height: 20px;padding: 0px 20px 0px 24px;}"},
        {true, false, "QMenu::item {height: 20px;padding: 0px 20px 0px 20px;}"},
        {false, true, "QMenu::item {height: 20px;padding: 0px 20px 0px 24px;}"},
        {false, false, "QMenu::item {height: 17px;padding: 0px 20px 0px 20px;}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.checkable << c.withIcons);
        QMenu menu;
        applyMenuStyleSheet(&menu, c.checkable, c.withIcons);
        // The item rule comes last, after the part shared by all four menus.
        EXPECT_EQ(menu.styleSheet(), common + QLatin1String(c.item));
        EXPECT_EQ(menu.font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(menu.font().pointSize(), 8);
        EXPECT_EQ(menu.font().weight(), 50);
    }
    applyMenuStyleSheet(nullptr, true, true); // nothing to style
}

// A menu longer than the screen made scrollable opens as one column no
// taller than the screen: alone, beside the sheet of its parent window (the
// main window's, which a menu takes up before it has a sheet of its own),
// and with a sheet of its own, which it keeps, the scrolling added once
// however often it is asked for.
TEST(MenuScrolling, ALongMenuMadeScrollableOpensAsOneColumn)
{
    const QLatin1String scrolling("QMenu { menu-scrollable: 1; }");
    const QString own = QStringLiteral("QMenu { color: rgb(1,2,3); }");
    // The second case expects the scrolling rule alone in the menu's own sheet: the parent's sheet
    // takes effect beside it but is not copied into it.
    const struct
    {
        const char* what;
        bool parentSheet;
        bool ownSheet;
        int calls;
    } cases[] = {
        {"alone", false, false, 1},
        {"beside the parent window's sheet", true, false, 1},
        {"with a sheet of its own, asked twice", true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        if (c.parentSheet)
            window.setStyleSheet(QStringLiteral("QWidget { background: rgb(25,24,28); }"));
        // The window owns the menu and deletes it at the end of each round, so there is no delete
        // here.
        auto* menu = new QMenu(&window);
        // The menu's own sheet has to be set first, because setStyleSheet replaces the whole text
        // and would wipe out a scrolling rule added earlier.
        if (c.ownSheet)
            menu->setStyleSheet(own);
        for (int call = 0; call < c.calls; ++call)
            makeMenuScrollable(menu);
        // The scrolling rule stands before the menu's own sheet. After two calls it must still
        // appear once, so the second call has to notice the rule that is already there.
        EXPECT_EQ(menu->styleSheet(), scrolling + (c.ownSheet ? own : QString()));
        // The menu has to be taller than the screen. With entries that fit, the checks below would
        // hold without any scrolling.
        for (int n = 0; n < 300; ++n)
            menu->addAction(QStringLiteral("Profile %1").arg(n));
        // popup() returns at once, while exec() would block until the menu closed and leave no
        // chance to measure it.
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        const QList<QAction*> entries = menu->actions();
        // A menu that wraps puts its later entries into further columns with another x. The same x
        // for the first and the last entry means a single column.
        EXPECT_EQ(menu->actionGeometry(entries.back()).x(), menu->actionGeometry(entries.front()).x());
        EXPECT_LE(menu->height(), menu->screen()->availableGeometry().height());
        menu->hide();
    }
    makeMenuScrollable(nullptr); // nothing to do
}

// The generator turns the parameter into the last part of the test name, as in
// "Screens/WidgetStyles.MenuStyleByFlags/HighDpi". GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Screens, WidgetStyles, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "HighDpi" : "NormalDpi";
});

TEST(WidgetStyleFragments, SnippetsByIndex)
{
    EXPECT_EQ(styleSheetSnippet(0), QStringLiteral("background-color: rgb(0,0,0);"));
    EXPECT_EQ(styleSheetSnippet(1), QStringLiteral("border: 1px solid rgb(0,0,0);"));
    // Indexes 2 and 3 give the same text.
    EXPECT_EQ(styleSheetSnippet(2), QStringLiteral("background-color: rgb(20,20,24);"));
    EXPECT_EQ(styleSheetSnippet(3), QStringLiteral("background-color: rgb(20,20,24);"));
    // unsigned(-1) is the largest index there is, which is what a caller passing -1 would end up
    // with. Out of range the result is a null string, which is stricter than an empty one.
    for (const unsigned index : {4u, 100u, unsigned(-1)})
        EXPECT_TRUE(styleSheetSnippet(index).isNull()) << index;
}

// "Arial" is served by Liberation Sans, with the same metrics.
TEST(WidgetStyleFragments, ArialResolvesToLiberationSans)
{
    QLabel label(QStringLiteral("Tessaly"));
    applyWidgetStyle(&label, kStyleLabel, QString());
    // QFontInfo tells which font the system really uses, where QFont only repeats the request. The
    // result therefore depends on the fonts and the substitution rules of the machine running the
    // test.
    EXPECT_EQ(QFontInfo(label.font()).family(), QStringLiteral("Liberation Sans"));
    QFont bold = label.font();
    // The bold face is matched separately from the regular one and could resolve to another
    // family, so it is checked too.
    bold.setBold(true);
    EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("Liberation Sans"));
}

} // namespace
