// The editing rules of the key grid, apart from its widgets: which key takes
// what, dropping a catalogue item or a dragged key, pasting, deleting,
// creating folders and moving a key into a new folder, the key clipboard
// (with its own copies of the copied key's custom images), and the check
// that a question's answer still applies to the page and key it was asked
// about. Keys are addressed by their key index on the displayed page
// (column + row x columns of the grid model).
//
// It holds no widgets: the questions and what the screen shows after a
// change go through KeyGridEditing::Screen, which the key grid view
// implements. Every change of a key goes through the grid model's editing
// operations, which save the page at once and send the keys; a deleted
// folder's pages leave the disk through the profile manager.
//
// GUI thread only.
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KTXAction;
class KTXActionsGridViewModel;
class QTemporaryDir;

class KeyGridEditing
{
public:
    // What the rules need from the screen showing the grid.
    class Screen
    {
    public:
        virtual ~Screen() = default;
        // The delete question (true at once when the user turned it off);
        // true to go on.
        virtual bool askDelete() = 0;
        // The replace question, asked only while the user has not turned it
        // off; true to go on (the screen records a ticked "don't ask again").
        virtual bool askReplace() = 0;
        // Closes the open property form before a change.
        virtual void closeForm() = 0;
        // Redraws the key and sends it to the keypad; -1 does nothing.
        virtual void redrawKey(int keyIndex) = 0;
        // Selects the key (unselecting the previous one).
        virtual void selectKey(int keyIndex) = 0;
        // Opens the form of the action's key; null closes the open one.
        virtual void openForm(KTXAction* action) = 0;
        // The selected key's index; -1 for none.
        virtual int selectedKey() const = 0;
    };

    // The entries the key's context menu shows; none at all for the
    // back-to-parent key or no key.
    struct MenuEntries
    {
        bool shown = false;
        bool copy = false;
        bool paste = false;
        bool remove = false;
        bool createFolder = false;
        bool moveToFolder = false;
    };

    // The model is asked for at every use (the displayed device may change
    // while a question is open); it may answer null.
    KeyGridEditing(Screen* screen, std::function<KTXActionsGridViewModel*()> model);
    ~KeyGridEditing();
    KeyGridEditing(const KeyGridEditing&) = delete;
    KeyGridEditing& operator=(const KeyGridEditing&) = delete;

    // --- What a key is -------------------------------------------------------

    // Whether the key holds an action; the back-to-parent key; a folder key;
    // a key whose press opens a page (folder or back-to-parent key).
    bool hasAction(int keyIndex) const;
    bool isBackKey(int keyIndex) const;
    bool isFolderKey(int keyIndex) const;
    bool opensPage(int keyIndex) const;
    // Whether the key may be dragged: any key with an action but the
    // back-to-parent key.
    bool canDrag(int keyIndex) const;
    MenuEntries menuEntries(int keyIndex) const;

    // The identifier a catalogue drag carries (one QVariant whose text it
    // is). Anybody may offer the format, so the variant's type number is
    // read first and the value only for a string; the text must name one of
    // the program's own identifiers. False for anything else.
    static bool readCatalogueIdentifier(const QByteArray& bytes, std::string* identifier);

    // --- Changes -------------------------------------------------------------

    // Puts a new action of the catalogue's identifier on the key (after the
    // replace question for an occupied key), or on the first free key of a
    // folder key's page, or makes a folder for the folder item.
    void dropCatalogueItem(const std::string& identifier, int keyIndex);
    // Moves the dragged key (dragged: its copy, taken over; null: read from
    // the source page) from the key sourceIndex of the page sourcePage to
    // the key, or swaps it with the key when both are on the displayed page.
    // Never the back-to-parent key, never a folder into its own tree.
    void dropKey(const std::string& sourcePage, std::unique_ptr<KTXAction> dragged, int sourceIndex, int keyIndex);
    // Whether moving the folder key (dragged, or read from the key
    // sourceIndex of sourcePage) onto the displayed page would put the
    // folder inside its own tree.
    bool wouldNestFolderInItself(const std::string& sourcePage, const KTXAction* dragged, int sourceIndex) const;
    // Deletes the key's action after the question (a folder's sub-profiles
    // leave the disk); never the back-to-parent key.
    void deleteKey(int keyIndex);
    // A new folder on the empty key, its form opened and the key selected.
    void createFolder(int keyIndex);
    // The key's action into a new folder made on its key.
    void moveToFolder(int keyIndex);

    // --- Clipboard -----------------------------------------------------------

    // The key into the clipboard, with copies of its custom images.
    void copyKey(int keyIndex);
    // A copy of the clipboard's key onto the key (never a folder or the
    // back-to-parent key); the clipboard keeps its key.
    void pasteKey(int keyIndex);
    bool hasClipboard() const { return mClipboardAction != nullptr; }
    const std::vector<std::string>& clipboardImagePaths() const { return mClipboardImagePaths; }

    // --- Questions -----------------------------------------------------------

    // What a question was asked about: the model, its page, the key's
    // action and the page's rebuild count.
    struct AskedAbout
    {
        KTXActionsGridViewModel* model;
        std::string pageUUID;
        const KTXAction* action;
        unsigned generation;
    };
    AskedAbout askedAbout(KTXActionsGridViewModel* model, int keyIndex) const;
    // Whether nothing of it changed while the question's event loop ran;
    // logs why not (what: the question's name).
    bool stillAsked(const AskedAbout& asked, int keyIndex, const char* what) const;
    // The screen rebuilt the whole page: a question open meanwhile no
    // longer applies.
    void pageRebuilt() { ++mPageGeneration; }

private:
    KTXActionsGridViewModel* model() const { return mModel(); }
    // The identifier of the key's action; "" for an empty key.
    std::string identifierAt(int keyIndex) const;
    // The replace question for an occupied key (not a folder) while the user
    // has not turned it off; true to go on.
    bool confirmReplace(KTXActionsGridViewModel* grid, int keyIndex, const std::string& target);
    // Replaces the key with a new action of the identifier (a new folder for
    // the folder item) and selects it with its form.
    void replaceWithCatalogueItem(KTXActionsGridViewModel* grid, const std::string& identifier, int keyIndex);
    // Opens the folder key's page and puts a new action of the identifier
    // (a new folder for the folder item) on its first free key.
    void placeIntoFolder(KTXActionsGridViewModel* grid, const std::string& identifier, int keyIndex);
    // Forgets the clipboard's key and its image copies.
    void clearClipboard();

    Screen* mScreen;
    std::function<KTXActionsGridViewModel*()> mModel;
    KTXAction* mClipboardAction = nullptr; // owned
    std::vector<std::string> mClipboardImagePaths;
    std::unique_ptr<QTemporaryDir> mClipboardImages; // the clipboard's own image copies
    // Counts whole-page rebuilds, so that a question can tell that the page
    // was rebuilt while it was open.
    unsigned mPageGeneration = 0;
};
