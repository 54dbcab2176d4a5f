/*
 * Keeps a text and an Enter flag in step with the JSON settings, and on key down hands both to the
 * keyboard emulation in a single call, whose result becomes the result of the press.
 */
#include "actions/KA_Text.h"

#include "actions/KTXKeyboardEmulation.h"
#include "profiles/KTXProfileActionSettings.h"

KA_Text::KA_Text(const KTXPluginAction* definition, KTXProfileActionSettings* record) : KTXAction(definition, record)
{
    if (record)
        setSettings(record->Settings);
}

bool KA_Text::isConfigured() const
{
    // Enter alone is enough, so an empty text with the flag set still counts as configured.
    return !pastedText.isEmpty() || isSendingEnter;
}

bool KA_Text::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    return KTXKeyboardEmulation::sendUnicodeText(pastedText, isSendingEnter);
}

bool KA_Text::ProcessKeyUp()
{
    return isConfigured();
}

void KA_Text::setSettings(const nlohmann::json& settings)
{
    // Both fields return to their defaults first, so an absent or wrongly typed entry cannot leave
    // an old value behind.
    pastedText.clear();
    isSendingEnter = false;
    if (!settings.is_object())
        return;
    const auto text = settings.find("pastedText");
    if (text != settings.end() && text->is_string())
        pastedText = QString::fromStdString(text->get<std::string>());
    const auto enter = settings.find("isSendingEnter");
    if (enter != settings.end() && enter->is_boolean())
        isSendingEnter = enter->get<bool>();
}

nlohmann::json KA_Text::getSettings() const
{
    return nlohmann::json{{"pastedText", pastedText.toStdString()}, {"isSendingEnter", isSendingEnter}};
}
