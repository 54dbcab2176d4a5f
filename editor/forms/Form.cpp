/*
 * Builds a form with one extra content row and fits that row to the edited action. FormUi creates
 * the widgets with neutral texts; the constructor then chooses the header by the action's UUID and
 * either fills the row for a folder or hides it. The open button leads back into the action by
 * running its key press, after which the form may no longer exist.
 */
#include "editor/forms/Form.h"

#include "actions/KA_SwitchProfile.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/ResourceImages.h"
#include "gui/WidgetStyles.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// The quotes keep a path with spaces or parentheses in one piece inside url(...) of a style sheet.
QString pictureUrl(const char* name)
{
    return QLatin1Char('"') + QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen)) +
           QLatin1Char('"');
}

} // namespace

void FormUi::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("Form"));
    form->resize(518, 242);
    // Must come first: the widgets below are added to common.horizontalLayout_2, which this call
    // creates. They stand in the row in the order they are added.
    common.setupUi(form);

    lb_content = new QLabel(form);
    lb_content->setObjectName(QStringLiteral("lb_content"));
    lb_content->setMinimumSize(36, 36);
    lb_content->setMaximumSize(16777215, 36);
    lb_content->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(14);
    lb_content->setFont(font);
    lb_content->setToolTip(QString());
    lb_content->setStyleSheet(lightLabelSheet());
    common.horizontalLayout_2->addWidget(lb_content);

    le_titleSpacing_between_label_and_button = new QLabel(form);
    le_titleSpacing_between_label_and_button->setObjectName(QStringLiteral("le_titleSpacing_between_label_and_button"));
    le_titleSpacing_between_label_and_button->setFixedSize(6, 36);
    common.horizontalLayout_2->addWidget(le_titleSpacing_between_label_and_button);

    tb_OpenFolder = new QPushButton(form);
    tb_OpenFolder->setObjectName(QStringLiteral("tb_OpenFolder"));
    tb_OpenFolder->setFixedSize(20, 20);
    tb_OpenFolder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Draws nothing yet. The constructor replaces this sheet with the arrow pictures for a folder
    // and hides the button for other actions.
    tb_OpenFolder->setStyleSheet(
        QStringLiteral(
            "QPushButton {\ncolor: transparent;\nborder: 0px solid %1;\nborder-top-left-radius: "
            "4px;\nborder-bottom-left-radius: 4px;\nbackground-color: transparent;\n }\n\nQPushButton:pressed "
            "{\ncolor: transparent;\nbackground-color: transparent;\n }\n")
            .arg(sheetColour(StyleColour::FieldBorder)));
    common.horizontalLayout_2->addWidget(tb_OpenFolder);

    // The expanding filler takes the spare width, so the count and the button stay together on the
    // left.
    le_titleSpacing_edit_end = new QLabel(form);
    le_titleSpacing_edit_end->setObjectName(QStringLiteral("le_titleSpacing_edit_end"));
    le_titleSpacing_edit_end->setMinimumSize(52, 36);
    le_titleSpacing_edit_end->setMaximumSize(2000, 36);
    le_titleSpacing_edit_end->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    common.horizontalLayout_2->addWidget(le_titleSpacing_edit_end);

    retranslateUi();
}

// Puts the count back to "0 items", so a call on a finished form must be followed by setting the
// real count again.
void FormUi::retranslateUi()
{
    common.retranslateUi("Form");
    common.lb_text1->setText(QCoreApplication::translate("Form", "Content:"));
    lb_content->setText(QCoreApplication::translate("Form", "0 items"));
    le_titleSpacing_between_label_and_button->setText(QString());
    tb_OpenFolder->setText(QString());
    le_titleSpacing_edit_end->setText(QString());
}

Form::Form(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormUi)
{
    // Runs before the early return, so ui() and the destructor find a complete widget set even on
    // a bare form.
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, false);

    const std::string uuid = action->GetUUID();
    // Stays empty for an action that has none of the three ids tested below.
    QString header;
    const bool folder = uuid == kOpenChildActionUUID;
    if (folder) {
        header = QCoreApplication::translate("Form", "Folder");
    } else if (uuid == kBackToParentActionUUID) {
        header = QCoreApplication::translate("Form", "Back");
        mUi->common.pb_delete->hide(); // the back key of a folder page stays
    } else if (uuid == kUnknownActionUUID) {
        // An unknown action shows the name it carries; only an empty name falls back to the
        // translated "Unknown".
        header = QString::fromStdString(action->GetName());
        if (header.isEmpty())
            header = QCoreApplication::translate("QObject", "Unknown");
    }

    detailview::setupCommonUi(this, header, false);

    if (folder) {
        // The UUID alone does not prove the class: when the cast fails the form shows "0 items"
        // instead of using a null pointer. A folder with 3 keys reads "3 items".
        auto* switcher = dynamic_cast<KA_SwitchProfile*>(action);
        const unsigned count = switcher ? switcher->CountActionsInFolder() : 0;
        mUi->lb_content->setText(QCoreApplication::translate("Form", "%1 items").arg(count));
        applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
        applyWidgetStyle(mUi->lb_content, kStyleSmallLabel, QString());
        mUi->tb_OpenFolder->setStyleSheet(
            QStringLiteral("QPushButton {") + QStringLiteral("width: 20px;") + QStringLiteral(" image: url(") +
            pictureUrl("arrow_link_white") + QStringLiteral(");") + QStringLiteral(" border: 0px;") +
            QStringLiteral(" } ") + QStringLiteral("QPushButton:pressed {") + QStringLiteral(" image: url(") +
            pictureUrl("arrow_link_white_pressed") + QStringLiteral(");") + QStringLiteral(" }"));
        // Connected for folders only, so no click on another kind of key reaches the slot.
        KTXSafeConnect::Connect(mUi->tb_OpenFolder, SIGNAL(clicked()), this, SLOT(onOpenFolderClicked()));
    } else {
        mUi->common.lb_text1->hide();
        mUi->lb_content->hide();
        mUi->tb_OpenFolder->hide();
    }
}

Form::~Form()
{
    // Frees only the struct of pointers; the widgets made in setupUi are children of the form and
    // are deleted by QWidget afterwards.
    delete mUi;
    mUi = nullptr;
}

void Form::onOpenFolderClicked()
{
    // The press switches the keypad's page, which deletes the action and,
    // through the key grid, this form: nothing of it is touched afterwards.
    if (KTXAction* action = mAction)
        action->ProcessKeyDown();
}
