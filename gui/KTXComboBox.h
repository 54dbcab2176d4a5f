// The program's drop-down list: a push button that shows the current item's
// text and icon and pops up a dark menu with one checkable entry per item.
// The menu scrolls when its entries do not fit the screen. Unlike QComboBox
// it reports a change only when the user picks an entry; every change made
// by the program is silent. GUI thread only.
//
// The menu is built lazily: changes of the item list only mark it dirty, and
// its entries are made when the button is pressed or showPopup runs. Once
// made, an item inserted or removed alone changes its own entry and no
// other: a list of thousands of items is not made again for one. The
// entries belong to the menu and are deleted at every rebuild.
#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVariant>

class QMenu;
class QResizeEvent;

class KTXComboBox : public QPushButton
{
    Q_OBJECT

public:
    // An item: a separator has no icon, an empty text and invalid data.
    struct Item
    {
        QIcon icon;
        QString text;
        QVariant data;
        bool separator = false;
    };

    explicit KTXComboBox(QWidget* parent = nullptr);
    ~KTXComboBox() override;

    // Append an item (an item with a non-null icon switches the menu to its
    // look with icons).
    void addItem(const QIcon& icon, const QString& text, const QVariant& data = QVariant());
    void addItem(const QString& text, const QVariant& data = QVariant());
    // One item per text, with no icon and invalid data.
    void addItems(const QStringList& texts);
    // Insert before position index. An index outside 0 to count is clamped
    // into that range (and logged). The current index keeps its number.
    void insertItem(int index, const QIcon& icon, const QString& text, const QVariant& data = QVariant());
    void insertItem(int index, const QString& text, const QVariant& data = QVariant());
    void insertItems(int index, const QStringList& texts);
    // A separator item: no icon, an empty text, invalid data.
    void insertSeparator(int index);
    // Removes the item at index (nothing outside the list, logged). The
    // current index keeps its number and the button its text.
    void removeItem(int index);
    // Removes every item. The current index and the button's text and icon
    // stay as they were.
    void clear();
    // clear, then the items in their order, in one go: a list of thousands
    // made elsewhere a part at a time takes the place of the old one whole.
    void setItems(QList<Item> items);

    // Positions count separators like any other item.
    int count() const { return mItems.size(); }
    QVariant itemData(int index) const; // invalid outside the list
    QVariant currentData() const;
    QString currentText() const; // empty outside the list
    int currentIndex() const { return mCurrentIndex; }
    // The first item (separators included) whose data equals data; -1 when
    // none.
    int findData(const QVariant& data) const;

    // For 0 <= index < count: shows that item on the button (its text
    // elided when it does not fit) and checks its entry; otherwise nothing.
    // Emits nothing.
    void setCurrentIndex(int index);
    // setCurrentIndex with the first non-separator item of exactly that text;
    // nothing when there is none.
    void setCurrentText(const QString& text);

    // Pops the menu up below the button and gives the button the focus; with
    // no items it only brings the menu up to date.
    void showPopup();

    // The popup menu (for tests and for the look of callers).
    QMenu* popupMenu() const { return mMenu; }

signals:
    // Only from a user's pick in the menu, the number first, then the text;
    // picking the current entry emits both again.
    void currentIndexChanged(int index);
    void currentIndexChanged(QString inString);

protected:
    // Makes the menu at least as wide as the button when it is shown.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The current item's text is elided to the space the style leaves
    // between the icon and the menu arrow.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void onActionClicked();
    void onButtonPressed();

private:
    void insertItemRecord(int index, const Item& item);
    // The menu entry of an item (a separator for a separator item).
    QAction* newEntry(const Item& item);
    void noteIcon(const QIcon& icon);
    void rebuildMenuIfDirty();
    // Shows mShownText on the button, elided to fit.
    void showElidedText();
    int clampedIndex(int index, const char* operation) const;

    QList<Item> mItems;
    int mCurrentIndex = -1;
    QString mShownText; // the current item's whole text
    bool mMenuDirty = false;
    bool mWithIcons = false;
    QMenu* mMenu;
    // The entry checked for the current item while the menu is made.
    QPointer<QAction> mCheckedEntry;
};
