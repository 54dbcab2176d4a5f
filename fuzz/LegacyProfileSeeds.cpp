// Writes the seed corpus of fuzz_legacy_profile into the folder named by its
// argument: the legacy profiles of the legacy import tests (a full sample, a
// folder with its back key, one key of each settings kind) and their damaged
// and hostile files.
#include "tests/profiles/legacy/LegacyFixtures.h"

#include <QGuiApplication>

#include <cstdio>
#include <string>

using namespace legacytest;

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the fixtures hold pixmaps
    const std::string out = argv[1];
    int failures = 0;
    const auto write = [&](const std::string& name, const QByteArray& bytes) {
        if (!writeBytes(out + "/" + name, bytes)) {
            fprintf(stderr, "cannot write the seed %s\n", name.c_str());
            ++failures;
        }
    };

    write("sample.iic", fileBytes(sampleContent()));
    write("folder.iic",
          fileBytes(fileContent(keyModel(
              {keyEntry(7, "KAT_FOLDER", folderModel({keyEntry(0, "KAT_LINK_BUTTON"), keyEntry(1, "KAT_HOTKEY")}))}))));
    const QVariantMap kinds[] = {
        keyEntry(3, "KAT_OBS_TOGGLE_SOURCE", {{"sourceIdStr", "A"}, {"sourceName", "B"}}),
        keyEntry(5, "KAT_EXE_APP_FILE", {{"path", "/usr/bin/true"}, {"openInBrowser", true}}),
        keyEntry(6, "KAT_XSPLIT_SCENE", {{"sceneIndex", 2u}, {"pushToTalk", true}}),
        keyEntry(8, "KAT_TWITCH_SLOW_CHAT", {{"slowSec", 30}}),
        keyEntry(9, "KAT_TIPEEE_STREAM_TOGGLE_SCENE_ELEMENT", {{"sceneId", 3}}),
        keyEntry(10, "KAT_MULTIMEDIA", {{"actionIdx", 2}}),
        keyEntry(11, "KAT_HOTKEY", {{"keyCtrl", true}, {"qtKeyCode", 65}}, {{"keyShift", true}}),
    };
    int index = 0;
    for (const QVariantMap& entry : kinds)
        write("kind-" + std::to_string(index++) + ".iic", fileBytes(fileContent(keyModel({entry}))));
    QVariantMap image = keyEntry(0, "KAT_HOTKEY_TOGGLE");
    image.insert("keyRenderMap_0", look("Title", 0x84, picture(8, 8, Qt::red)));
    write("image.iic", fileBytes(fileContent(keyModel({image}))));

    index = 0;
    for (const DamagedFile& damaged : damagedFiles())
        write("damaged-" + std::to_string(index++) + ".iic", damaged.bytes);
    return failures == 0 ? 0 : 1;
}
