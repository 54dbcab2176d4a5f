// Helpers of the catalogue tests: a private plugins folder to fill with
// plugin folders, a capture of the log lines, and a stand-in for the loaded
// user-interface translation (which names the language code).
#pragma once

#include "support/TestSupport.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace catalogtest {

// The shared log capture, with the checks these tests make.
class LogCapture : public ::LogCapture
{
public:
    // True when a line ends with the message (the log puts time, tag and
    // function name before it).
    bool has(const std::string& message) const
    {
        for (const std::string& line : lines())
            if (line.size() >= message.size() + 1 &&
                line.compare(line.size() - message.size() - 1, message.size(), message) == 0)
                return true;
        return false;
    }

    // True when some line contains the text.
    bool mentions(const std::string& text) const { return contains(text); }

    std::string all() const
    {
        std::string text;
        for (const std::string& line : lines())
            text += line;
        return text;
    }
};

using ::writeFile;

// A plugins folder in a private temporary folder.
class PluginsFolder
{
public:
    PluginsFolder() : mRoot(mDir.path().toStdString() + "/Plugins") { OrvFile_MakeDirectory(mRoot, true); }

    const std::string& root() const { return mRoot; }

    // A plugin folder named name holding manifest as "manifest.json"; its path.
    std::string add(const std::string& name, const std::string& manifest) const
    {
        const std::string folder = mRoot + "/" + name;
        EXPECT_TRUE(OrvFile_MakeDirectory(folder + "/Images", true)) << folder;
        writeFile(folder + "/manifest.json", manifest);
        return folder;
    }

    // Image files of both resolutions in a plugin folder's "Images".
    static void addImages(const std::string& folder, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            writeFile(folder + "/Images/" + name + ".png", "png");
            writeFile(folder + "/Images/" + name + "@2x.png", "png");
        }
    }

private:
    QTemporaryDir mDir;
    std::string mRoot;
};

// Installs a translation that carries only the language code, as every
// translation file of the program does, for one scope.
class ScopedLanguage : public QTranslator
{
public:
    explicit ScopedLanguage(const char* code) : mCode(QString::fromLatin1(code))
    {
        QCoreApplication::installTranslator(this);
    }
    ~ScopedLanguage() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (qstrcmp(context, "KTXApplicationInformation") == 0 && qstrcmp(sourceText, "LOCALIZED_LANGUAGE_CODE") == 0)
            return mCode;
        return QString();
    }

private:
    QString mCode;
};

} // namespace catalogtest
