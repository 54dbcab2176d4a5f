// The folder, back and unknown form, and the buttons that close their own
// form: refresh, delete (after its question) and open folder, clicked for
// real (the suite runs with the address sanitizer). Pictures of the forms go
// to the gallery folder for review.
#include "FormsTestSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/forms/Form.h"
#include "editor/forms/Form6.h"
#include "support/ModalAnswer.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace formstest;

namespace {

std::string folderKey(const std::string& sub, const std::string& title = "folder")
{
    return actionstest::key(kOpenChild, title, R"({"ProfileUUID":")" + sub + R"("})");
}

class FolderFormTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        // (0,0) a folder of three keys, (1,0) an empty folder, (2,0) a key
        // whose plugin is gone with its stored name, (3,0) one without any
        // name, (4,0) a probe (a catalogue action without a form of its own),
        // (0,1) an OBS scene key.
        const std::string back = actionstest::key(kBack, "", "null");
        const std::string probe = actionstest::key(actionstest::kProbe, "p");
        showPage(std::string("{") + R"("0,0":)" + folderKey("S1") + R"(,"1,0":)" + folderKey("S2", "empty") +
                     R"(,"2,0":{"Name":"Old Plugin Key","Settings":{},"State":0,"States":[{"Title":"old"}],)" +
                     R"("UUID":"com.korvain.tessalypad.gone.plugin"})" + R"(,"3,0":)" +
                     actionstest::key("com.korvain.tessalypad.gone.other", "nameless") + R"(,"4,0":)" + probe +
                     R"(,"0,1":)" + actionstest::key("com.korvain.tessalypad.obs.scene", "scene") + "}",
                 {{"S1", std::string("{") + R"("0,0":)" + back + R"(,"1,0":)" + probe + R"(,"2,0":)" + probe +
                             R"(,"0,2":)" + probe + "}"},
                  {"S2", std::string("{") + R"("0,0":)" + back + "}"}});
    }

    Form* form(int column, int row) { return qobject_cast<Form*>(open(column, row)); }

    static void keep(QWidget* widget, const QString& name) { saveToGallery(widget->grab().toImage(), name); }
};

TEST_F(FolderFormTest, FolderFormsCountTheirKeysWithoutTheBackKey)
{
    const struct
    {
        int column;
        const char* count;
    } cases[] = {{0, "3 items"}, {1, "0 items"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Form* f = form(c.column, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->mHeaderLabel->text(), QStringLiteral("Folder"));
        EXPECT_EQ(f->ui().lb_content->text(), QString::fromLatin1(c.count));
        EXPECT_EQ(f->ui().common.lb_text1->text(), QStringLiteral("Content:"));
        EXPECT_FALSE(f->ui().tb_OpenFolder->isHidden());
        EXPECT_TRUE(f->ui().tb_OpenFolder->styleSheet().contains(QStringLiteral(":/images/arrow_link_white")));
        EXPECT_FALSE(f->mDeleteButton->isHidden());
        EXPECT_TRUE(f->mStateButton0->isHidden()); // no states on this form
    }
    keep(openForm(), QStringLiteral("form_folder.png"));
}

TEST_F(FolderFormTest, BackUnknownAndFormlessKeysShowTheirHeaderAndNoContentRow)
{
    const struct
    {
        int column;
        int row;
        const char* header;
        bool deletable;
        const char* gallery;
    } cases[] = {
        {2, 0, "Old Plugin Key", true, "form_unknown_named.png"},
        {3, 0, "Unknown", true, "form_unknown.png"},
        {4, 0, "", true, "form_plain.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Form* f = form(c.column, c.row);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->mHeaderLabel->text(), QString::fromLatin1(c.header));
        EXPECT_EQ(f->mDeleteButton->isHidden(), !c.deletable);
        EXPECT_TRUE(f->ui().common.lb_text1->isHidden());
        EXPECT_TRUE(f->ui().lb_content->isHidden());
        EXPECT_TRUE(f->ui().tb_OpenFolder->isHidden());
        EXPECT_EQ(f->mRefreshButton, nullptr);
        keep(f, QString::fromLatin1(c.gallery));
    }

    // The back key of a folder page: "Back", no delete button; the title
    // stays editable.
    model->SetDisplayedProfile("S1", false);
    Form* back = form(0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mHeaderLabel->text(), QStringLiteral("Back"));
    EXPECT_TRUE(back->mDeleteButton->isHidden());
    EXPECT_TRUE(back->ui().tb_OpenFolder->isHidden());
    back->mTitleEdit->setPlainText(QStringLiteral("up"));
    EXPECT_EQ(back->mAction->GetTitle(), "up");
    keep(back, QStringLiteral("form_back.png"));
}

TEST_F(FolderFormTest, GalleryOfTheIconAndTheStateDots)
{
    Form* f = form(0, 0);
    keep(f->mIconLabel, QStringLiteral("icon_not_selected.png"));
    QTest::mouseClick(f->mIconLabel, Qt::LeftButton);
    keep(f->mIconLabel, QStringLiteral("icon_selected.png"));
    keep(f, QStringLiteral("form_folder_icon_selected.png"));
    // The icon's frame is blue only while selected.
    const QImage selected = f->mIconLabel->pixmap(Qt::ReturnByValue).toImage();
    QTest::mouseClick(f, Qt::LeftButton, Qt::NoModifier, QPoint(400, 230));
    const QImage plain = f->mIconLabel->pixmap(Qt::ReturnByValue).toImage();
    const int edge = selected.width() / 76; // pixels per logical pixel
    const QColor blue(selected.pixel(38 * edge, 2 * edge));
    const QColor grey(plain.pixel(38 * edge, 2 * edge));
    EXPECT_GT(blue.blue() - blue.red(), grey.blue() - grey.red() + 40);
    keep(open(0, 1), QStringLiteral("form_obs_scene_states.png"));
}

TEST_F(FolderFormTest, TheOpenFolderButtonShowsTheFoldersPageAndClosesTheForm)
{
    Form* f = form(0, 0);
    ASSERT_NE(f, nullptr);
    QPointer<Form> guard(f);
    const int images = pad->imageCount();
    QTest::mouseClick(f->ui().tb_OpenFolder, Qt::LeftButton);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "S1");
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > images && idle(); }));
    // The key grid redrew the page and closed the form of the key that left.
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(openForm(), nullptr);
}

TEST_F(FolderFormTest, TheRefreshButtonReplacesItsOwnForm)
{
    auto* scene = qobject_cast<Form6*>(open(0, 1));
    ASSERT_NE(scene, nullptr);
    // The streaming forms give the refresh button no job yet; the shared
    // refresh is what they bind it to.
    scene->mRefreshButton = scene->ui().pb_refresh;
    QObject::connect(scene->ui().pb_refresh, SIGNAL(clicked()), scene, SLOT(onClickRefreshButton()));
    QPointer<PropertyInspectorBase> old(scene);
    QTest::mouseClick(scene->ui().pb_refresh, Qt::LeftButton);
    EXPECT_TRUE(old.isNull());
    PropertyInspectorBase* fresh = openForm();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->mAction, actionAt(0, 1));
    EXPECT_STREQ(fresh->metaObject()->className(), "Form6");
}

TEST_F(FolderFormTest, TheDeleteButtonAsksAndDeletesTheKeyWithItsForm)
{
    // Declined: the key and the form stay.
    Form* f = form(4, 0);
    QPointer<Form> guard(f);
    {
        ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Escape));
        QTest::mouseClick(f->mDeleteButton, Qt::LeftButton);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_FALSE(guard.isNull());
    EXPECT_NE(actionAt(4, 0), nullptr);

    // Confirmed: the key goes, and its form with it.
    {
        ModalAnswer answer([](QWidget* box) {
            auto* question = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(question, nullptr);
            question->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(f->mDeleteButton, Qt::LeftButton);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(actionAt(4, 0), nullptr);
    EXPECT_TRUE(savedKey(4, 0).is_null());
    EXPECT_EQ(openForm(), nullptr);
}

} // namespace
