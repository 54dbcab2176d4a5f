/*
 * Turns a plugin's manifest, with an optional translation beside it, into a KTXPlugin. Small
 * helpers read the file and fetch typed strings, throwing ManifestError when the format is broken;
 * where the exception is caught decides how much is lost. A broken translation costs only the
 * translated texts, a broken action only that action, and a broken manifest the whole plugin.
 * Unknown keys and image problems are logged without refusing anything.
 */
#include "profiles/KTXPluginParser.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>

ORV_DBG_MODULE("KTXPluginParser")

using json = nlohmann::json;

namespace {

// A manifest or translation that is well-formed JSON but breaks the format.
class ManifestError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the whole file into memory. Failure is reported by exception, so an empty result means an
// empty file, which the JSON parser then rejects.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ManifestError("cannot open " + path);
    // The braces matter: with parentheses this line could be parsed as a function declaration.
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw ManifestError("cannot read " + path);
    return content;
}

// The string under key; fallback when the key is absent. Any other type is
// an error of the object's level.
std::string stringOr(const json& object, const char* key, const std::string& fallback)
{
    const auto found = object.find(key);
    if (found == object.end())
        return fallback;
    // A key that is present with the value null counts as a wrong type, not as absent, so the
    // fallback is not used for it.
    if (!found->is_string())
        throw ManifestError(std::string("\"") + key + "\" is a " + found->type_name() + ", not a string");
    return found->get<std::string>();
}

// The presence check comes first, so the empty fallback passed to stringOr is never returned. An
// empty string in the file is accepted.
std::string requiredString(const json& object, const char* key)
{
    if (!object.contains(key))
        throw ManifestError(std::string("\"") + key + "\" is missing");
    return stringOr(object, key, std::string());
}

using KeyList = std::vector<std::string>;

// These lists only decide which keys are logged as unknown. A key that the code starts to read
// must be added here too, or it will be reported as ignored.
const KeyList kPluginKeys = {"Version", "Name", "Description", "Author", "URL", "Actions"};
const KeyList kActionKeys = {"UUID", "Name", "Icon", "Tooltip", "States"};
const KeyList kStateKeys = {"Image"};
// "Version" is not among them because it is read from the manifest alone.
const KeyList kTranslatedPluginKeys = {"Name", "Description", "Author", "URL"};

bool contains(const KeyList& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

// The lambdas capture the parameters by reference and are used only during this call. The plugin's
// own fields are read before its actions, so a missing "Version" or "Name" ends the work before
// any action is looked at.
std::unique_ptr<KTXPlugin> KTXPluginParser::CreatePluginFromPath(const std::string& pluginFolder,
                                                                 const std::string& manifestPath,
                                                                 const std::vector<std::string>& loadedActionUUIDs)
{
    const auto logUnknownKeys = [&manifestPath](const json& object, const KeyList& known, const std::string& where) {
        for (const auto& item : object.items())
            if (!contains(known, item.key()))
                KTXLOG("Ignoring the unknown key \"%s\" %s in %s", item.key().c_str(), where.c_str(),
                       manifestPath.c_str());
    };

    // The translation of the user's language; an empty object when there is
    // none or it cannot be read.
    const auto readTranslation = [&manifestPath]() {
        json translation = json::object();
        const std::string language = KTXApplicationInformation::GetLanguageCode();
        if (language.empty())
            return translation;
        // The translation lies beside the manifest: the language code "de" with
        // "/p/x/manifest.json" gives "/p/x/de.json".
        const std::string path = OrvFile_JoinPath(OrvFile_GetParentFolder(manifestPath), language + ".json");
        // Caught here so that an unreadable translation does not reach the outer handler, which
        // would refuse the plugin.
        try {
            if (OrvFile_FileExists(path)) {
                translation = json::parse(readFile(path));
                if (!translation.is_object()) {
                    KTXLOG("The localization file %s is not a JSON object and is ignored", path.c_str());
                    translation = json::object();
                }
            }
        } catch (const std::exception& error) {
            KTXLOG("Exception when parsing localization file %s", manifestPath.c_str());
            KTXLOG("Reason: %s: %s", path.c_str(), error.what());
            translation = json::object();
        }
        return translation;
    };

    // One action element; null (logged) when it is refused.
    const auto readAction = [&](const json& element, const json& translation) -> std::unique_ptr<KTXPluginAction> {
        // An exception inside this block refuses this one element; the loop over "Actions" goes on
        // with the next.
        try {
            if (!element.is_object()) {
                KTXLOG("Invalid json describing an action in %s", manifestPath.c_str());
                return nullptr;
            }
            std::string uuid = requiredString(element, "UUID");
            json actionTranslation = json::object();
            // The translation file keeps an action's texts in an object under the action's
            // identifier. An entry of another type is passed over and the manifest's texts are
            // used.
            const auto translated = translation.find(uuid);
            if (translated != translation.end() && translated->is_object())
                actionTranslation = *translated;

            // The fallback argument is evaluated before the call, so the manifest must contain
            // "Name" even when a translation replaces it.
            std::string name = stringOr(actionTranslation, "Name", requiredString(element, "Name"));
            std::string icon = stringOr(element, "Icon", std::string());
            std::string tooltip = stringOr(actionTranslation, "Tooltip", stringOr(element, "Tooltip", std::string()));

            std::unordered_map<int, std::string> stateImages;
            const auto states = element.find("States");
            if (states != element.end() && !states->is_array())
                KTXLOG("\"States\" of the action %s in %s is not an array; the action has no state images",
                       uuid.c_str(), manifestPath.c_str());
            if (states != element.end() && states->is_array()) {
                // The index counts every array element, including those without an image or that
                // are no object, so later states keep their position. For [{"Image":"a"}, 5,
                // {"Image":"b"}] the map becomes 0 to "a" and 2 to "b".
                int state = 0;
                for (const json& entry : *states) {
                    if (entry.is_object()) {
                        logUnknownKeys(entry, kStateKeys, "of a state");
                        std::string image = stringOr(entry, "Image", std::string());
                        // An empty name is not stored, so it is treated like a state without an
                        // image.
                        if (!image.empty())
                            stateImages.emplace(state, std::move(image));
                    }
                    ++state;
                }
            }
            // Has to come before the next statement, which moves uuid away.
            logUnknownKeys(element, kActionKeys, "of the action " + uuid);
            return std::make_unique<KTXPluginAction>(std::move(uuid), std::move(name), std::move(icon),
                                                     std::move(tooltip), std::move(stateImages));
        } catch (const std::exception& error) {
            KTXLOG("Exception when parsing the action from %s", manifestPath.c_str());
            KTXLOG("Reason: %s", error.what());
            return nullptr;
        }
    };

    // Names each image of the action once; a name that leaves the "Images"
    // folder, or a file that is missing, is logged. The key then shows the
    // placeholder image.
    const auto checkImages = [&](const KTXPluginAction& action) {
        std::vector<std::string> names;
        if (!action.GetIcon().empty())
            names.push_back(action.GetIcon());
        for (const auto& state : action.GetStateImages())
            names.push_back(state.second);
        // unique removes only neighbouring duplicates, hence the sort: "key", "bell", "key"
        // becomes "bell", "key". An icon that is also a state image is then checked once.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const std::string images = OrvFile_JoinPath(pluginFolder, "Images");
        for (const std::string& name : names) {
            for (const char* suffix : {".png", "@2x.png"}) {
                std::string path;
                if (!OrvFile_JoinChecked(images, name + suffix, &path)) {
                    KTXLOG("The image name \"%s\" of the action %s in %s is not valid", name.c_str(),
                           action.GetUUID().c_str(), manifestPath.c_str());
                    // The fault lies in the name, so trying the second suffix would only log it
                    // again.
                    break;
                }
                if (!OrvFile_FileExists(path))
                    KTXLOG("The image %s of the action %s is missing", path.c_str(), action.GetUUID().c_str());
            }
        }
    };

    try {
        // parse throws on malformed JSON, and the handler at the end of the function turns that
        // into a null result.
        const json manifest = json::parse(readFile(manifestPath));
        if (!manifest.is_object())
            throw ManifestError(std::string("the manifest is a ") + manifest.type_name() + ", not an object");
        const json translation = readTranslation();

        std::string version = requiredString(manifest, "Version");
        // Translated texts win over the manifest's. A translated value that is not a string throws
        // here and refuses the plugin, unlike a translation file that cannot be parsed.
        std::string name = stringOr(translation, "Name", requiredString(manifest, "Name"));
        std::string description = stringOr(translation, "Description", stringOr(manifest, "Description", ""));
        std::string author = stringOr(translation, "Author", stringOr(manifest, "Author", ""));
        std::string url = stringOr(translation, "URL", stringOr(manifest, "URL", ""));
        logUnknownKeys(manifest, kPluginKeys, "of the plugin");

        std::vector<std::unique_ptr<KTXPluginAction>> actions;
        KeyList elementUUIDs;
        const auto list = manifest.find("Actions");
        if (list != manifest.end() && !list->is_array())
            KTXLOG("\"Actions\" in %s is not an array; the plugin has no actions", manifestPath.c_str());
        if (list != manifest.end() && list->is_array()) {
            for (const json& element : *list) {
                // Identifiers are noted before the action is read, so that the texts of an action
                // that is refused or dropped later are not reported as belonging to an unknown
                // one.
                const auto uuid = element.find("UUID"); // end() for an element that is no object
                if (uuid != element.end() && uuid->is_string())
                    elementUUIDs.push_back(uuid->get<std::string>());
                std::unique_ptr<KTXPluginAction> action = readAction(element, translation);
                if (!action)
                    continue;
                // The list covers plugins loaded earlier, not this manifest. An identifier
                // repeated within the manifest is kept each time, and KTXPlugin::FindAction
                // returns the first.
                if (contains(loadedActionUUIDs, action->GetUUID())) {
                    KTXLOG("There is already an action loaded with the UUID %s. The action defined in %s won't be "
                           "loaded.",
                           action->GetUUID().c_str(), manifestPath.c_str());
                    continue;
                }
                // Runs after the duplicate check, so a dropped action causes no messages about its
                // images.
                checkImages(*action);
                actions.push_back(std::move(action));
            }
        }

        // The top level of a translation mixes plugin texts with action identifiers; what matches
        // neither is logged.
        for (const auto& item : translation.items())
            if (!contains(kTranslatedPluginKeys, item.key()) && !contains(elementUUIDs, item.key()))
                KTXLOG("Ignoring the localized texts of the unknown action %s beside %s", item.key().c_str(),
                       manifestPath.c_str());

        return std::make_unique<KTXPlugin>(std::move(version), std::move(name), std::move(description),
                                           std::move(author), std::move(url), pluginFolder, std::move(actions));
    } catch (const std::exception& error) {
        KTXLOG("Exception when parsing manifest file %s", manifestPath.c_str());
        KTXLOG("Reason: %s", error.what());
        // Null tells the plugin manager to skip this folder and go on with the next.
        return nullptr;
    }
}
