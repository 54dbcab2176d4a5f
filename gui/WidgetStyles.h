// The program's dark look, given widget by widget: every form gives each
// widget a numbered style kind when it builds it. GUI thread only.
#pragma once

#include <QColor>
#include <QString>

class QMenu;
class QWidget;

// The style kinds of applyWidgetStyle.
enum
{
    kStyleLabel = 0,            // light text labels
    kStyleFieldLabel = 1,       // the forms' field labels; the same as 0
    kStyleSegmentButton = 2,    // one button of a three-part group, by variant "top", "bottom" or other
    kStyleSmallLabel = 3,       // smaller light text labels
    kStyleCounterLabel = 4,     // small bold grey labels (character counters)
    kStyleInputField = 5,       // line edits and plain text edits
    kStyleTextEdit = 6,         // multi-line text inputs
    kStyleOutlineButton = 7,    // rounded outline push buttons
    kStylePreferencesLabel = 8, // light text labels of the preferences dialog
    kStyleWindowTitle = 9,      // title labels of the own title bars
    kStyleUpdateHeadline = 10,  // headline of the software-update window (font only)
    kStyleUpdateText = 11,      // body text of the software-update window (font only)
    kStyleUpdateButton = 12,    // push buttons of the software-update window
    kStylePlusButton = 13,      // image button "plus"
    kStyleMinusButton = 14,     // image button "minus"
    kStyleHintLabel = 15,       // grey hint labels of the forms
    kStyleFieldButton = 16,     // push buttons that look like an input field (hotkey fields)
    kStyleDimLabel = 17,        // dim grey labels
    kStyleCheckBox = 18,        // check boxes
    kStyleTriangleButton = 19,  // image button with a disclosure triangle (opens a menu)
    kStyleSlider = 20,          // horizontal sliders; also given the "Fusion" style
    kStyleCloseButton = 21,     // small close button
    kStyleKindCount = 22,
};

// Sets the kind's font ("Arial" at the kind's size) and then its style sheet,
// when the kind has one (10 and 11 have none and leave the widget's sheet as
// it is). Kind 2 reads the variant text (compared exactly) and makes the
// button checkable; it expects a push button. Kind 20 also gives the widget
// the "Fusion" style, one style object owned by the application object for
// every slider. Any other kind sets "Arial" at 26 points and nothing else.
// Pictures in the sheets are the resource pictures the screen needs.
void applyWidgetStyle(QWidget* widget, int kind, QString variant);

// The background and border fragments that windows put into their own style
// sheets: 0 "background-color: rgb(0,0,0);", 1 "border: 1px solid
// rgb(0,0,0);", 2 and 3 "background-color: rgb(20,20,24);"; a null text for
// any other index.
QString styleSheetSnippet(unsigned index);

// Gives a popup menu its font ("Arial", 8 points) and dark style sheet, with
// the check mark picture and the item height and padding for the two flags.
void applyMenuStyleSheet(QWidget* menu, bool checkable, bool withIcons);

// Makes a popup menu scroll when its entries do not fit the screen, as a
// drop-down list does, instead of spreading them over columns: the menu's
// own sheet gets the scrolling in front (once), and the menu is polished
// again and told that its style changed, which is the only time a menu
// takes up its scrolling. A sheet alone would not do: set before the menu
// is polished, or beside the sheet a parent window hands down (the main
// window's), it changes no style, and the menu keeps what its style said
// when it was made. Call it after the menu's other sheet (a later sheet
// replaces the scrolling).
void makeMenuScrollable(QMenu* menu);

// The colours of the dark look, by their use. Painters take them as QColor
// (styleColour), style sheets as "rgb(r,g,b)" (sheetColour).
enum class StyleColour
{
    Black,             // fields, buttons, title bars and category rows
    Text,              // light text of labels and fields (218)
    Pale,              // the action list's text, the state buttons' frame (239)
    Bright,            // outline buttons, the current preferences tab (211)
    Hint,              // grey hint and explanation text
    Dim,               // dim grey text, the other preferences tabs
    Border,            // the frame of fields and buttons (42)
    FieldBorder,       // the frame of the forms' text fields (62)
    Pressed,           // a pressed button
    Panel,             // panels, lists and the preferences' frames (33,33,38)
    RaisedPanel,       // the preferences' device group with several keypads
    Page,              // the preferences' pages (20,20,24)
    Table,             // the preferences' tables (12,12,18)
    Rule,              // divider lines of the preferences (48)
    Marker,            // the drop line of a table's row drag (151)
    ScrollHandle,      // the handle of the preferences' scroll bars
    ActiveSelection,   // the selected row of an active table
    SelectedText,      // the text of a selected table row (255)
    Window,            // the main window, the frame of an empty key (25,24,28)
    Editor,            // the key grid and the detail view below it (23,23,26)
    ActionPanel,       // the frame around the action list (28,28,34)
    Accent,            // the frame of the highlighted key (22,131,251)
    KeyFrame,          // the grey frame of a framed key thumbnail (51)
    NotesScrollHandle, // the handle of the release notes' scroll bar (70,70,76)
};

QColor styleColour(StyleColour colour);
// "rgb(r,g,b)", no spaces, as the style sheets write it.
QString sheetColour(StyleColour colour);

// "QLabel { color: ...; }" in the light text colour, for the forms' labels.
QString lightLabelSheet();

// The sheet of the forms' text fields of the class (a QTextEdit subclass):
// light text on black in a rounded frame.
QString textFieldSheet(const char* className);
