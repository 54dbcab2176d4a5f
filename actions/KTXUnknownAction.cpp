#include "actions/KTXUnknownAction.h"

#include "gui/ResourceImages.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QObject>

KTXAction* KTXUnknownAction::Clone() const
{
    // The copy must stay what this key was: a placeholder made from a fresh
    // record would drop the identifier, settings, titles and images of a
    // plugin that is missing now, and the next save would write that loss.
    KTXAction* copy = new KTXUnknownAction(mDefinition, mRecord ? mRecord->Clone().release() : nullptr);
    copy->isRoutineStep = isRoutineStep && copy->canRunInRoutine();
    return copy;
}

void KTXUnknownAction::stopKeyRepeat() {}

bool KTXUnknownAction::ProcessKeyDown()
{
    return false;
}

bool KTXUnknownAction::ProcessKeyUp()
{
    return false;
}

bool KTXUnknownAction::isConfigured() const
{
    return false;
}

bool KTXUnknownAction::customTitle(std::string& title, bool) const
{
    title = GetName();
    if (title.empty())
        title = QObject::tr("Unknown").toStdString();
    return true;
}

bool KTXUnknownAction::customImage(QPixmap& image, bool) const
{
    image = QPixmap(QString::fromStdString(resourceImagePath("btn_unknown_action", "png", kResourceImageForScreen)));
    return true;
}

nlohmann::json KTXUnknownAction::getSettings() const
{
    return mRecord ? mRecord->Settings : nlohmann::json();
}
