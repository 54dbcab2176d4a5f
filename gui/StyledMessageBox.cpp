#include "gui/StyledMessageBox.h"

#include "gui/ResourceImages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpacerItem>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kWidthLimit = 500;
constexpr int kMinimumButtonWidth = 80;

// Puts a horizontal spacer of the given width in a new row below the box's
// grid, spanning all columns.
QSpacerItem* addWidthSpacer(QGridLayout* grid, int row, int width)
{
    auto* spacer = new QSpacerItem(qMax(width, 0), 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    grid->addItem(spacer, row, 0, 1, grid->columnCount());
    return spacer;
}

// Widens the box for its informative text: the informative text's width plus
// what the box's own width differs from its bold text's, at most 500 pixels;
// the spacer is then sized so that the box comes out at that width.
void widenForInformativeText(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    QFont bold = box->font();
    bold.setWeight(QFont::Bold);
    QFont small = box->font();
    small.setPixelSize(11);
    const int textWidth = QFontMetrics(bold).horizontalAdvance(box->text());
    const int informativeWidth = QFontMetrics(small).horizontalAdvance(box->informativeText());
    const int preferredWidth = box->sizeHint().width();
    const int width = qMin(informativeWidth + std::abs(preferredWidth - textWidth), kWidthLimit);

    const int row = grid->rowCount();
    QSpacerItem* spacer = addWidthSpacer(grid, row, width);
    const int widened = box->sizeHint().width();
    grid->removeItem(spacer);
    delete spacer;
    addWidthSpacer(grid, row, 2 * width - widened);
}

// The window the user is working in: the active window, else the window
// that has the keyboard focus.
QWidget* windowInUse()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (const QWindow* focus = QGuiApplication::focusWindow()) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowHandle() == focus)
                return window;
        }
    }
    return nullptr;
}

// The program's message box: it stands centred over the window the user
// was working in when it was made, rather than over the middle of the
// screen.
class AnchoredMessageBox : public QMessageBox
{
public:
    AnchoredMessageBox(const QString& text, QMessageBox::StandardButtons buttons)
        : QMessageBox(QMessageBox::Question, QStringLiteral("Tessaly Pad"), text, buttons), mAnchor(windowInUse())
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        const bool placed = testAttribute(Qt::WA_Moved);
        QMessageBox::showEvent(event); // sizes the box, then places it
        if (!event->spontaneous() && !placed && mAnchor && mAnchor != this) {
            centreWindowOver(this, mAnchor);
            setAttribute(Qt::WA_Moved, false); // not a place of its own
        }
    }

private:
    QPointer<QWidget> mAnchor;
};

} // namespace

void centreWindowOver(QWidget* window, const QWidget* anchor)
{
    if (!window || !anchor || !anchor->window()->isVisible())
        return;
    const QRect over = anchor->window()->frameGeometry();
    QRect placed(QPoint(0, 0), window->frameGeometry().size());
    placed.moveCenter(over.center());
    if (const QScreen* screen = anchor->window()->screen()) {
        const QRect area = screen->availableGeometry();
        placed.moveLeft(qBound(area.left(), placed.left(), qMax(area.left(), area.right() - placed.width() + 1)));
        placed.moveTop(qBound(area.top(), placed.top(), qMax(area.top(), area.bottom() - placed.height() + 1)));
    }
    window->move(placed.topLeft());
}

QMessageBox* createStyledMessageBox(const QString& text, const QString& informativeText, const QString& acceptText,
                                    const QString& rejectText, bool rejectIsDefault)
{
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    if (!acceptText.isEmpty())
        buttons |= QMessageBox::Yes;
    if (!rejectText.isEmpty())
        buttons |= QMessageBox::No;
    QMessageBox* box = new AnchoredMessageBox(text, buttons);
    if (buttons == QMessageBox::NoButton)
        box->setStandardButtons(QMessageBox::NoButton);
    if (!informativeText.isEmpty())
        box->setInformativeText(informativeText);
    box->setIconPixmap(QPixmap(QString::fromStdString(resourceImagePath("logo", "png", kResourceImageForScreen))));
    if (QAbstractButton* accept = box->button(QMessageBox::Yes)) {
        accept->setText(acceptText);
        box->setDefaultButton(QMessageBox::Yes);
    }
    if (QAbstractButton* reject = box->button(QMessageBox::No)) {
        reject->setText(rejectText);
        box->setEscapeButton(QMessageBox::No);
        if (rejectIsDefault)
            box->setDefaultButton(QMessageBox::No);
    }
    widenForInformativeText(box);
    box->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    // New window flags lose the focus that the default button took: without
    // it the first button would have the focus, and Enter would press that.
    if (QPushButton* chosen = box->defaultButton())
        chosen->setFocus();
    for (QAbstractButton* button : box->buttons())
        button->setMinimumWidth(qMax(button->minimumWidth(), kMinimumButtonWidth));
    return box;
}

int showStyledMessageBox(const QString& text, const QString& informativeText, const QString& acceptText,
                         const QString& rejectText, bool withCheckBox, const QString& checkBoxText, bool* ticked,
                         bool rejectIsDefault)
{
    std::unique_ptr<QMessageBox> box(
        createStyledMessageBox(text, informativeText, acceptText, rejectText, rejectIsDefault));
    QCheckBox* checkBox = nullptr;
    if (withCheckBox) {
        checkBox = new QCheckBox(checkBoxText);
        box->setCheckBox(checkBox);
    }
    const int result = box->exec();
    if (checkBox && ticked)
        *ticked = checkBox->isChecked();
    return result;
}
