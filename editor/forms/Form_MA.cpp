/*
 * Builds the form that imports another profile's keys into a multi-action routine. The constructor
 * fills the drop-down list and, in the same order, a vector of profile UUIDs. A pick shows or
 * hides the Import button, and a click turns the list index into a UUID, hands it to the action
 * and saves. List and vector must stay aligned, with two fixed entries ahead of the profiles in
 * the list.
 */
#include "editor/forms/Form_MA.h"

#include "actions/KA_MultiActions.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

void Form_MAUi::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form_MA"));
    // Creates the caption, spacer and content row that the lines below rename and extend, so it
    // has to run first.
    common.setupUi(form);
    common.spacing->setObjectName(QStringLiteral("spacing_2"));
    lb_profile = common.lb_text1;
    lb_profile->setObjectName(QStringLiteral("lb_profile"));
    QFont captionFont(QStringLiteral("Arial"));
    captionFont.setPointSize(14);
    lb_profile->setFont(captionFont);
    lb_titleSpacing = common.le_titleSpacing_3;
    lb_titleSpacing->setObjectName(QStringLiteral("lb_titleSpacing"));
    common.horizontalLayout_2->setContentsMargins(0, 0, 0, 10);

    cb_profiles = new KTXComboBox(form);
    cb_profiles->setObjectName(QStringLiteral("cb_profiles"));
    cb_profiles->setMinimumSize(0, 25);
    cb_profiles->setMaximumSize(16777215, 25);
    common.horizontalLayout_2->addWidget(cb_profiles);

    lb_buttonSpacing = new QLabel(form);
    lb_buttonSpacing->setObjectName(QStringLiteral("lb_buttonSpacing"));
    lb_buttonSpacing->setFixedSize(10, 36);
    common.horizontalLayout_2->addWidget(lb_buttonSpacing);

    pb_import = new QPushButton(form);
    pb_import->setObjectName(QStringLiteral("pb_import"));
    pb_import->setFixedSize(80, 25);
    common.horizontalLayout_2->addWidget(pb_import);

    // Needs the labels and the button made above, as it writes their texts.
    retranslateUi();
}

void Form_MAUi::retranslateUi()
{
    common.retranslateUi("Form_MA");
    lb_profile->setText(QCoreApplication::translate("Form_MA", "Profile:"));
    lb_buttonSpacing->setText(QString());
    pb_import->setText(QCoreApplication::translate("Form_MA", "Import"));
}

Form_MA::Form_MA(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form_MAUi)
{
    mUi->setupUi(this);
    // Leaves before the slots are connected, so neither of them runs on a bare form.
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    // Every top-level profile of every device (sub-profiles are not offered).
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    QStringList names;
    for (const std::string& uuid : profiles->GetSortedProfileUUIDsForDevice(std::string())) {
        const KTXProfile* candidate = profiles->FindProfile(uuid);
        // A UUID without a profile is left out of both lists; skipping it in one alone would shift
        // each later entry to the wrong profile.
        if (!candidate)
            continue;
        mProfileUUIDs.push_back(uuid);
        names << QString::fromStdString(candidate->Name);
    }
    KTXComboBox* list = mUi->cb_profiles;
    // Without profiles the box stays empty, and setCurrentIndex(0) below has no entry to select.
    if (!names.isEmpty()) {
        list->addItem(QCoreApplication::translate("Form_MA", "Select Profile..."), QVariant());
        // The separator counts as an entry of its own at index 1, so the first profile stands at
        // index 2.
        list->insertSeparator(1);
        list->addItems(names);
    }
    list->setCurrentIndex(0);

    // Connected after the filling, which therefore does not reach the slot; that is why the button
    // and its spacing are hidden by hand below.
    KTXSafeConnect::Connect(list, SIGNAL(currentIndexChanged(int)), this, SLOT(onActionIndexChanged(int)));
    mUi->pb_import->hide();
    mUi->lb_buttonSpacing->hide();
    KTXSafeConnect::Connect(mUi->pb_import, SIGNAL(clicked(bool)), this, SLOT(onImportClicked(bool)));

    applyWidgetStyle(mUi->lb_profile, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->pb_import, kStyleOutlineButton, QString());
}

Form_MA::~Form_MA()
{
    delete mUi;
    mUi = nullptr;
}

void Form_MA::onActionIndexChanged(int idx)
{
    // Index 0 is the prompt, 1 the separator, and -1 means no selection; none of them can be
    // imported.
    const bool profileChosen = idx >= 2;
    mUi->pb_import->setVisible(profileChosen);
    mUi->lb_buttonSpacing->setVisible(profileChosen);
}

void Form_MA::onImportClicked(bool clicked)
{
    Q_UNUSED(clicked);
    // Index 4 gives 2, the third UUID. The prompt gives -2 and an empty selection -3, which the
    // range test turns away.
    const int i = mUi->cb_profiles->currentIndex() - 2;
    if (i < 0 || i >= static_cast<int>(mProfileUUIDs.size()))
        return;
    // For an action of another class the cast gives null, and the click neither imports nor saves.
    auto* routine = dynamic_cast<KA_MultiActions*>(mAction);
    if (!routine)
        return;
    routine->ImportRoutineFromProfile(mProfileUUIDs[static_cast<size_t>(i)]);
    saveProfile();
}
