// Help links of the maker's link service, in the language of the loaded
// translation.
#include "gui/HelpLink.h"
#include "support/UrlRecorder.h"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// A translation that carries only its language code.
class LanguageTranslator : public QTranslator
{
public:
    // The pointer is kept, not copied, so the code must outlive the translator; the string literal
    // used below does.
    explicit LanguageTranslator(const char* code) : mCode(code) {}
    // A QTranslator that has loaded no file counts as empty, and installTranslator returns false
    // for an empty one.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        // One context and key pair is answered. The null string returned for the rest tells Qt to
        // try the next translator and finally the source text.
        if (qstrcmp(context, "KTXApplicationInformation") == 0 && qstrcmp(sourceText, "LOCALIZED_LANGUAGE_CODE") == 0)
            return QString::fromLatin1(mCode);
        return QString();
    }

private:
    const char* mCode;
};

const std::string kBase = std::string("https://") + kHelpLinkHost + "/l/";

TEST(HelpLink, AddressOfALinkName)
{
    EXPECT_EQ(helpLinkUrl(""), "");
    // Untranslated: English.
    EXPECT_EQ(helpLinkUrl("firmware-update"), kBase + "firmware-update?language=en");
    LanguageTranslator german("de");
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(helpLinkUrl("firmware-update"), kBase + "firmware-update?language=de");
    EXPECT_EQ(helpLinkUrl(""), "");
    // The next test expects language=en, so the German code must be gone before it runs.
    QCoreApplication::removeTranslator(&german);
}

TEST(HelpLink, OpensTheAddressInTheBrowser)
{
    // The recorder has to exist before the first openHelpLink call, or that call would go
    // unrecorded.
    UrlRecorder browser;
    openHelpLink("");
    EXPECT_TRUE(browser.urls().isEmpty());
    openHelpLink("profiles");
    ASSERT_EQ(browser.urls().size(), 1);
    EXPECT_EQ(browser.urls()[0].toString().toStdString(), kBase + "profiles?language=en");
}

} // namespace
