/*
 * Carries out the edits of the key grid: drops from the catalogue, drops of keys, deleting,
 * folders, copy and paste. An edit fetches the current grid model, checks the key index and the
 * identifiers involved, and asks the user where an ordinary key would be replaced by a drop or a
 * key deleted. After that the open form is closed, the model or the profiles are changed, and the
 * screen is told to redraw, select and show a form. The clipboard outlives page changes because it
 * holds a clone of the action and its own copies of the pictures.
 */
#include "editor/KeyGridEditing.h"

#include "actions/KA_SwitchProfile.h"
#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionGrid.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXProfileToActions.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXKeyPosition.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

ORV_DBG_MODULE("KeyGridEditing")

// The rules log under the names of the key grid view's functions that ask
// for them (the catalogue drop, the key drop, copy, paste and the question
// check), as the program's log has always read.
#define GRIDLOG(function, ...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KeyItemGridView::" function, __VA_ARGS__)

namespace {

// Only identifiers of this program's own catalogue are taken from a drop.
constexpr char kOwnIdentifierPrefix[] = "com.korvain.tessalypad.";

bool isBackIdentifier(const std::string& identifier)
{
    return identifier == kBackToParentActionUUID;
}

bool isFolderIdentifier(const std::string& identifier)
{
    return identifier == kOpenChildActionUUID;
}

// The sub-profile a folder key opens; "" for any other key.
std::string folderSubProfile(const KTXAction* action)
{
    // The identifier is tested before the cast, so a KA_SwitchProfile action with another
    // identifier gives "" as well. deleteKey relies on this: it deletes the profile named here,
    // which must happen for folder keys only.
    if (!action || !isFolderIdentifier(action->GetUUID()))
        return std::string();
    const auto* folder = dynamic_cast<const KA_SwitchProfile*>(action);
    return folder ? folder->ProfileUUID : std::string();
}

// The model's grid position of a key index; (-1, -1) outside the grid.
KTXKeyPosition positionOfIndex(const KTXActionsGridViewModel* model, int keyIndex)
{
    const QSize grid = model->GetGridSize();
    // Keys count row by row from the top left. In a grid 5 wide and 3 high, index 7 is column 2,
    // row 1, and index 15 is already outside. Callers test only for a column below 0.
    if (keyIndex < 0 || keyIndex >= grid.width() * grid.height())
        return KTXKeyPosition{-1, -1};
    return KTXKeyPosition{keyIndex % grid.width(), keyIndex / grid.width()};
}

// The first key of the page that holds no action; (-1, -1) for a full page.
KTXKeyPosition firstFreeKeyOf(const std::string& pageUUID)
{
    // The grid is built for this search alone and has to be given back through DeleteActionGrid.
    // That is why a hit ends both loops through their conditions instead of returning from inside
    // them.
    KTXActionGrid grid = KTXProfileToActions::CreateActionGrid(pageUUID);
    KTXKeyPosition free{-1, -1};
    for (int row = 0; row < KTXActionGrid::rows && free.column < 0; ++row)
        for (int column = 0; column < KTXActionGrid::columns && free.column < 0; ++column)
            if (!KTXActionsGridViewModel::GetActionInGrid(grid, KTXKeyPosition{column, row}))
                free = KTXKeyPosition{column, row};
    KTXProfileToActions::DeleteActionGrid(&grid);
    return free;
}

} // namespace

// The model is kept as a function, not as a pointer: each edit asks for it again and has to cope
// with null.
KeyGridEditing::KeyGridEditing(Screen* screen, std::function<KTXActionsGridViewModel*()> model)
    : mScreen(screen), mModel(std::move(model))
{
}

// The copied action is a raw pointer owned by this object; deleting null is fine when nothing was
// copied.
KeyGridEditing::~KeyGridEditing()
{
    delete mClipboardAction;
    mClipboardAction = nullptr;
}

// ---------------------------------------------------------------------------
// What a key is

std::string KeyGridEditing::identifierAt(int keyIndex) const
{
    // Without a model the answer is the same as for a key without an action, so the tests built on
    // it say no.
    KTXActionsGridViewModel* grid = model();
    return grid ? grid->GetActionUUIDAtIndex(keyIndex) : std::string();
}

bool KeyGridEditing::hasAction(int keyIndex) const
{
    KTXActionsGridViewModel* grid = model();
    return grid && grid->GetActionAtIndex(keyIndex) != nullptr;
}

bool KeyGridEditing::isBackKey(int keyIndex) const
{
    return isBackIdentifier(identifierAt(keyIndex));
}

bool KeyGridEditing::isFolderKey(int keyIndex) const
{
    return isFolderIdentifier(identifierAt(keyIndex));
}

bool KeyGridEditing::opensPage(int keyIndex) const
{
    const std::string identifier = identifierAt(keyIndex);
    return isFolderIdentifier(identifier) || isBackIdentifier(identifier);
}

bool KeyGridEditing::canDrag(int keyIndex) const
{
    KTXActionsGridViewModel* grid = model();
    const KTXAction* action = grid ? grid->GetActionForKey(keyIndex) : nullptr;
    return action && !isBackIdentifier(action->GetUUID());
}

// Decides which menu entries a key offers. An empty key offers creating a folder, and paste once
// something was copied; an ordinary key offers copy, paste, remove and moving to a folder; a
// folder key only copy and remove. The back-to-parent key and an index outside the grid return the
// entries untouched. pasteKey refuses the same targets itself.
KeyGridEditing::MenuEntries KeyGridEditing::menuEntries(int keyIndex) const
{
    MenuEntries entries;
    KTXActionsGridViewModel* grid = model();
    if (!grid || positionOfIndex(grid, keyIndex).column < 0)
        return entries;
    const std::string identifier = identifierAt(keyIndex);
    if (isBackIdentifier(identifier))
        return entries;
    const bool occupied = !identifier.empty();
    const bool folder = isFolderIdentifier(identifier);
    entries.shown = true;
    entries.copy = occupied;
    entries.paste = mClipboardAction && !folder;
    entries.remove = occupied;
    entries.createFolder = !occupied;
    entries.moveToFolder = occupied && !folder;
    return entries;
}

// Reads the identifier from the bytes of a drop, which must hold a streamed QVariant with a
// QString. On any mismatch it returns false and leaves *identifier unchanged.
bool KeyGridEditing::readCatalogueIdentifier(const QByteArray& bytes, std::string* identifier)
{
    // A streamed QVariant starts with its type number. It is read alone first, because reading the
    // whole variant would make QVariant construct whatever type the bytes name; only a string gets
    // as far as the second stream, which starts again from the first byte.
    QDataStream typeStream(bytes);
    typeStream.setVersion(QDataStream::Qt_5_9);
    quint32 type = 0;
    typeStream >> type;
    if (typeStream.status() != QDataStream::Ok || type != QMetaType::QString)
        return false;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_5_9);
    QVariant value;
    stream >> value;
    if (stream.status() != QDataStream::Ok || value.userType() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    if (text.isEmpty() || !text.startsWith(QLatin1String(kOwnIdentifierPrefix)))
        return false;
    *identifier = text.toStdString();
    return true;
}

// ---------------------------------------------------------------------------
// Questions

KeyGridEditing::AskedAbout KeyGridEditing::askedAbout(KTXActionsGridViewModel* model, int keyIndex) const
{
    // Notes what the user is being asked about. A question can let other events run while it is
    // open, so the caller passes this to stillAsked before acting on the answer.
    return AskedAbout{model, model->GetDisplayedProfileUUID(), model->GetActionAtIndex(keyIndex), mPageGeneration};
}

bool KeyGridEditing::stillAsked(const AskedAbout& asked, int keyIndex, const char* what) const
{
    KTXActionsGridViewModel* grid = model();
    // The noted model and action are only compared, never dereferenced, since both may be gone by
    // now. An equal address alone does not prove it is the same action, so the page and the page
    // generation must match too.
    if (grid && grid == asked.model && grid->GetDisplayedProfileUUID() == asked.pageUUID &&
        grid->GetActionAtIndex(keyIndex) == asked.action && mPageGeneration == asked.generation)
        return true;
    GRIDLOG("stillAsked", "The page or key %d changed while the %s question was open: nothing is changed", keyIndex,
            what);
    return false;
}

bool KeyGridEditing::confirmReplace(KTXActionsGridViewModel* grid, int keyIndex, const std::string& target)
{
    // Three cases need no question: an empty key loses nothing, a folder key takes the item into
    // its page and stays, and the user may have switched the question off.
    if (target.empty() || isFolderIdentifier(target) || Settings::GetDontAskBeforeReplacingKeys())
        return true;
    const AskedAbout asked = askedAbout(grid, keyIndex);
    // The check runs only after a yes. A yes given for a key that changed meanwhile counts as a
    // no.
    return mScreen->askReplace() && stillAsked(asked, keyIndex, "replace");
}

// ---------------------------------------------------------------------------
// Catalogue drops

void KeyGridEditing::dropCatalogueItem(const std::string& identifier, int keyIndex)
{
    KTXActionsGridViewModel* grid = model();
    if (!grid)
        return;
    if (positionOfIndex(grid, keyIndex).column < 0) {
        GRIDLOG("controller_dropKeyItemFromActionList", "No key %d to drop %s on", keyIndex, identifier.c_str());
        return;
    }
    // Unknown identifiers are turned away before the question and before the form closes, so a
    // useless drop changes nothing on the screen.
    if (!KTXPluginManager::GetInstance()->FindAction(identifier)) {
        GRIDLOG("controller_dropKeyItemFromActionList", "The catalogue has no action %s: the drop is ignored",
                identifier.c_str());
        return;
    }
    const std::string target = grid->GetActionUUIDAtIndex(keyIndex);
    if (isBackIdentifier(target)) {
        GRIDLOG("controller_dropKeyItemFromActionList", "It is not allowed to replace the back to parent action");
        return;
    }
    if (!confirmReplace(grid, keyIndex, target))
        return;
    // The form may belong to the action about to be replaced, so it closes before the model
    // changes, but only after the user agreed: a no leaves it open.
    mScreen->closeForm();
    if (isFolderIdentifier(target))
        placeIntoFolder(grid, identifier, keyIndex);
    else
        replaceWithCatalogueItem(grid, identifier, keyIndex);
}

void KeyGridEditing::replaceWithCatalogueItem(KTXActionsGridViewModel* grid, const std::string& identifier,
                                              int keyIndex)
{
    const KTXKeyPosition position = positionOfIndex(grid, keyIndex);
    const std::string name = KTXPluginManager::GetInstance()->GetActionName(identifier);
    // The old action is told of its removal while it still stands in the grid; after
    // RemoveActionAtPosition the pointer is not used again.
    if (KTXAction* old = grid->GetActionAtPosition(position))
        old->prepareForRemoval();
    grid->RemoveActionAtPosition(grid->GetDisplayedProfileUUID(), position);
    // A folder needs a page of its own, so the model creates it. Another action is made with its
    // default settings and, having no earlier place, is moved with the drop position as both
    // source and target.
    if (isFolderIdentifier(identifier)) {
        grid->CreateFolderAtKey(position);
    } else {
        KTXAction* action = KTXActionCreator::CreateActionWithDefaultSettings(identifier, name);
        grid->MoveAction(grid->GetDisplayedProfileUUID(), action, position, position);
    }
    mScreen->redrawKey(keyIndex);
    mScreen->selectKey(keyIndex);
    mScreen->openForm(grid->GetActionForKey(keyIndex));
}

void KeyGridEditing::placeIntoFolder(KTXActionsGridViewModel* grid, const std::string& identifier, int keyIndex)
{
    const std::string name = KTXPluginManager::GetInstance()->GetActionName(identifier);
    KTXAction* folder = grid->GetActionAtIndex(keyIndex);
    // The page's identifier is kept as a string of its own, because it is still needed after the
    // folder action is deleted by the page switch below.
    const std::string subUUID = folderSubProfile(folder);
    if (!folder || subUUID.empty())
        return;
    // The free key is looked for before the page is switched, so a drop on a full folder leaves
    // the user on the current page.
    const KTXKeyPosition free = firstFreeKeyOf(subUUID);
    if (free.column < 0) {
        GRIDLOG("controller_dropKeyItemFromActionList", "The folder's page %s is full: %s is not placed",
                subUUID.c_str(), identifier.c_str());
        return;
    }
    // The page switch deletes the folder action: it is not touched again.
    folder->ProcessKeyDown();
    folder = nullptr;
    // The key press may fail to open the page. Without this test the item would land on whichever
    // page is shown, at a position chosen for another one.
    if (grid->GetDisplayedProfileUUID() != subUUID) {
        GRIDLOG("controller_dropKeyItemFromActionList", "The folder's page %s could not be opened: %s is not placed",
                subUUID.c_str(), identifier.c_str());
        return;
    }
    if (isFolderIdentifier(identifier)) {
        grid->CreateFolderAtKey(free);
        return;
    }
    // The model places a copy, so this action is only a template and is freed here; from then on
    // only `placed` is used.
    std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(identifier, name));
    KTXAction* placed = grid->PlaceActionCopy(action.get(), {}, free, false);
    action.reset();
    if (!placed)
        return;
    const int placedIndex = grid->GetKeyIndexOfAction(placed);
    mScreen->redrawKey(placedIndex);
    mScreen->selectKey(placedIndex);
    mScreen->openForm(placed);
}

// ---------------------------------------------------------------------------
// Key drops

bool KeyGridEditing::wouldNestFolderInItself(const std::string& sourcePage, const KTXAction* dragged,
                                             int sourceIndex) const
{
    KTXActionsGridViewModel* grid = model();
    if (!grid)
        return false;
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    std::string sub;
    // A drag may come without an action object. The folder's page is then read from the settings
    // stored for the source key in its profile, and each test there guards the access after it. A
    // key that is no folder leaves `sub` empty and can never nest.
    if (dragged) {
        sub = folderSubProfile(dragged);
    } else if (KTXProfile* source = profiles->FindProfile(sourcePage)) {
        const KTXKeyPosition sourcePosition = positionOfIndex(grid, sourceIndex);
        if (sourcePosition.column >= 0) {
            const KTXProfileActionSettings* record = source->GetActionSettingsAt(sourcePosition);
            if (record && isFolderIdentifier(record->UUID) && record->Settings.is_object() &&
                record->Settings.contains("ProfileUUID") && record->Settings["ProfileUUID"].is_string())
                sub = record->Settings["ProfileUUID"].get<std::string>();
        }
    }
    if (sub.empty())
        return false;
    // The drop lands on the displayed page, so that page is the one compared. If a folder opens
    // page P, dropping it while P is shown is refused, and so it is while a page found under P is
    // shown.
    const std::string& shown = grid->GetDisplayedProfileUUID();
    if (shown == sub)
        return true;
    const KTXProfile* subPage = profiles->FindProfile(sub);
    return subPage && subPage->FindSubProfile(shown) != nullptr;
}

void KeyGridEditing::dropKey(const std::string& sourcePage, std::unique_ptr<KTXAction> dragged, int sourceIndex,
                             int keyIndex)
{
    // `dragged` belongs to this method and may be null; the source is then known only by its page
    // and index. The refusals come before closeForm, so a refused drop leaves the open form alone.
    KTXActionsGridViewModel* grid = model();
    if (!grid || sourcePage.empty())
        return;
    const KTXKeyPosition source = positionOfIndex(grid, sourceIndex);
    const KTXKeyPosition target = positionOfIndex(grid, keyIndex);
    if (source.column < 0 || target.column < 0)
        return;
    // Neither the back-to-parent key nor a key without identifier moves,
    // and nothing replaces the back-to-parent key.
    if (dragged && (dragged->GetUUID().empty() || isBackIdentifier(dragged->GetUUID())))
        return;
    const std::string targetIdentifier = grid->GetActionUUIDAtIndex(keyIndex);
    if (isBackIdentifier(targetIdentifier))
        return;
    // A folder key never goes into its own page or a page below it: its
    // sub-profile would be linked under itself and the whole folder lost.
    if (wouldNestFolderInItself(sourcePage, dragged.get(), sourceIndex)) {
        GRIDLOG("controller_dropKeyItemFromGrid", "A folder key cannot be moved into its own folder");
        return;
    }
    // Both parts are needed: key 3 of another page is not key 3 of this one.
    const bool sameKey = sourcePage == grid->GetDisplayedProfileUUID() && sourceIndex == keyIndex;
    mScreen->closeForm();
    bool changed = false;
    // Counting this as changed lets the steps at the end select the key and open its form again,
    // which was closed just above.
    if (sameKey) {
        // Dropped on itself: the key stays as it is.
        changed = true;
    } else if (targetIdentifier.empty()) {
        // An empty target takes the key from any page. release() gives up ownership of the dragged
        // action, so it must not be touched afterwards.
        changed = grid->MoveAction(sourcePage, dragged.release(), source, target);
    } else if (sourcePage == grid->GetDisplayedProfileUUID()) {
        // Swapping works within the displayed page only, so a missing drag object can be looked up
        // at the source position.
        KTXAction* draggedAction = dragged ? dragged.get() : grid->GetActionAtPosition(source);
        if (draggedAction)
            changed = grid->SwapActions(sourcePage, draggedAction, source, grid->GetActionAtIndex(keyIndex));
    } else {
        GRIDLOG("controller_dropKeyItemFromGrid", "A key of another page cannot replace the key %d", keyIndex);
    }
    if (!changed)
        return;
    mScreen->redrawKey(sourceIndex);
    mScreen->redrawKey(keyIndex);
    mScreen->selectKey(keyIndex);
    mScreen->openForm(grid->GetActionForKey(keyIndex));
}

// ---------------------------------------------------------------------------
// Deleting and folders

void KeyGridEditing::deleteKey(int keyIndex)
{
    KTXActionsGridViewModel* grid = model();
    if (keyIndex == -1 || !grid)
        return;
    const KTXKeyPosition position = positionOfIndex(grid, keyIndex);
    KTXAction* action = grid->GetActionForKey(keyIndex);
    if (position.column < 0 || !action || isBackIdentifier(action->GetUUID()))
        return;
    // `action` was fetched before the question and is used after it. That is allowed only because
    // stillAsked ends the deletion if the page or the key changed meanwhile.
    const AskedAbout asked = askedAbout(grid, keyIndex);
    if (!mScreen->askDelete() || !stillAsked(asked, keyIndex, "delete"))
        return;
    mScreen->closeForm();
    // A folder's pages leave the disk with it.
    const std::string sub = folderSubProfile(action);
    // The sub-profile's identifier was read from the action beforehand, as the action is removed
    // right after. It is empty for ordinary keys, and no profile is deleted for them.
    if (!sub.empty())
        KTXProfileManager::GetInstance()->DeleteProfile(sub);
    action->prepareForRemoval();
    grid->RemoveActionAtPosition(grid->GetDisplayedProfileUUID(), position);
    mScreen->redrawKey(keyIndex);
}

void KeyGridEditing::createFolder(int keyIndex)
{
    KTXActionsGridViewModel* grid = model();
    if (keyIndex == -1 || !grid)
        return;
    const KTXKeyPosition position = positionOfIndex(grid, keyIndex);
    if (position.column < 0)
        return;
    // A null result means no folder was made; the form and the selection then stay as they are.
    if (KTXAction* folder = grid->CreateFolderAtKey(position)) {
        mScreen->openForm(folder);
        mScreen->selectKey(keyIndex);
    }
}

void KeyGridEditing::moveToFolder(int keyIndex)
{
    KTXActionsGridViewModel* grid = model();
    if (keyIndex == -1 || !grid)
        return;
    // The form may show the action that is about to move off this page, so it closes first.
    mScreen->closeForm();
    grid->MoveActionIntoNewFolder(keyIndex);
    mScreen->redrawKey(keyIndex);
    // The selected key, now the new folder, shows the folder's form.
    if (keyIndex == mScreen->selectedKey())
        mScreen->openForm(grid->GetActionForKey(keyIndex));
}

// ---------------------------------------------------------------------------
// Clipboard

void KeyGridEditing::clearClipboard()
{
    // Action, paths and folder go together: destroying the QTemporaryDir deletes the copied files,
    // so paths left behind would point to nothing.
    delete mClipboardAction;
    mClipboardAction = nullptr;
    mClipboardImagePaths.clear();
    mClipboardImages.reset();
}

void KeyGridEditing::copyKey(int keyIndex)
{
    KTXActionsGridViewModel* grid = model();
    if (keyIndex == -1 || !grid)
        return;
    KTXAction* action = grid->GetActionForKey(keyIndex);
    if (!action || isBackIdentifier(action->GetUUID()))
        return;
    // The old clipboard is dropped only now, once the key is known to be copyable; trying to copy
    // an empty key keeps what was copied before.
    clearClipboard();
    // The clone is owned here until the next copy or the destructor. It stays pasteable even if
    // the steps below copy no pictures.
    mClipboardAction = action->Clone();
    KTXProfile* profile = grid->GetDisplayedProfile();
    if (!profile)
        return;
    // The clipboard keeps copies of its own: the key's pictures may be
    // deleted, moved or replaced before the paste.
    const std::vector<std::string> images = profile->GetStateImagePaths(positionOfIndex(grid, keyIndex));
    if (images.empty())
        return;
    mClipboardImages =
        std::make_unique<QTemporaryDir>(KTXApplicationInformation::TemporaryTemplate(QStringLiteral("clipboard")));
    if (!mClipboardImages->isValid()) {
        GRIDLOG("copyKey", "No folder for the copied key's images: they are not copied");
        mClipboardImages.reset();
        return;
    }
    // Empty paths are skipped, and only files that were really copied are noted, so a paste is
    // never given a path whose copy failed.
    for (const std::string& image : images) {
        if (image.empty())
            continue;
        const QString copy = mClipboardImages->filePath(QString::fromStdString(OrvFile_GetFileName(image)));
        if (QFile::copy(QString::fromStdString(image), copy))
            mClipboardImagePaths.push_back(copy.toStdString());
        else
            GRIDLOG("copyKey", "The image %s could not be copied", image.c_str());
    }
}

void KeyGridEditing::pasteKey(int keyIndex)
{
    KTXActionsGridViewModel* grid = model();
    if (keyIndex == -1 || !mClipboardAction || !grid)
        return;
    const KTXKeyPosition position = positionOfIndex(grid, keyIndex);
    // Paste overwrites an ordinary key without a question, but never a folder key, whose pages
    // would lose their way in, nor the back-to-parent key.
    const std::string target = grid->GetActionUUIDAtIndex(keyIndex);
    if (position.column < 0 || isBackIdentifier(target) || isFolderIdentifier(target))
        return;
    // A copied folder whose page is gone meanwhile cannot be pasted: the
    // copy would open nothing.
    const std::string sub = folderSubProfile(mClipboardAction);
    if (!sub.empty() && !KTXProfileManager::GetInstance()->FindProfile(sub)) {
        GRIDLOG("pasteKey", "The copied folder's page %s no longer exists: nothing is pasted", sub.c_str());
        return;
    }
    mScreen->closeForm();
    // The old pictures must be cleared before PlaceActionCopy, as clearing this position
    // afterwards would hit those of the pasted key.
    if (KTXAction* old = grid->GetActionAtPosition(position)) {
        old->prepareForRemoval();
        // The key's own pictures go with it; the paste brings the clipboard's.
        if (KTXProfile* profile = grid->GetDisplayedProfile())
            profile->ClearKeyImages(position);
    }
    // A copy is placed and the clipboard keeps its own action and files, so the same key can be
    // pasted again.
    KTXAction* placed = grid->PlaceActionCopy(mClipboardAction, mClipboardImagePaths, position, false);
    mScreen->redrawKey(keyIndex);
    // The form that opens is the pasted key's: it is the selected one.
    if (placed)
        mScreen->selectKey(keyIndex);
    mScreen->openForm(placed);
}
