// createPropertyInspector: the one place where property forms are made.
#include "actions/KTXAction.h"
#include "editor/KeyItemGridView.h"
#include "editor/PropertyInspectorBase.h"
#include "editor/forms/Form.h"
#include "editor/forms/Form1.h"
#include "editor/forms/Form10.h"
#include "editor/forms/Form2.h"
#include "editor/forms/Form3.h"
#include "editor/forms/Form4.h"
#include "editor/forms/Form5.h"
#include "editor/forms/Form6.h"
#include "editor/forms/Form7.h"
#include "editor/forms/Form8.h"
#include "editor/forms/Form9.h"
#include "editor/forms/FormSoundBoard.h"
#include "editor/forms/FormTextAction.h"
#include "editor/forms/FormTwitter.h"
#include "editor/forms/FormXSplit.h"
#include "editor/forms/Form_MA.h"
#include "editor/forms/Form_MT.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/MainWindowInterface.h"

#include <QVariant>

#include <cstring>
#include <initializer_list>

namespace {

using Maker = PropertyInspectorBase* (*)(KTXProfile*, KTXKeyPosition, KTXAction*, QWidget*);

// Wraps a constructor, whose address cannot be taken, in a plain function that fits Maker. F must
// derive from PropertyInspectorBase and accept these four arguments. With a null parent the new
// form has no Qt owner yet.
template <typename F>
PropertyInspectorBase* make(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
{
    return new F(profile, position, action, parent);
}

// One form class with the identifiers it serves. Both the class name query and the creation of
// forms go through this table, so a new action needs an identifier here and nothing else in these
// functions.
struct Row
{
    // Only refers to its array. The braces in kRows keep the arrays alive as long as the table; a
    // Row filled at run time from a shorter-lived list would dangle.
    std::initializer_list<const char*> identifiers;
    // Must name the same class as maker; the compiler does not compare the two.
    const char* className;
    Maker maker;
    bool viewIsParent; // the form's parent is the key grid
};

// By the action's identifier, first match wins (no two rows share one).
const Row kRows[] = {
    {{"com.korvain.tessalypad.profile.openchild", "com.korvain.tessalypad.profile.backtoparent"},
     "Form",
     &make<Form>,
     false},
    {{"com.korvain.tessalypad.profile.rotate"}, "Form2", &make<Form2>, true},
    {{"com.korvain.tessalypad.multiactions.routine"}, "Form_MA", &make<Form_MA>, true},
    {{"com.korvain.tessalypad.multiactions.delay"}, "Form_MT", &make<Form_MT>, true},
    {{"com.korvain.tessalypad.system.hotkey", "com.korvain.tessalypad.system.hotkeyswitch"},
     "Form1",
     &make<Form1>,
     false},
    {{"com.korvain.tessalypad.system.open", "com.korvain.tessalypad.system.website"}, "Form3", &make<Form3>, true},
    {{"com.korvain.tessalypad.streamlabs.alert", "com.korvain.tessalypad.streamlabs.alert.pause",
      "com.korvain.tessalypad.streamlabs.alert.mute", "com.korvain.tessalypad.streamlabs.alert.mediasharing",
      "com.korvain.tessalypad.streamlabs.alert.skip", "com.korvain.tessalypad.streamlabs.playcredits",
      "com.korvain.tessalypad.streamlabs.emptyjar", "com.korvain.tessalypad.streamlabs.spinwheel",
      "com.korvain.tessalypad.streamlabs.changeprofile"},
     "Form4",
     &make<Form4>,
     false},
    {{"com.korvain.tessalypad.system.multimedia", "com.korvain.tessalypad.system.keybrightness"},
     "Form5",
     &make<Form5>,
     false},
    {{"com.korvain.tessalypad.system.text"}, "FormTextAction", &make<FormTextAction>, false},
    {{"com.korvain.tessalypad.obs.scene", "com.korvain.tessalypad.obs.source",
      "com.korvain.tessalypad.streamlabsobs.scene", "com.korvain.tessalypad.streamlabsobs.source",
      "com.korvain.tessalypad.streamlabsobs.mixeraudio"},
     "Form6",
     &make<Form6>,
     false},
    {{"com.korvain.tessalypad.obs.mixeraudio"}, "Form10", &make<Form10>, false},
    {{"com.korvain.tessalypad.livechat.message", "com.korvain.tessalypad.livechat.playad",
      "com.korvain.tessalypad.livechat.viewers", "com.korvain.tessalypad.mixer.message",
      "com.korvain.tessalypad.mixer.clear", "com.korvain.tessalypad.mixer.slowchat",
      "com.korvain.tessalypad.mixer.viewers", "com.korvain.tessalypad.twitter.name",
      "com.korvain.tessalypad.twitch.chatmessage", "com.korvain.tessalypad.twitch.viewers",
      "com.korvain.tessalypad.twitch.playad", "com.korvain.tessalypad.twitch.streamtitle",
      "com.korvain.tessalypad.twitch.subchat", "com.korvain.tessalypad.twitch.slowchat",
      "com.korvain.tessalypad.twitch.followerschat", "com.korvain.tessalypad.twitch.emotechat",
      "com.korvain.tessalypad.twitch.createclip", "com.korvain.tessalypad.twitch.openlastclip"},
     "Form7",
     &make<Form7>,
     false},
    {{"com.korvain.tessalypad.twitter.tweet"}, "FormTwitter", &make<FormTwitter>, false},
    {{"com.korvain.tessalypad.rekordovue.scene", "com.korvain.tessalypad.rekordovue.record",
      "com.korvain.tessalypad.rekordovue.stream", "com.korvain.tessalypad.obs.record",
      "com.korvain.tessalypad.obs.stream", "com.korvain.tessalypad.rekordovue.livecommentary",
      "com.korvain.tessalypad.rekordovue.screenshot", "com.korvain.tessalypad.rekordovue.backsnaprecord",
      "com.korvain.tessalypad.streamlabsobs.record", "com.korvain.tessalypad.streamlabsobs.stream"},
     "Form8",
     &make<Form8>,
     false},
    {{"com.korvain.tessalypad.tipeeestream.sceneelement"}, "Form9", &make<Form9>, false},
    {{"com.korvain.tessalypad.xsplit.scene", "com.korvain.tessalypad.xsplit.source",
      "com.korvain.tessalypad.xsplit.mediasource", "com.korvain.tessalypad.xsplit.record",
      "com.korvain.tessalypad.xsplit.screenshot", "com.korvain.tessalypad.xsplit.output",
      "com.korvain.tessalypad.xsplit.microphone", "com.korvain.tessalypad.xsplit.speakers"},
     "FormXSplit",
     &make<FormXSplit>,
     false},
    {{"com.korvain.tessalypad.soundboard.playaudio", "com.korvain.tessalypad.soundboard.stopaudioplay"},
     "FormSoundBoard",
     &make<FormSoundBoard>,
     false},
};

// Finds the row that lists exactly this identifier, case included, or answers null. For example
// "com.korvain.tessalypad.system.website" fails the first five rows and matches the second
// identifier of the sixth, Form3. The pointer leads into the constant table, so it stays valid and
// is not to be freed.
const Row* rowFor(const std::string& identifier)
{
    for (const Row& row : kRows) {
        for (const char* candidate : row.identifiers) {
            // Compares the characters, not the addresses, because the left side is a std::string.
            if (identifier == candidate)
                return &row;
        }
    }
    return nullptr;
}

} // namespace

// Tells which class createPropertyInspector picks for an identifier without making a form. The
// fallback "Form" has to stay the same as the one used there. The answer is a string literal that
// the caller must not free.
const char* propertyInspectorClassName(const std::string& actionUUID)
{
    const Row* row = rowFor(actionUUID);
    return row ? row->className : "Form";
}

// Replaces the view's form by one for the given action. The old form goes first, so a call that
// ends early for an empty key leaves the view with no form instead of one that still edits the
// previous key.
void createPropertyInspector(KeyItemGridView* view, KTXProfile* profile, KTXKeyPosition position, KTXAction* action)
{
    if (!view)
        return;
    MainWindowInterface* window = GetMainWindowInterface();

    // 1. Close the open form.
    PropertyInspectorBase* old = view->detailViewForm();
    // Cleared before the old form is given up, so that the view does not point to a form on its
    // way to deletion.
    view->setDetailViewForm(nullptr);
    if (old) {
        // deleteLater waits for the event loop, so that a call made from one of the old form's own
        // slots can still return through it.
        if (window)
            window->deleteDetailViewForm(old);
        else
            old->deleteLater(); // as the key grid closes a form without a main window
    }
    // Done ahead of the early return below, so that the text is refreshed for an empty key too,
    // while the view has no form.
    view->refreshExplanationText();

    // 2. No form for an empty key or no key.
    if (!profile || position.column < 0 || position.row < 0 || !action)
        return;

    // 3. and 4. The form class by the identifier.
    const std::string identifier = action->GetUUID();
    const Row* row = rowFor(identifier);
    // The delay's row gives the view as parent, so Qt deletes that form together with the view.
    // The hotkey's row, or an identifier in no row, gives null.
    QWidget* parent = row && row->viewIsParent ? view : nullptr;
    Maker maker = row ? row->maker : &make<Form>;
    // The checks above guarantee the maker a profile, an action and a position with no negative
    // part.
    PropertyInspectorBase* form = maker(profile, position, action, parent);

    // 5. to 8.
    view->setDetailViewForm(form);
    // Set before the window gets the form, so that its preparation can already read the
    // identifier.
    form->setProperty("actionUUID", QString::fromStdString(identifier));
    if (window)
        window->PrepareDetailViewForm(form);
    // Connected last, so an update signal sent while the form is built or prepared does not reach
    // the view. The signatures are matched as text at run time, so renaming the signal or the slot
    // breaks this without a compile error.
    KTXSafeConnect::Connect(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)), view,
                            SLOT(UpdateUIForActionSlot(const KTXAction*)));
}
