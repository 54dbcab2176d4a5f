#include "gui/KTXComboBox.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/ResourceImages.h"
#include "gui/WidgetStyles.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>

ORV_DBG_MODULE("KTXComboBox")

namespace {

// What the style leaves between a button's icon and its text.
constexpr int kIconTextGap = 4;

// The padding keeps the text clear of the left border and, on the right,
// of the menu arrow (12 pixels wide, 8 in from the border).
QString buttonStyleSheet()
{
    const QString triangle =
        QString::fromStdString(resourceImagePath("disclosure_triangle_90", "png", kResourceImageForScreen))
            .replace(QLatin1String("@2x"), QLatin1String("\\@2x"));
    return QStringLiteral("QPushButton {height: 25px;color: %1;border: 1px solid "
                          "%2;background: %3;border-radius: 3px;text-align: left;padding: 0px "
                          "24px 0px 8px; } QPushButton::menu-indicator {width: 12px;image: url(\"")
               .arg(sheetColour(StyleColour::Text), sheetColour(StyleColour::Border), sheetColour(StyleColour::Black)) +
           triangle +
           QLatin1String("\");subcontrol-origin: padding;subcontrol-position: center right;left: "
                         "-8px;}QPushButton:pressed {}");
}

// The dark menu, which scrolls when its items do not fit the screen, as a
// drop-down list does, instead of spreading them over columns.
void styleMenu(QMenu* menu, bool withIcons)
{
    applyMenuStyleSheet(menu, true, withIcons);
    makeMenuScrollable(menu);
}

} // namespace

KTXComboBox::KTXComboBox(QWidget* parent) : QPushButton(parent), mMenu(new QMenu)
{
    setStyleSheet(buttonStyleSheet());
    // Before the menu is attached, so that the menu is up to date when the
    // button pops it up.
    KTXSafeConnect::Connect(this, &QPushButton::pressed, this, &KTXComboBox::onButtonPressed);
    styleMenu(mMenu, false);
    setMenu(mMenu);
    mMenu->installEventFilter(this);
}

KTXComboBox::~KTXComboBox()
{
    delete mMenu;
}

void KTXComboBox::noteIcon(const QIcon& icon)
{
    if (!icon.isNull() && !mWithIcons) {
        mWithIcons = true;
        styleMenu(mMenu, true);
    }
}

int KTXComboBox::clampedIndex(int index, const char* operation) const
{
    if (index >= 0 && index <= mItems.size())
        return index;
    const int clamped = qBound(0, index, int(mItems.size()));
    KTXLOG("%s at %d of %d items: inserting at %d", operation, index, int(mItems.size()), clamped);
    return clamped;
}

void KTXComboBox::insertItemRecord(int index, const Item& item)
{
    mItems.insert(index, item);
    if (mMenuDirty)
        return;
    // A menu made already takes the new entry in its place.
    const QList<QAction*> entries = mMenu->actions();
    mMenu->insertAction(index < entries.size() ? entries[index] : nullptr, newEntry(item));
}

QAction* KTXComboBox::newEntry(const Item& item)
{
    auto* entry = new QAction(mMenu);
    if (item.separator) {
        entry->setSeparator(true);
        return entry;
    }
    entry->setIcon(item.icon);
    entry->setText(item.text);
    entry->setCheckable(true);
    KTXSafeConnect::Connect(entry, &QAction::triggered, this, &KTXComboBox::onActionClicked);
    return entry;
}

void KTXComboBox::removeItem(int index)
{
    if (index < 0 || index >= mItems.size()) {
        KTXLOG("removeItem at %d of %d items: nothing removed", index, int(mItems.size()));
        return;
    }
    mItems.removeAt(index);
    if (mMenuDirty)
        return;
    const QList<QAction*> entries = mMenu->actions();
    if (index < entries.size()) {
        mMenu->removeAction(entries[index]);
        delete entries[index];
    }
}

void KTXComboBox::addItem(const QIcon& icon, const QString& text, const QVariant& data)
{
    insertItemRecord(mItems.size(), {icon, text, data, false});
    noteIcon(icon);
}

void KTXComboBox::addItem(const QString& text, const QVariant& data)
{
    addItem(QIcon(), text, data);
}

void KTXComboBox::addItems(const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    for (const QString& text : texts)
        mItems.append({QIcon(), text, QVariant(), false});
    mMenuDirty = true;
}

void KTXComboBox::insertItem(int index, const QIcon& icon, const QString& text, const QVariant& data)
{
    insertItemRecord(clampedIndex(index, "insertItem"), {icon, text, data, false});
    noteIcon(icon);
}

void KTXComboBox::insertItem(int index, const QString& text, const QVariant& data)
{
    insertItem(index, QIcon(), text, data);
}

void KTXComboBox::insertItems(int index, const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    int at = clampedIndex(index, "insertItems");
    for (const QString& text : texts)
        mItems.insert(at++, {QIcon(), text, QVariant(), false});
    mMenuDirty = true;
}

void KTXComboBox::insertSeparator(int index)
{
    insertItemRecord(clampedIndex(index, "insertSeparator"), {QIcon(), QString(), QVariant(), true});
}

void KTXComboBox::clear()
{
    mItems.clear();
    mMenuDirty = true;
    if (mWithIcons) {
        mWithIcons = false;
        styleMenu(mMenu, false);
    }
}

void KTXComboBox::setItems(QList<Item> items)
{
    clear();
    mItems.swap(items);
    for (const Item& item : mItems) {
        if (!item.icon.isNull()) {
            noteIcon(item.icon);
            break;
        }
    }
}

QVariant KTXComboBox::itemData(int index) const
{
    return index >= 0 && index < mItems.size() ? mItems[index].data : QVariant();
}

QVariant KTXComboBox::currentData() const
{
    return itemData(mCurrentIndex);
}

QString KTXComboBox::currentText() const
{
    return mCurrentIndex >= 0 && mCurrentIndex < mItems.size() ? mItems[mCurrentIndex].text : QString();
}

int KTXComboBox::findData(const QVariant& data) const
{
    for (int i = 0; i < mItems.size(); ++i) {
        if (mItems[i].data == data)
            return i;
    }
    return -1;
}

void KTXComboBox::setCurrentIndex(int index)
{
    if (index < 0 || index >= mItems.size())
        return;
    mCurrentIndex = index;
    mShownText = mItems[index].text;
    setIcon(mItems[index].icon);
    showElidedText();
    // A menu made has one entry per item, the current one checked (a click
    // may have unchecked it): only the entry checked before and the current
    // one change, so that a list of thousands of items is not walked at
    // every change. A menu still to be made checks the current item when it
    // is made.
    if (mMenuDirty)
        return;
    const QList<QAction*> entries = mMenu->actions();
    QAction* current = index < entries.size() && entries[index]->isCheckable() ? entries[index] : nullptr;
    if (mCheckedEntry && mCheckedEntry != current)
        mCheckedEntry->setChecked(false);
    if (current)
        current->setChecked(true);
    mCheckedEntry = current;
}

void KTXComboBox::setCurrentText(const QString& text)
{
    for (int i = 0; i < mItems.size(); ++i) {
        if (!mItems[i].separator && mItems[i].text == text) {
            setCurrentIndex(i);
            return;
        }
    }
}

void KTXComboBox::showElidedText()
{
    // Before the button has a size of its own (a layout's or a fixed one)
    // there is nothing to fit into.
    if (!isVisible() && !testAttribute(Qt::WA_Resized)) {
        setText(mShownText);
        return;
    }
    // The room inside the border and the padding of the style sheet (an
    // option that names the menu would give the room inside the border).
    QStyleOptionButton option;
    option.initFrom(this);
    int available = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
    if (!icon().isNull())
        available -= iconSize().width() + kIconTextGap;
    setText(fontMetrics().elidedText(mShownText, Qt::ElideRight, qMax(0, available)));
}

void KTXComboBox::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    showElidedText();
}

void KTXComboBox::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        showElidedText();
}

void KTXComboBox::rebuildMenuIfDirty()
{
    if (!mMenuDirty)
        return;
    // clear() deletes the entries the menu owns.
    mMenu->clear();
    mCheckedEntry = nullptr;
    for (int i = 0; i < mItems.size(); ++i) {
        QAction* entry = newEntry(mItems[i]);
        mMenu->addAction(entry);
        if (i == mCurrentIndex && entry->isCheckable()) {
            entry->setChecked(true);
            mCheckedEntry = entry;
        }
    }
    mMenuDirty = false;
}

void KTXComboBox::showPopup()
{
    rebuildMenuIfDirty();
    if (mItems.isEmpty())
        return;
    setFocus(Qt::OtherFocusReason);
    mMenu->popup(mapToGlobal(QPoint(0, height())));
}

void KTXComboBox::onActionClicked()
{
    auto* entry = qobject_cast<QAction*>(sender());
    if (!entry)
        return;
    // Entries come and go one by one: the entry's place tells its item.
    const int index = mMenu->actions().indexOf(entry);
    if (index < 0 || index >= mItems.size())
        return;
    setCurrentIndex(index);
    const QString text = mItems[index].text;
    emit currentIndexChanged(index);
    emit currentIndexChanged(text);
}

void KTXComboBox::onButtonPressed()
{
    rebuildMenuIfDirty();
}

bool KTXComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mMenu && event->type() == QEvent::Show) {
        if (mMenu->width() < width())
            mMenu->resize(width(), mMenu->height());
        return true;
    }
    return QPushButton::eventFilter(watched, event);
}
