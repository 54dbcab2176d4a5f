// The fixture of the tweet form tests: the property form tests' keypad, page
// store and main window stand-in, a private settings file and an in-memory
// secret store, and Twitter accounts stored as an earlier run left them and
// linked by the real account manager at start from their tokens (against the
// Twitter service tests' local peers, which only stand in for the hosts).
#pragma once

#include "FormsTestSupport.h"
#include "TwitterPeer.h"

#include "support/MemorySecretStore.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

class FormTwitter;
class KA_PostTweet;
class QMimeData;

namespace tweetformstest {

inline constexpr char kTweet[] = "com.korvain.tessalypad.twitter.tweet";

// The settings of a tweet key record.
std::string tweetSettings(const std::string& account, const std::string& message, const std::string& attachment = "");

class TweetFormsTest : public formstest::FormsTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    void linkAccounts();

    // The Twitter accounts (display name, user id) stored before the test
    // starts; the account manager, started before the key grid asks for it,
    // has linked them all when the test runs.
    virtual QList<QPair<QString, QString>> linkedAccounts() const
    {
        return {{QStringLiteral("tess_ter"), QStringLiteral("4242")}};
    }

    // Shows page "A" with a tweet key at 0,0 and opens its form.
    FormTwitter* openTweet(const std::string& settings);
    FormTwitter* tweetForm() const;
    KA_PostTweet* tweet() const;
    // The tweet key's settings in the saved manifest.
    nlohmann::json savedSettings() const;

    // A file of that size (sparse) in the media folder; its path.
    QString mediaFile(const QString& name, qint64 size = 1000);
    // The form's media dialog, opened with its browse button; null when none
    // came.
    QFileDialog* openMediaDialog();
    // Opens the media dialog and answers it with the path (fileSelected,
    // then the dialog closes).
    void chooseInDialog(const QString& path);
    // Drags the mime data onto the attachment field and drops it there, as
    // the window system delivers it (to the field's viewport); whether the
    // field took the drag when it entered.
    bool dropOnPath(QMimeData* data);

    // The resource pictures inserted into the attachment field's text.
    QStringList pathFieldImages() const;
    // The attachment field's text without its pictures.
    QString pathFieldText() const;

    MemorySecretStore secrets;
    std::unique_ptr<TwitterPeer> peer;
    QTemporaryDir media;
};

} // namespace tweetformstest
