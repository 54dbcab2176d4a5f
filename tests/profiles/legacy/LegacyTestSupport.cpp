/*
 * Sets up the surroundings of the legacy import tests and reads back what a conversion wrote. The
 * configuration folder is redirected during static initialisation, and the first fixture to be
 * constructed loads a small plugin catalogue that later ones reuse. Each fixture then creates its
 * own output folder, into which convert sends a key model through the parser. The readers work on
 * the files there and report bad input as empty JSON values instead of throwing.
 */
#include "LegacyTestSupport.h"

#include "foundation/orv/OrvFile.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileLegacyParser.h"

#include <QDirIterator>

#include <fstream>
#include <iterator>

namespace legacytest {

namespace {

// Before main: the settings store must not see the user's own folder.
struct PrivateConfig
{
    QTemporaryDir folder;
    // The folder member is initialised before this body runs, so its path is valid here.
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
const PrivateConfig gPrivateConfig;

constexpr char kTestPlugin[] = R"({"Version":"1.0","Name":"Legacy test","Actions":[
{"UUID":"com.korvain.tessalypad.profile.openchild","Name":"Folder","States":[{"Image":"folder"}]},
{"UUID":"com.korvain.tessalypad.profile.backtoparent","Name":"Back","States":[{"Image":"back"}]},
{"UUID":"com.korvain.tessalypad.system.hotkey","Name":"Hotkey","States":[{"Image":"hotkey"}]},
{"UUID":"com.korvain.tessalypad.system.hotkeyswitch","Name":"Hotkey Switch",
 "States":[{"Image":"switch_on"},{"Image":"switch_off"}]}]})";

void loadTestCatalogueOnce()
{
    // Both statics last for the whole process: the folder stays on disk until exit, and the
    // initialiser of loaded runs only on the first call.
    static QTemporaryDir plugins;
    static const bool loaded = [] {
        const std::string folder = plugins.path().toStdString() + "/com.korvain.tessalypad.legacytest.tessalyPadPlugin";
        OrvFile_MakeDirectory(folder, true);
        // The temporary stream closes at the end of the statement, so the manifest is complete
        // before the plugins are loaded.
        std::ofstream(folder + "/manifest.json") << kTestPlugin;
        KTXPluginManager::GetInstance()->LoadPluginsInFolder(plugins.path().toStdString());
        return true;
    }();
    (void)loaded;
}

} // namespace

nlohmann::json readJson(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // With exceptions turned off, a missing or malformed file gives a discarded value, which
    // actionsOf turns into null through its is_object check.
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                 nullptr, false);
}

nlohmann::json actionsOf(const std::string& folder)
{
    const nlohmann::json manifest = readJson(folder + "/manifest.json");
    return manifest.is_object() && manifest.contains("Actions") ? manifest["Actions"] : nlohmann::json();
}

std::set<std::string> entriesBelow(const std::string& folder)
{
    std::set<std::string> entries;
    // The trailing slash is part of the base, so cutting its length from "/tmp/x/a/b" below
    // "/tmp/x" leaves "a/b".
    const QString base = QString::fromStdString(folder) + "/";
    QDirIterator it(QString::fromStdString(folder),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.insert(it.next().mid(base.size()).toStdString());
    return entries;
}

LegacyTest::LegacyTest()
{
    loadTestCatalogueOnce();
    OrvFile_MakeDirectory(destination(), true);
}

std::unique_ptr<KTXProfile> LegacyTest::convert(const QVariantMap& model, const std::string& name) const
{
    KTXLegacyProfile record;
    record.Name = name;
    record.KeyModel = model;
    return KTXProfileLegacyParser::ConvertToProfile(record, destination());
}

} // namespace legacytest
