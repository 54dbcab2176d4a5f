// The property form of the XSplit keys ("xsplit.scene", ".source",
// ".mediasource", ".record", ".screenshot", ".output", ".microphone",
// ".speakers"). Below the common widgets it has, by kind, a "Scene:" list,
// a second list ("Source:" for the source and media-source keys, "Output:"
// for the output key), one option ("Toggle Linked Sources" for the source
// key, "Push to Talk" for the microphone key) and the warning "Please
// launch XSplit Broadcaster" while XSplit does not run.
//
// The lists come from the XSplit client (XSplitQt): the stored choice is
// shown at once, disabled, and the client's enumeration answers take its
// place; every refill selects the stored value again by its data (a scene
// by its index, a source by its id, an output by its name), else the first
// entry, and stores that. Choosing another scene clears the stored source
// and asks for the sources of the new scene. "Local Recording" (the record
// key's output) is never offered; a list that holds nothing else counts as
// empty, so the stored output stays. While XSplit does not run each list
// holds only the stored choice or "None", disabled. Every choice goes into
// the action through its setters and the profile is saved at once.
//
// While the form is open the action is marked as being edited; closing the
// form clears the mark, and the action subscribes to XSplit's state again.
//
// GUI thread only (the client's signals arrive queued, or directly when it
// answers a list from its cache).
#pragma once

#include "bridges/xsplit/XSplit.h"
#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

class KA_XSplit;
class KTXComboBox;
class QCheckBox;
class QHBoxLayout;
class QLabel;

// The widgets of the form: the common set, whose caption lb_text1 and
// content row make the scene row, then the source or output row, the
// option row and the warning row.
struct FormXSplitUi
{
    FormCommonUi common;
    // Scene row (the common content row; its spacer is le_titleSpacing_3).
    QLabel* lb_text1 = nullptr;
    QLabel* labelSceneSpacing = nullptr;
    KTXComboBox* comboBoxScene = nullptr;
    // Source or output row.
    QHBoxLayout* horizontalLayoutSourceLabel = nullptr;
    QLabel* lb_text2 = nullptr;
    QHBoxLayout* horizontalLayoutSource = nullptr;
    QLabel* labelSourceSpacing = nullptr;
    KTXComboBox* comboBoxSource = nullptr;
    // Option row.
    QHBoxLayout* horizontalLayoutOption = nullptr;
    QLabel* labelOptionSpacing = nullptr;
    QCheckBox* checkBoxOption = nullptr;
    // Warning row.
    QHBoxLayout* horizontalLayoutWarning = nullptr;
    QLabel* labelWarningSpacing = nullptr;
    QLabel* labelWarning = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class FormXSplit : public DetailViewForm
{
    Q_OBJECT

public:
    enum class Kind
    {
        Unknown,
        Scene,
        Source,
        MediaSource,
        Record,
        Screenshot,
        Output,
        Microphone,
        Speakers,
    };

    FormXSplit(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    // Ends the editing mark (the action subscribes again) and lets go of the
    // client's signals.
    ~FormXSplit() override;

    const FormXSplitUi& ui() const { return *mUi; }
    Kind kind() const { return mKind; }

public slots:
    // Scene, source and media-source keys ask for the scenes again, the
    // output key for the outputs; any other kind builds the form anew.
    void onClickRefreshButton();

    void OnXSplitRunning(bool inRunning);
    void OnScenesEnumeration(const XSplitScenes& inScenes);
    void OnSourcesEnumeration(const XSplitSources& inSources);
    void OnOutputsEnumeration(const std::vector<std::string>& inOutputs);
    // A user's pick: stores the scene; another scene than the stored one
    // clears the stored source. Both read the list themselves.
    void OnSceneSelectionChanged(const QString& inSelection);
    void OnSceneSelectionChanged(const QString& inSelection, bool resetSourceSelection);
    void OnSourceSelectionChanged(const QString& inSelection);
    void OnOutputSelectionChanged(const QString& inSelection);
    void OnOptionChanged(int inState);

private:
    void ConnectClientSignals(bool connect);
    void SetUpForKind();
    void SetUpOption();
    void FillScenes(const XSplitScenes& scenes);
    void FillSources(const XSplitSources& sources);
    void FillOutputs(const std::vector<std::string>& outputs);
    void RequestScenes();
    void RequestSources(uint32_t sceneIndex);
    void RequestOutputs();

    bool hasScenes() const;
    bool hasSources() const;

    FormXSplitUi* mUi;
    Kind mKind = Kind::Unknown;
    QPointer<KA_XSplit> mXSplit; // the edited action; null when it is no XSplit key
    // The list questions sent and not answered yet: the client answers a
    // repeated question from its cache within a second, before the real
    // answer has arrived, so a list is asked for once until it comes.
    bool mScenesAwaited = false;
    std::optional<uint32_t> mSourcesAwaited;
    bool mOutputsAwaited = false;
};
