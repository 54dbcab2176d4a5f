// One pass through the real main window: a key selected on its key grid
// opens its form in the window's detail view, a title typed there reaches
// the page and the keypad, and the open-folder, delete and refresh paths
// that close their own form run on the window's real delete of a form.
#include "FormsTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/MainWindow.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/forms/Form.h"
#include "support/ModalAnswer.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace formstest;

namespace {

class MainWindowFormTest : public FormsTest
{
protected:
    void TearDown() override
    {
        delete real;
        real = nullptr;
        FormsTest::TearDown();
    }

    // Selects the key on the window's grid and opens its form, as a click
    // on the key does.
    PropertyInspectorBase* select(int column, int row)
    {
        KeyItemGridView* grid = real->KeyGridView();
        grid->selectKey(column + row * 5);
        createPropertyInspector(grid, model->GetDisplayedProfile(), {column, row}, actionAt(column, row));
        return grid->detailViewForm();
    }

    MainWindow* real = nullptr;
};

TEST_F(MainWindowFormTest, FormsOpenTypeAndCloseThemselvesInTheRealWindow)
{
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(kOpenChild, "folder", R"({"ProfileUUID":"S1"})") +
                 R"(,"1,0":)" + actionstest::key(actionstest::kProbe, "probe") + "}",
             {{"S1", std::string("{") + R"("0,0":)" + actionstest::key(kBack, "", "null") + "}"}});
    window.reset(); // the stand-in goes; the real window registers itself
    real = mainWindowInstance(nullptr);
    ASSERT_NE(real, nullptr);
    // The window loaded the program's profile store: the test's page store
    // comes back, with its page shown.
    store->load();
    model->SetDisplayedProfile("A", true);
    real->show();
    QWidget* detail = real->findChild<QWidget*>(QStringLiteral("op_wig_detailView"));
    ASSERT_NE(detail, nullptr);

    // The probe's form in the detail view; typing reaches page and keypad.
    PropertyInspectorBase* form = select(1, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->parentWidget(), detail);
    EXPECT_TRUE(form->isVisible());
    form->mTitleEdit->setFocus();
    form->mTitleEdit->moveCursor(QTextCursor::End);
    const int images = pad->imageCount();
    QTest::keyClicks(form->mTitleEdit, QStringLiteral("!!"));
    EXPECT_EQ(savedKey(1, 0)["States"][0]["Title"], "probe!!");
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > images && idle(); }));
    saveToGallery(real->grab().toImage(), QStringLiteral("main_window_with_form.png"));

    // Its delete button goes to the window's delete of the key, which asks
    // first; cancelled, the key stays.
    QPointer<PropertyInspectorBase> guard(form);
    {
        ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Escape));
        QTest::mouseClick(form->mDeleteButton, Qt::LeftButton);
        EXPECT_TRUE(answer.answered());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(model->GetActionAtPosition({1, 0}), nullptr);

    // The refresh path replaces the open form by a fresh one.
    form = select(1, 0);
    guard = form;
    detailview::onClickRefreshButton(form);
    EXPECT_TRUE(guard.isNull());
    ASSERT_NE(real->KeyGridView()->detailViewForm(), nullptr);
    EXPECT_EQ(real->KeyGridView()->detailViewForm()->parentWidget(), detail);

    // The folder's open button shows the folder's page; its form goes.
    auto* folder = qobject_cast<Form*>(select(0, 0));
    ASSERT_NE(folder, nullptr);
    guard = folder;
    QTest::mouseClick(folder->ui().tb_OpenFolder, Qt::LeftButton);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "S1");
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(real->KeyGridView()->detailViewForm(), nullptr);
}

} // namespace
