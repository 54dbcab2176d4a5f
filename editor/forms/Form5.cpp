/*
 * Edits keys whose only setting is one number, the action index, picked from a list. The
 * constructor settles the kind of key from its UUID and class, fills the list to match and selects
 * the stored action before it connects the list. A pick then runs through onMenuIndexChanged,
 * which has setActionIndexFromMenu write the number into the key, saves the profile and refreshes
 * the display. List position and action index are the same for multimedia keys but differ for
 * brightness keys, so conversions go through the two index methods.
 */
#include "editor/forms/Form5.h"

#include "actions/KA_KeyBrightness.h"
#include "actions/KA_Multimedia.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr char kMultimediaId[] = "com.korvain.tessalypad.system.multimedia";
constexpr char kBrightnessId[] = "com.korvain.tessalypad.system.keybrightness";

} // namespace

void Form5Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form5"));
    common.setupUi(form);
    common.editorEndSpacer->changeSize(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);

    cb_action = new KTXComboBox(form);
    cb_action->setObjectName(QStringLiteral("cb_action"));
    // Equal minimum and maximum heights fix the list at 25 pixels, while its width stays free.
    cb_action->setMinimumSize(0, 25);
    cb_action->setMaximumSize(16777215, 25);
    common.horizontalLayout_2->addWidget(cb_action);

    retranslateUi();
}

// The list entries are not set here: they depend on the kind of key and are added by the
// constructor.
void Form5Ui::retranslateUi()
{
    common.retranslateUi("Form5");
    common.lb_text1->setText(QCoreApplication::translate("Form5", "Action:"));
}

Form5::Form5(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form5Ui)
{
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    // Editing starts at the state the key is in now.
    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), true);

    const std::string uuid = action->GetUUID();
    // UUID and class must both fit. Otherwise no kind is assigned here and the list gets no
    // entries.
    if (uuid == kMultimediaId && dynamic_cast<KA_Multimedia*>(action))
        mKind = kMultimedia;
    else if (uuid == kBrightnessId && dynamic_cast<KA_KeyBrightness*>(action))
        mKind = kBrightness;

    KTXComboBox* list = mUi->cb_action;
    if (mKind == kMultimedia) {
        // The position of an entry is the number stored in the key: Previous Track is 0, Stop is
        // 3, Decrease Volume is 6. Reordering or inserting entries would change what saved keys
        // do.
        list->addItems({QCoreApplication::translate("Form5", "Previous Track"),
                        QCoreApplication::translate("Form5", "Play / Pause"),
                        QCoreApplication::translate("Form5", "Next Track"),
                        QCoreApplication::translate("Form5", "Stop"), QCoreApplication::translate("Form5", "Mute"),
                        QCoreApplication::translate("Form5", "Increase Volume"),
                        QCoreApplication::translate("Form5", "Decrease Volume")});
    } else if (mKind == kBrightness) {
        // Here the stored number travels as item data, because the separator takes up position 2:
        // Maximum sits at position 3 but stands for action 2.
        list->addItem(QCoreApplication::translate("Form5", "Brighter"), 0);
        list->addItem(QCoreApplication::translate("Form5", "Darker"), 1);
        list->insertSeparator(list->count());
        list->addItem(QCoreApplication::translate("Form5", "Maximum"), 2);
        list->addItem(QCoreApplication::translate("Form5", "High"), 3);
        list->addItem(QCoreApplication::translate("Form5", "Medium"), 4);
        list->addItem(QCoreApplication::translate("Form5", "Low"), 5);
        list->addItem(QCoreApplication::translate("Form5", "Minimum"), 6);
    }
    if (const int* index = actionIndexField())
        selectMenuIndexForActionIndex(*index);

    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    // The list reports only the user's picks: filling it stored nothing.
    KTXSafeConnect::Connect(list, SIGNAL(currentIndexChanged(int)), this, SLOT(onMenuIndexChanged(int)));
}

// Frees the struct of pointers only; the list is a child of the form and is deleted with it.
Form5::~Form5()
{
    delete mUi;
    mUi = nullptr;
}

// Gives a pointer into the action itself, so reading and writing share one lookup. It is valid
// only while the action lives, so fetch it anew for each use. Null when the key is of neither
// kind.
int* Form5::actionIndexField() const
{
    if (mKind == kMultimedia) {
        if (auto* media = dynamic_cast<KA_Multimedia*>(mAction))
            return &media->actionIdx;
    } else if (mKind == kBrightness) {
        if (auto* brightness = dynamic_cast<KA_KeyBrightness*>(mAction))
            return &brightness->actionIdx;
    }
    return nullptr;
}

void Form5::selectMenuIndexForActionIndex(int actionIndex)
{
    KTXComboBox* list = mUi->cb_action;
    if (mKind == kMultimedia) {
        list->setCurrentIndex(actionIndex); // an index without an entry selects nothing
    } else if (mKind == kBrightness) {
        // Searches by item data: action 5 is found at position 6, "Low". If no entry carries the
        // number, the selection stays as it is.
        for (int position = 0; position < list->count(); ++position) {
            bool isNumber = false;
            const int data = list->itemData(position).toInt(&isNumber);
            // The separator's empty data converts to 0 with isNumber false, so it cannot be taken
            // for action 0.
            if (isNumber && data == actionIndex) {
                list->setCurrentIndex(position);
                return;
            }
        }
    }
}

// The reverse of selectMenuIndexForActionIndex: for a brightness key position 7 holds the data 6,
// and 6 is stored; for a multimedia key the position itself is stored.
void Form5::setActionIndexFromMenu(int menuIndex)
{
    int* index = actionIndexField();
    if (!index)
        return;
    if (mKind == kMultimedia) {
        *index = menuIndex;
    } else if (mKind == kBrightness) {
        // Index -1, which Qt reports for no selection, leaves the brightness action unchanged.
        if (menuIndex < 0 || menuIndex >= mUi->cb_action->count())
            return;
        // The separator carries no data and never becomes an index.
        bool isNumber = false;
        const int data = mUi->cb_action->itemData(menuIndex).toInt(&isNumber);
        if (isNumber && data >= 0)
            *index = data;
    }
}

void Form5::onMenuIndexChanged(int inMenuIndex)
{
    // The index must be in the key first, because the save, the signal and the redraw that follow
    // all work from the key. They run even if no new index was stored.
    setActionIndexFromMenu(inMenuIndex);
    saveProfile();
    emit FormUpdateContentSignal(mAction);
    // Without an icon label the thumbnail is redrawn as not selected.
    detailview::redrawThumbnail(this, mIconLabel && mIconLabel->mSelected);
}
