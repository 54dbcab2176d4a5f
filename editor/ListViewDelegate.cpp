#include "editor/ListViewDelegate.h"

#include "editor/ActionListModel.h"
#include "gui/ResourceImages.h"
#include "gui/WidgetStyles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QRect>

namespace {

constexpr int kRowWidth = 228;
constexpr int kCategoryHeight = 30;
constexpr int kActionHeight = 32;
// The cell at the left of a row that holds the triangle or the icon: the text
// starts 6 pixels after it; the picture is centred in it and shifted right
// by 3.
constexpr int kCellSide = 30;
constexpr int kTextLeft = kCellSide + 6;
constexpr int kTriangleSide = 10;
constexpr int kIconSide = 20;
constexpr int kPictureShift = 3;

// The rectangle of a row's text: vertically about the middle of the row,
// then one pixel higher (its bottom stays).
QRect textRect(const QRect& row, const QFont& font)
{
    const int fontHeight = QFontMetrics(font).height();
    const int top = row.top() + qAbs(row.height() / 2 - fontHeight / 2);
    QRect rect(kTextLeft, top, row.width() - kCellSide, row.height());
    rect.setTop(rect.top() - 1);
    return rect;
}

} // namespace

void ListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;
    const QString name = index.data(ActionListModel::NameRole).toString();
    const bool folded = index.data(ActionListModel::CollapsedRole).toBool();
    painter->save();
    if (index.data(ActionListModel::IsCategoryRole).toBool()) {
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(14);
        font.setWeight(75);
        painter->setFont(font);
        painter->fillRect(r, styleColour(StyleColour::Black));
        painter->setPen(styleColour(StyleColour::Pale));
        painter->drawText(textRect(r, font), name, QTextOption());
        const QPixmap triangle(
            QString::fromStdString(resourceImagePath(folded ? "triangle_right" : "triangle", "png", 2)));
        const int left = (kCellSide - kTriangleSide) / 2 + kPictureShift;
        painter->drawPixmap(left, r.top() + r.height() / 2 - kTriangleSide / 2, triangle);
    } else if (!folded) {
        QFont font(QStringLiteral("Arial"), 9);
        font.setWeight(50);
        painter->setFont(font);
        painter->fillRect(r, styleColour(StyleColour::Panel));
        painter->setPen(styleColour(StyleColour::Pale));
        painter->drawText(textRect(r, font), name, QTextOption());
        // The icon in its 20 x 20 place: the catalogue's icons are the
        // actions' key pictures, larger than that.
        const QPixmap icon = index.data(ActionListModel::IconRole).value<QPixmap>();
        const int left = (kCellSide - kIconSide) / 2 + kPictureShift;
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        if (!icon.isNull())
            painter->drawPixmap(QRect(left, r.top() + r.height() / 2 - kIconSide / 2, kIconSide, kIconSide), icon);
    }
    painter->restore();
}

QSize ListViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (index.data(ActionListModel::IsCategoryRole).toBool())
        return QSize(kRowWidth, kCategoryHeight);
    return QSize(kRowWidth, index.data(ActionListModel::CollapsedRole).toBool() ? 0 : kActionHeight);
}
