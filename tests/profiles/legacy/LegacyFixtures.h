// Legacy profiles made for the legacy import tests (and the fuzzing seeds):
// key models built as variant maps, ".iic" files written with QDataStream,
// and hand-made byte streams that Qt's writer never produces (huge counts,
// unsupported types, deep nesting, broken or oversized images).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

namespace legacytest {

// A key model: the count under countKey and the entries numbered from 0.
QVariantMap keyModel(const QVariantList& entries, const QString& countKey = QStringLiteral("KeyCnt"),
                     const QString& pattern = QStringLiteral("keyMap_%1"));
// A folder's model, as it lies in the folder key's first action map.
QVariantMap folderModel(const QVariantList& entries);

// A key entry of the given old action kind on the key index.
QVariantMap keyEntry(const QVariant& keyIdx, const QString& type, const QVariantMap& action0 = {},
                     const QVariantMap& action1 = {});
// The look of a state (members left out when null or empty).
QVariantMap look(const QString& text, const QVariant& textAlign = {}, const QPixmap& image = {});
// A one-coloured picture.
QPixmap picture(int width, int height, const QColor& color);

// The content of an ".iic" file around a key model.
QVariantMap fileContent(const QVariantMap& keyModel);
// The bytes of an ".iic" file: the map written with QDataStream at Qt's
// default version.
QByteArray fileBytes(const QVariantMap& content);
bool writeBytes(const std::string& path, const QByteArray& bytes);

// A legacy profile with what a real one holds: a hotkey with two states and
// images, a folder with a back key, a website key and a folder inside it,
// an OBS source, a tweet, and two entries that are dropped (a key index
// outside the grid and a kind that no longer exists), each with an image.
QVariantMap sampleContent();

// The PNG file of a picture.
QByteArray pngBytes(int width, int height);

// Streams that are damaged or hostile; none may import.
struct DamagedFile
{
    std::string label;
    QByteArray bytes;
};
std::vector<DamagedFile> damagedFiles();

} // namespace legacytest
