// Helpers of the open and sound board form tests: a marker in the saved
// page that only a save removes, desktop entries with their icons for
// programs the test makes, the path field's display form computed from its
// font, and the file dialog a form opens.
#pragma once

#include "FormsTestSupport.h"

#include "support/TestSupport.h"

#include <QColor>
#include <QFileDialog>
#include <QString>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>
#include <string>

namespace openformstest {

// Adds a top-level field to the saved manifest of the page folder; a save
// writes the page from memory and drops it.
void markManifest(const std::string& pageFolder);
bool manifestMarked(const std::string& pageFolder);

// Programs (small scripts), their desktop entries and icons in a private
// folder that is the only $XDG_DATA_DIRS while it exists.
class Desktop
{
public:
    Desktop();
    ~Desktop();

    QString root() const { return mRoot.path(); }
    // A shell script at root/<name>, with or without the execute bit.
    QString script(const QString& name, bool executable = true);
    // An application entry whose Exec is the program (quoted) with that
    // Name and, when the colour is valid, an Icon file of that colour.
    void entry(const QString& id, const QString& program, const QString& name, const QColor& icon = QColor());

private:
    QTemporaryDir mRoot;
    std::unique_ptr<ScopedEnv> mDataDirs;
};

// What showPathInField shows in the field for the path: quoted with a
// blank, whole when it fits the field's width by its font, else the file
// name alone.
QString expectedDisplay(const QString& path, const QTextEdit* field);
bool fitsField(const QString& shown, const QTextEdit* field);

// The form's file dialog, answered with a file and then closed as a real
// dialog closes after a choice.
void answerDialog(QFileDialog* dialog, const QString& file);

} // namespace openformstest
