// Helpers of the property form tests: a simulated 15-key keypad shown by its
// grid model (the model manager's, as in the program), a page written into a
// private store, the real key grid view in a main window stand-in that shows
// the forms and asks before it deletes a key, and readers of what the forms
// saved.
#pragma once

#include "ActionsTestSupport.h"
#include "BuildPaths.h"

#include "editor/PropertyInspectorBase.h"
#include "gui/MainWindowInterface.h"

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class KeyItemGridView;
class KTXAction;
class KTXActionsGridViewModel;
class QVBoxLayout;

namespace formstest {

inline constexpr char kSerial[] = "TPK000000032";
inline constexpr char kDevice[] = "@(1)[4617/1/TPK000000032]";
inline constexpr char kOpenChild[] = "com.korvain.tessalypad.profile.openchild";
inline constexpr char kBack[] = "com.korvain.tessalypad.profile.backtoparent";
inline constexpr char kUnknown[] = "com.korvain.tessalypad.unknown";

// The main window as the forms see it: the real key grid view, a container
// that shows the open form, the category "Tests" for every action, and the
// delete of a key after a question (answered by the test), which closes the
// form the way the key grid does.
class WindowDouble : public QWidget, public MainWindowInterface
{
    Q_OBJECT

public:
    WindowDouble();
    ~WindowDouble() override;

    void UpdateProfileMenus() override {}
    void PrepareDetailViewForm(QWidget* form) override;
    void deleteDetailViewForm(QWidget* form) override;
    void updateDetailViewExplanationText(int selected) override { explained << selected; }
    QString categoryNameForAction(const std::string&) const override { return category; }

    KeyItemGridView* view = nullptr;
    QWidget* detail = nullptr;
    QStringList calls;
    QList<int> explained;
    bool answerYes = true;
    // The catalogue category of every action ("" for one the list does not show).
    QString category = QStringLiteral("Tests");

public slots:
    void onDeleteKeyItem(KTXAction* action);
};

class FormsTest : public actionstest::KeypadsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes page "A" (and its sub-pages) and shows it; waits until every
    // key is on the keypad.
    void showPage(const std::string& actions, const std::vector<std::pair<std::string, std::string>>& subPages = {});
    // Opens the form of the key through the factory; the open form.
    PropertyInspectorBase* open(int column, int row);
    PropertyInspectorBase* openForm() const;
    KTXAction* actionAt(int column, int row) const;
    KTXProfile* page() const;

    // The key's record in the saved manifest of page "A"; null when absent.
    nlohmann::json savedKey(int column, int row) const;
    // The file of the key's custom image of the state; "" when none.
    std::string customImage(int column, int row, int state) const;
    // Waits until the keypad shows no queued image and settles.
    bool idle() const { return KeypadsTest::idle(kDevice); }

    std::unique_ptr<actionstest::Store> store;
    std::unique_ptr<WindowDouble> window;
    KTXActionsGridViewModel* model = nullptr;
    simkeypad::SimKeypad* pad = nullptr;
};

// A picture file of one colour.
void writeImage(const QString& path, const QColor& colour, int side = 64, const char* format = "PNG");

#ifdef TP_GALLERY_DIR
// Saves a picture into the gallery folder of the build for review (each
// form suite has a folder of its own; the shared support files have none).
inline void saveToGallery(const QImage& image, const QString& name)
{
    const QString folder = QStringLiteral(TP_GALLERY_DIR);
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name), "PNG");
}
#endif

} // namespace formstest
