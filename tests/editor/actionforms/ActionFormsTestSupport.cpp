/*
 * Drives a KTXComboBox through its real popup menu and reads saved page manifests back from disk
 * for the form tests. The list helpers each open the popup, work on its QMenu and hide it again,
 * so no menu stays open for the next step. The manifest helpers build on each other: the settings
 * are parsed from the same bytes that manifestBytes returns.
 */
#include "ActionFormsTestSupport.h"

#include "gui/KTXComboBox.h"

#include <QAction>
#include <QMenu>
#include <QTest>

namespace actionformstest {

bool pickFromPopup(KTXComboBox* list, int position)
{
    list->showPopup();
    QMenu* menu = list->popupMenu();
    if (!menu || !menu->isVisible())
        return false;
    // QList::value gives null for a position out of range, so a bad position ends in false.
    // Separators count as positions.
    QAction* entry = menu->actions().value(position);
    if (!entry || entry->isSeparator()) {
        menu->hide();
        return false;
    }
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
    menu->hide();
    return true;
}

QStringList menuEntries(KTXComboBox* list)
{
    list->showPopup();
    QStringList texts;
    if (QMenu* menu = list->popupMenu()) {
        for (QAction* entry : menu->actions())
            texts << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
        menu->hide();
    }
    return texts;
}

int checkedEntry(KTXComboBox* list)
{
    list->showPopup();
    int checked = -1;
    if (QMenu* menu = list->popupMenu()) {
        // Counts separators too, so the result matches pickFromPopup's positions; with several
        // entries checked, the last wins.
        const QList<QAction*> entries = menu->actions();
        for (int i = 0; i < entries.size(); ++i) {
            if (entries[i]->isChecked())
                checked = i;
        }
        menu->hide();
    }
    return checked;
}

std::string manifestBytes(const actionstest::Store& store, const std::string& uuid, const std::string& top)
{
    const std::string folder = top.empty() ? store.folderOf(uuid) : store.subFolderOf(top, uuid);
    return readFile(folder + "/manifest.json");
}

nlohmann::json savedSettings(const actionstest::Store& store, const std::string& uuid, int column, int row,
                             const std::string& top)
{
    // With exceptions off, a missing or broken manifest parses to a discarded value, which
    // is_object() rejects below.
    const nlohmann::json manifest = nlohmann::json::parse(manifestBytes(store, uuid, top), nullptr, false);
    const std::string name = std::to_string(column) + "," + std::to_string(row);
    if (!manifest.is_object() || !manifest.contains("Actions") || !manifest["Actions"].contains(name))
        return nullptr;
    return manifest["Actions"][name].value("Settings", nlohmann::json());
}

} // namespace actionformstest
