// Reads one plugin folder: its "manifest.json" and, when there is one, the
// translation file of the user's language beside it ("<code>.json").
//
// Manifest ("manifest.json", one JSON object):
//   "Version", "Name"                 strings, required
//   "Description", "Author", "URL"    strings, optional
//   "Actions"                         array of action objects
// Action object:
//   "UUID", "Name"                    strings, required
//   "Icon", "Tooltip"                 strings, optional
//   "States"                          array; element k describes state k:
//                                     {"Image": image name} (optional)
// Translation file (one JSON object, every key optional):
//   "Name", "Description", "Author", "URL"   strings
//   <action identifier>                      {"Name": ..., "Tooltip": ...}
//
// A value of the wrong type refuses its level: the whole plugin at plugin
// level, the action at action or state level. "Actions" or "States" of
// another type count as absent. Other keys are ignored (and logged).
#pragma once

#include "profiles/KTXPlugin.h"

#include <memory>
#include <string>
#include <vector>

class KTXPluginParser
{
public:
    // The plugin read from the manifest, or null (logged) when the manifest
    // cannot be read or is refused. Actions whose identifier is among
    // loadedActionUUIDs (the actions of the plugins loaded before) are left
    // out, each with a log line.
    static std::unique_ptr<KTXPlugin> CreatePluginFromPath(const std::string& pluginFolder,
                                                           const std::string& manifestPath,
                                                           const std::vector<std::string>& loadedActionUUIDs);
};
