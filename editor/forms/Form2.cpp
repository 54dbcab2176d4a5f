/*
 * Lets the user choose the profile a rotation key leads to, by keeping a vector of UUIDs in step
 * with the entries of a drop-down list. The constructor fills both in one pass and selects the
 * entry of the stored target; onActionIndexChanged turns a picked index back into a UUID, stores
 * it and saves. "Next Profile" and a separator stand before the profiles, so list index and vector
 * index differ by 2, and both methods rely on that shift.
 */
#include "editor/forms/Form2.h"

#include "actions/KA_RotateProfiles.h"
#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStringList>
#include <QVBoxLayout>

void Form2Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form2"));
    common.setupUi(form);
    common.editorEndSpacer->changeSize(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    common.spacing->setObjectName(QStringLiteral("spacing_2"));
    // An alias, not a second label: the common caption is given a new object name here, so a
    // change through either pointer shows on the same widget. The same holds for lb_titleSpacing
    // below.
    lb_profile = common.lb_text1;
    lb_profile->setObjectName(QStringLiteral("lb_profile"));
    lb_titleSpacing = common.le_titleSpacing_3;
    lb_titleSpacing->setObjectName(QStringLiteral("lb_titleSpacing"));
    common.horizontalLayout_2->setContentsMargins(0, 0, 0, 10);

    cb_profiles = new KTXComboBox(form);
    cb_profiles->setObjectName(QStringLiteral("cb_profiles"));
    cb_profiles->setMinimumSize(0, 25);
    // 16777215 is Qt's largest widget size, so the width is unlimited, while equal minimum and
    // maximum heights fix the height at 25.
    cb_profiles->setMaximumSize(16777215, 25);
    common.horizontalLayout_2->addWidget(cb_profiles);

    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    horizontalLayout_8->addItem(new QSpacerItem(10, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    nextProfileExplanationLabel = new QLabel(form);
    nextProfileExplanationLabel->setObjectName(QStringLiteral("nextProfileExplanationLabel"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The text wraps, so its height depends on its width; this flag makes the layout ask for the
    // height that fits.
    policy.setHeightForWidth(true);
    nextProfileExplanationLabel->setSizePolicy(policy);
    nextProfileExplanationLabel->setMaximumWidth(271);
    nextProfileExplanationLabel->setWordWrap(true);
    nextProfileExplanationLabel->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColour(StyleColour::Hint)));
    horizontalLayout_8->addWidget(nextProfileExplanationLabel);
    common.verticalLayout_4->insertLayout(common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1,
                                          horizontalLayout_8);

    retranslateUi();
}

void Form2Ui::retranslateUi()
{
    common.retranslateUi("Form2");
    lb_profile->setText(QCoreApplication::translate("Form2", "Profile:"));
    nextProfileExplanationLabel->setText(
        QCoreApplication::translate("Form2", "'Next Profile' jumps to the next Profile in the profiles list."));
}

Form2::Form2(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form2Ui)
{
    mUi->setupUi(this);
    // Hidden before the early return, so a bare form does not show it; it reappears below only
    // when entry 0 is selected.
    mUi->nextProfileExplanationLabel->hide();
    KTXActionsGridViewModel* model = gridModel();
    if (!model)
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    auto* rotate = dynamic_cast<KA_RotateProfiles*>(action);
    // Empty for an action of another class as well as for "Next Profile"; both end with entry 0
    // selected.
    const std::string target = rotate ? rotate->ProfileUUID : std::string();

    // The device's other top-level profiles: not the one the key is on.
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    const KTXProfile* own = profiles->FindTopLevelProfile(model->GetDisplayedProfileUUID());
    QStringList names;
    int selected = 0;
    for (const std::string& uuid : profiles->GetSortedProfileUUIDsForDevice(model->GetDeviceId())) {
        const KTXProfile* candidate = profiles->FindProfile(uuid);
        if (!candidate || candidate == own)
            continue;
        // The size is read before the push, so it is the index this UUID is about to get. For the
        // third offered profile it is 2 and the list entry is 4.
        if (!target.empty() && uuid == target)
            selected = static_cast<int>(mProfileUUIDs.size()) + 2;
        // UUID and name are added together, after the skips above; adding one without the other
        // would shift every later pick to a wrong profile.
        mProfileUUIDs.push_back(uuid);
        names << QString::fromStdString(candidate->Name);
    }

    KTXComboBox* list = mUi->cb_profiles;
    list->addItem(QCoreApplication::translate("Form2", "Next Profile"), QVariant());
    if (!names.isEmpty()) {
        list->insertSeparator(1);
        list->addItems(names);
    }
    // Comes before the connection below, so a stored target that is not offered shows as entry 0
    // without being overwritten.
    list->setCurrentIndex(selected);
    if (selected == 0)
        mUi->nextProfileExplanationLabel->show();

    // The list reports only the user's picks: filling it stored nothing.
    KTXSafeConnect::Connect(list, SIGNAL(currentIndexChanged(int)), this, SLOT(onActionIndexChanged(int)));
    applyWidgetStyle(mUi->lb_profile, kStyleFieldLabel, QString());
}

Form2::~Form2()
{
    // Frees the struct of pointers; widgets created with the form as parent are deleted by Qt with
    // the form.
    delete mUi;
    mUi = nullptr;
}

void Form2::onActionIndexChanged(int idx)
{
    auto* rotate = dynamic_cast<KA_RotateProfiles*>(mAction);
    if (!rotate)
        return;
    std::string target;
    // Entry 4 gives UUID 2. Entry 0, the separator's 1 and the -1 of a list without selection all
    // fall to the other branch and store an empty target.
    if (idx >= 2 && idx - 2 < static_cast<int>(mProfileUUIDs.size())) {
        target = mProfileUUIDs[static_cast<size_t>(idx - 2)];
        mUi->nextProfileExplanationLabel->hide();
    } else {
        mUi->nextProfileExplanationLabel->show();
    }
    rotate->ProfileUUID = target;
    saveProfile();
}
