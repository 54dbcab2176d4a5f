// Helpers of the OBS audio-mixer form tests: the property form tests' keypad
// and key grid, a private runtime folder for the whole process (the OBS
// channel's mailbox), and the fake OBS plugin as a child process that takes
// the form's requests and sends the replies the test writes. Whether OBS
// Studio (and a 32-bit OBS) runs is the OBS keys' process-lookup seam, which
// the form asks too.
#pragma once

#include "ActionFormsTestSupport.h"
#include "FormsTestSupport.h"
#include "bridges/peers/obs/ObsPeerProcess.h"

#include "editor/forms/Form10.h"

#include <QStringList>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

class KA_OBS;

namespace mixerforms {

inline constexpr char kMixer[] = "com.korvain.tessalypad.obs.mixeraudio";

// The settings of an OBS key.
std::string obsSettings(const std::string& collection, const std::string& scene = "", const std::string& source = "",
                        const std::string& type = "");

// The program's requests: all sources of a collection (4) and a source's
// state (6).
ObsPayload sourcesRequest(const QString& collection);
ObsPayload stateRequest(const QString& collection, const QString& scene, const QString& source, const QString& type);

// The texts of a list's entries, in order, as its menu shows them.
QStringList entries(KTXComboBox* box);

class MixerFormsTest : public formstest::FormsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The page "A" with this key at (0,0); its form opened (and the plugin
    // started first).
    Form10* openMixer(const std::string& settings, const char* identifier = kMixer);
    KA_OBS* key() const;
    // The key's saved settings.
    nlohmann::json saved() const { return actionformstest::savedSettings(*store, "A", 0, 0); }

    // Waits for the next record of the command the plugin takes (others are
    // skipped) and returns its payload (hex, "-" for none); "" when none
    // came.
    std::string nextTake(int cmd);
    // Waits for a record of the command with this payload (others skipped).
    bool took(int cmd, const ObsPayload& payload);
    // Sends a record of the plugin to the program.
    void reply(int cmd, const ObsPayload& payload) { peer->send(cmd, 0, payload); }
    // A notification of the plugin ("obs_started", "obs_terminated", ...).
    void notify(const QStringList& words);
    // Sends the source reply and waits until the form has handled it: its
    // last step asks the plugin for the chosen source's state, whose payload
    // is returned ("" when none came).
    std::string sources(const std::vector<QStringList>& list, const QString& error = QString());
    // The commands the plugin takes until a marker request (a collection
    // request sent now) arrives: the channel keeps the order, so whatever
    // the form sent before is among them.
    std::vector<int> takesBeforeMarker();

    // The names the process-lookup seam finds running ("obs", "obs32").
    std::set<std::string> running;
    std::unique_ptr<ObsPeerProcess> peer;
    Form10* form = nullptr;

private:
    std::unique_ptr<ObsTakeReader> takes;
};

} // namespace mixerforms
