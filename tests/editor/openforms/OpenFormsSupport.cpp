/*
 * Builds the surroundings the form tests need and works out what the forms should show. A marker
 * key written into a page's manifest.json shows later whether the page was saved, since a save
 * drops it. Desktop makes scripts, .desktop entries and icons under one temporary root, which the
 * environment variable set in its constructor points to. The display helpers compute the expected
 * field text from the field's own font and width, and answerDialog plays the user's choice in a
 * file dialog.
 */
#include "OpenFormsSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <nlohmann/json.hpp>

namespace openformstest {

namespace {

constexpr char kMarker[] = "UnsavedMarker";

std::string manifestPath(const std::string& pageFolder)
{
    return pageFolder + "/manifest.json";
}

} // namespace

void markManifest(const std::string& pageFolder)
{
    nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath(pageFolder)));
    manifest[kMarker] = true;
    writeFile(manifestPath(pageFolder), manifest.dump());
}

bool manifestMarked(const std::string& pageFolder)
{
    // Parsing without exceptions turns broken JSON into a discarded value, which is no object, so
    // the answer is then false.
    const nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath(pageFolder)), nullptr, false);
    return manifest.is_object() && manifest.contains(kMarker);
}

Desktop::Desktop()
{
    QDir().mkpath(mRoot.filePath(QStringLiteral("data/applications")));
    mDataDirs =
        std::make_unique<ScopedEnv>("XDG_DATA_DIRS", mRoot.filePath(QStringLiteral("data")).toUtf8().constData());
}

// Members go in reverse order, so the scoped variable ends before the folder it names is removed.
Desktop::~Desktop() = default;

QString Desktop::script(const QString& name, bool executable)
{
    const QString path = mRoot.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path.toStdString(), "#!/bin/sh\nexit 0\n");
    // Permissions are set outright, not added to, so a script made with executable false surely
    // lacks the execute bit.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    QFile::setPermissions(path, permissions);
    return path;
}

void Desktop::entry(const QString& id, const QString& program, const QString& name, const QColor& icon)
{
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nExec=\"") +
                   program + QStringLiteral("\"\n");
    if (icon.isValid()) {
        const QString iconPath = mRoot.filePath(QStringLiteral("icons/") + id + QStringLiteral(".png"));
        QDir().mkpath(QFileInfo(iconPath).absolutePath());
        QImage image(128, 128, QImage::Format_ARGB32);
        image.fill(icon);
        image.save(iconPath, "PNG");
        text += QStringLiteral("Icon=") + iconPath + QLatin1Char('\n');
    }
    writeFile(mRoot.filePath(QStringLiteral("data/applications/") + id + QStringLiteral(".desktop")).toStdString(),
              text.toStdString());
}

bool fitsField(const QString& shown, const QTextEdit* field)
{
    // The margin counts once, and the comparison is strict: text exactly as wide as the field does
    // not fit.
    const int margin = static_cast<int>(field->document()->documentMargin());
    return margin + field->fontMetrics().horizontalAdvance(shown) < field->width();
}

QString expectedDisplay(const QString& path, const QTextEdit* field)
{
    QString shown = path;
    if (shown.contains(QLatin1Char(' ')) && !shown.startsWith(QLatin1Char('"')))
        shown = QLatin1Char('"') + shown + QLatin1Char('"');
    // For /a b/c.wav the quoted text has its closing quote at index 11, so mid(1, 10) gives the
    // ten characters of the path back for QFileInfo.
    QString unquoted = shown;
    if (unquoted.startsWith(QLatin1Char('"')))
        unquoted = unquoted.mid(1, unquoted.indexOf(QLatin1Char('"'), 1) - 1);
    if (unquoted.isEmpty())
        return QString();
    return fitsField(shown, field) ? shown : QFileInfo(unquoted).fileName();
}

void answerDialog(QFileDialog* dialog, const QString& file)
{
    emit dialog->fileSelected(file);
    dialog->close();
    // Flushed here so that the dialog is gone on return; the caller must not use the pointer
    // afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // it deletes itself
}

} // namespace openformstest
