/*
 * Settles which scene collection a key uses and, once there is one, stores it in the key before
 * refilling the combo box.
 */
#include "editor/forms/ObsCollectionList.h"

#include "actions/integrations/KA_OBS.h"
#include "foundation/DebugLog.h"
#include "gui/KTXComboBox.h"

#include <QString>
#include <QStringList>

ORV_DBG_MODULE("ObsCollectionList")

QString showObsCollections(KTXComboBox& list, KA_OBS& key, const QStringList& listed, const QString& current)
{
    QString name = key.sceneCollectionName.isEmpty() ? current : key.sceneCollectionName;
    if (!listed.contains(name)) {
        KTXLOG("Can't find collection %s in scene collection list", name.toUtf8().constData());
        name = current;
    }
    if (name.isEmpty())
        return QString();
    // Stored before the list changes, so that a slot run by the list's signals finds the new name.
    key.sceneCollectionName = name;
    list.clear();
    list.setEnabled(true);
    list.insertItems(0, listed);
    list.setCurrentText(name);
    return name;
}
