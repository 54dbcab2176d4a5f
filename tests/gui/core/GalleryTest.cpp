// A picture of every style kind, both dialogs, the menu combo box with its
// menu open and the reorderable table with its drop line, for review. It is always
// built (so that painting every kind runs under the sanitizers); with
// TP_GALLERY_PNG naming a file in the environment it is also written there:
//
//   TP_GALLERY_PNG=build/gallery.png build/<dir>/tests/test_gui_core --gtest_filter=Gallery.*
#include "gui/KTXComboBox.h"
#include "gui/KTXTableViewDragRows.h"
#include "gui/KTXUpdateProgressDialog.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "resources/TPResources.h"

#include <QCheckBox>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// One row of the gallery: the kind's number and a widget of that kind.
void addRow(QVBoxLayout* rows, int kind, QWidget* widget)
{
    // The layouts take over what is added: the widget becomes a child of the widget that `rows`
    // lays out and is deleted with it. The stretch at the end keeps it at the left instead of
    // widening it.
    auto* row = new QHBoxLayout;
    auto* number = new QLabel(QString::number(kind));
    number->setFixedWidth(24);
    number->setStyleSheet(QStringLiteral("color: rgb(100,100,100);"));
    row->addWidget(number);
    row->addWidget(widget);
    row->addStretch();
    rows->addLayout(row);
}

// Walks through the kinds by number, so a new kind is painted without a change to the loop. Kinds
// without a case of their own become labels.
std::unique_ptr<QWidget> everyKind()
{
    auto panel = std::make_unique<QWidget>();
    panel->setObjectName(QStringLiteral("gallery"));
    // The selector names the object, so the dark ground applies to the panel and is not passed on
    // to the widgets inside it.
    panel->setStyleSheet(QStringLiteral("QWidget#gallery { background-color: rgb(20,20,24); }"));
    auto* rows = new QVBoxLayout(panel.get());
    // Indexed by kind, with null where the switch below makes the widget itself. A kind that falls
    // through to the default branch needs its text at its own index; the table ends at 11.
    const char* const labels[] = {"Light label",     "Field label",     nullptr, "Smaller label",     "12/140",
                                  nullptr,           nullptr,           nullptr, "Preferences label", "Window title",
                                  "Update headline", "Update body text"};
    for (int kind = 0; kind < kStyleKindCount; ++kind) {
        QWidget* widget = nullptr;
        switch (kind) {
        // This kind comes in three variants, so it takes three buttons to show it. They are styled
        // one by one, and `continue` skips the shared call at the end, which would style the
        // surrounding widget instead.
        case kStyleSegmentButton: {
            widget = new QWidget;
            auto* group = new QHBoxLayout(widget);
            group->setSpacing(0);
            group->setContentsMargins(0, 0, 0, 0);
            const char* const variants[] = {"top", "middle", "bottom"};
            const char* const texts[] = {"Top", "Middle", "Bottom"};
            for (int i = 0; i < 3; ++i) {
                auto* button = new QPushButton(QString::fromLatin1(texts[i]));
                applyWidgetStyle(button, kind, QString::fromLatin1(variants[i]));
                // setChecked() has no effect on a button that is not checkable, so it follows the
                // call that sets the button up.
                button->setChecked(i == 1);
                group->addWidget(button);
            }
            addRow(rows, kind, widget);
            continue;
        }
        case kStyleInputField:
            widget = new QLineEdit(QStringLiteral("Input field"));
            break;
        case kStyleTextEdit:
            widget = new QTextEdit(QStringLiteral("Multi-line\ntext input"));
            // A text edit asks for far more height than the other widgets and would stretch the
            // picture.
            widget->setFixedHeight(48);
            break;
        case kStyleOutlineButton:
            widget = new QPushButton(QStringLiteral("Outline button"));
            break;
        case kStyleUpdateButton:
            widget = new QPushButton(QStringLiteral("Update"));
            break;
        // These get no text, so what the picture shows of them comes from the style alone.
        case kStylePlusButton:
        case kStyleMinusButton:
        case kStyleTriangleButton:
        case kStyleCloseButton:
            widget = new QPushButton;
            break;
        case kStyleHintLabel:
            widget = new QLabel(QStringLiteral("Hint label"));
            break;
        case kStyleFieldButton:
            widget = new QPushButton(QStringLiteral("Ctrl+Shift+F5"));
            widget->setMinimumWidth(160);
            break;
        case kStyleDimLabel:
            widget = new QLabel(QStringLiteral("Dim label"));
            break;
        case kStyleCheckBox: {
            auto* box = new QCheckBox(QStringLiteral("Check box"));
            box->setChecked(true);
            widget = box;
            break;
        }
        case kStyleSlider: {
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 100);
            slider->setValue(60);
            slider->setFixedWidth(160);
            widget = slider;
            break;
        }
        default:
            widget = new QLabel(QString::fromLatin1(labels[kind]));
            break;
        }
        // Reached by all kinds but the segment buttons. They have no variants, so the last
        // argument is empty.
        applyWidgetStyle(widget, kind, QString());
        addRow(rows, kind, widget);
    }
    return panel;
}

// The reorderable table, showing its drop line as during a drag.
class TableWithDropLine : public KTXTableViewDragRows
{
public:
    using KTXTableViewDragRows::dragMoveEvent;
};

// The menu combo box with its menu open: the button and the menu below it.
QPixmap comboBoxWithMenu()
{
    // The combo box is a child of this local window and is destroyed with it, so both parts are
    // grabbed before the function returns.
    QWidget window;
    window.setObjectName(QStringLiteral("gallery"));
    window.setStyleSheet(QStringLiteral("QWidget#gallery { background-color: rgb(20,20,24); }"));
    window.resize(240, 40);
    auto* combo = new KTXComboBox(&window);
    combo->setGeometry(10, 8, 220, 25);
    combo->addItem(QStringLiteral("Scene: Starting soon"), 0);
    combo->addItem(QStringLiteral("Scene: Live"), 1);
    // The separator takes up index 2, so the last item has index 3 although its data is 2. Index 1
    // below is "Scene: Live".
    combo->insertSeparator(2);
    combo->addItem(QStringLiteral("Scene: Be right back"), 2);
    combo->setCurrentIndex(1);
    window.show();
    // The window has to be visible first, as the menu opens relative to the button. The menu is a
    // separate popup that the window's own grab does not contain, hence two pictures.
    combo->showPopup();
    const QPixmap button = window.grab();
    const QPixmap menu = combo->popupMenu()->grab();
    combo->popupMenu()->hide();
    // The menu is drawn 10 pixels in, so its width counts with 10 added: for a menu 250 wide the
    // picture is max(240, 260) = 260 wide.
    QPixmap both(qMax(button.width(), menu.width() + 10), button.height() + menu.height());
    both.fill(QColor(20, 20, 24));
    QPainter painter(&both);
    painter.drawPixmap(0, 0, button);
    // The window is 40 high and the combo box ends at 8 + 25 = 33. Moving the menu up by 7 puts it
    // at 33, directly below the button.
    painter.drawPixmap(10, button.height() - 7, menu);
    return both;
}

QPixmap tableWithDropLine()
{
    // Declared before the table, so the table that uses the model is destroyed first. The model
    // owns the items given to it.
    QStandardItemModel rows(5, 2);
    rows.setHorizontalHeaderLabels({QStringLiteral("Profile"), QStringLiteral("Application")});
    for (int row = 0; row < 5; ++row) {
        rows.setItem(row, 0, new QStandardItem(QStringLiteral("Profile %1").arg(row + 1)));
        rows.setItem(row, 1, new QStandardItem(row == 0 ? QStringLiteral("Default") : QStringLiteral("-")));
    }
    TableWithDropLine table;
    table.setModel(&rows);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    // The selected row is kept apart from the drop position, so both can be told apart in the
    // picture.
    table.selectRow(1);
    table.resize(300, 200);
    table.show();
    QMimeData mime;
    // Asked for after show(), when the rows have their final places.
    const QRect row3 = table.visualRect(table.model()->index(3, 0));
    // The point lies 2 pixels below the top of row 3, near the border with row 2. The event is
    // built by hand and passed straight to the handler, which the subclass makes public, so no
    // real drag with its own event loop is needed.
    QDragMoveEvent move(QPoint(20, row3.top() + 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    table.dragMoveEvent(&move);
    return table.grab();
}

// The pictures side by side with a caption above each, on a dark ground.
QImage compose(const QList<QPair<QString, QPixmap>>& pictures)
{
    // The gap surrounds the pictures and separates them. Two pictures of 100x50 and 200x80 give a
    // width of 16 + 116 + 216 = 348 and a height of 80 + 18 + 32 = 130.
    constexpr int kGap = 16;
    constexpr int kCaption = 18;
    int width = kGap;
    int height = 0;
    for (const auto& picture : pictures) {
        width += picture.second.width() + kGap;
        height = qMax(height, picture.second.height());
    }
    QImage image(width, height + kCaption + 2 * kGap, QImage::Format_RGB32);
    image.fill(QColor(60, 60, 66));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    int x = kGap;
    for (const auto& picture : pictures) {
        // The y of drawText() is the baseline: text sits on 28 and the picture starts at 34, which
        // leaves 6 pixels for descenders.
        painter.drawText(x, kGap + 12, picture.first);
        painter.drawPixmap(x, kGap + kCaption, picture.second);
        x += picture.second.width() + kGap;
    }
    return image;
}

// The dialogs are shown without exec(), which would wait for a user. A grab is a finished copy, so
// a widget may change or be deleted afterwards.
TEST(Gallery, EveryKindAndBothDialogs)
{
    TPResources_Init();
    QList<QPair<QString, QPixmap>> pictures;

    std::unique_ptr<QWidget> kinds = everyKind();
    kinds->show();
    pictures.append({QStringLiteral("Style kinds 0 to 21"), kinds->grab()});

    std::unique_ptr<QMessageBox> box(
        createStyledMessageBox(QStringLiteral("Delete the profile \"Streaming\"?"),
                               QStringLiteral("Its keys and folders are deleted with it. This cannot be undone."),
                               QStringLiteral("Delete"), QStringLiteral("Cancel"), true));
    // The message box takes ownership of the check box.
    box->setCheckBox(new QCheckBox(QStringLiteral("Don't ask me again")));
    box->show();
    pictures.append({QStringLiteral("Styled message box"), box->grab()});

    auto* progress = new KTXUpdateProgressDialog(QStringLiteral("Firmware update"));
    progress->ShowBusy();
    // The same dialog is grabbed twice, first at 3 of 10 and then in its finished state with a
    // button. The first picture keeps its content when the dialog changes.
    progress->SetProgress(QStringLiteral("Updating the firmware of the keypad. Do not unplug it."), 3, 10, QString());
    pictures.append({QStringLiteral("Progress dialog"), progress->grab()});
    progress->SetProgress(QStringLiteral("The firmware was updated."), -1, -1, QStringLiteral("OK"));
    pictures.append({QStringLiteral("Progress dialog, done"), progress->grab()});
    delete progress;

    pictures.append({QStringLiteral("Menu combo box"), comboBoxWithMenu()});
    pictures.append({QStringLiteral("Table with drop line"), tableWithDropLine()});

    // A null picture means that the widget had nothing to paint, for example because its size was
    // empty.
    for (const auto& picture : pictures)
        EXPECT_FALSE(picture.second.isNull()) << picture.first.toStdString();
    // Composed even when no file is asked for, so this painting runs in ordinary test runs too.
    const QImage gallery = compose(pictures);
    const QString file = qEnvironmentVariable("TP_GALLERY_PNG");
    // An unset variable and an empty one count the same. The folder of the file must exist
    // already, because save() does not create it.
    if (!file.isEmpty()) {
        EXPECT_TRUE(gallery.save(file, "PNG")) << file.toStdString();
    }
}

} // namespace
