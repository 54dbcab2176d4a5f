// Helpers of the key grid and catalogue list tests: the review gallery in the
// build folder, a property form for the tests, and a main window that records
// what the key grid asks of it.
#pragma once

#include "BuildPaths.h"
#include "editor/PropertyInspectorBase.h"
#include "gui/MainWindowInterface.h"

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <string>

// Saves a picture into the gallery folder of the build ("editor_grid_gallery"
// beside the test executable's folder) for review.
inline void saveToGallery(const QImage& image, const char* name)
{
    const QString folder = QStringLiteral(TP_GALLERY_DIR);
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(QString::fromLatin1(name)), "PNG");
}

// A property form that answers the key grid's questions as the test sets
// them and records what the grid asks of it.
class TestForm : public PropertyInspectorBase
{
    Q_OBJECT

public:
    TestForm(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, const char* actionUUID = "")
        : PropertyInspectorBase(profile, position, action)
    {
        setProperty("actionUUID", QString::fromLatin1(actionUUID));
    }

    void emitFormUpdateContent(const KTXAction* item) override { emit FormUpdateContentSignal(item); }
    int accountType() override { return accountKind; }
    void selectAccount(QString name) override { selectedAccounts << name; }
    bool isObservingKeystrokes() override { return observing; }

    int accountKind = 0;
    bool observing = false;
    int closeEvents = 0;
    QStringList selectedAccounts;

signals:
    void FormUpdateContentSignal(const KTXAction* item);

public slots:
    void onGotCloseEvent() { ++closeEvents; }
};

// The same without the close slot of a hotkey form.
class TestFormWithoutCloseSlot : public PropertyInspectorBase
{
    Q_OBJECT

public:
    using PropertyInspectorBase::PropertyInspectorBase;
    void emitFormUpdateContent(const KTXAction*) override {}
    bool isObservingKeystrokes() override { return true; }
};

// A main window that shows nothing and records the detail-view calls; a
// form it is asked to delete is deleted.
class RecordingMainWindow : public MainWindowInterface
{
public:
    RecordingMainWindow() { RegisterMainWindowInterface(this); }
    ~RecordingMainWindow() override { RegisterMainWindowInterface(nullptr); }

    void UpdateProfileMenus() override {}
    void PrepareDetailViewForm(QWidget* form) override
    {
        calls << QStringLiteral("prepare");
        Q_UNUSED(form);
    }
    void deleteDetailViewForm(QWidget* form) override
    {
        calls << QStringLiteral("delete");
        delete form;
    }
    void updateDetailViewExplanationText(int selected) override { calls << QStringLiteral("explain %1").arg(selected); }

    QStringList calls;
};
