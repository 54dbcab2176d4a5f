/*
 * Sets up what a tweet form test runs against and gives it helpers that work the form much as a
 * user would. SetUp swaps in an empty settings file and the in-memory secrets, starts the local
 * peers, stores the accounts and waits until the account manager has linked them, and only then
 * sets up the base fixture. The helpers keep no pointer to the form or the action but look them up
 * again at each call, so they still work after a form was reopened. TearDown lets the manager's
 * users go before the manager, and the peers after it.
 */
#include "TweetFormsSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_PostTweet.h"
#include "editor/KeyItemGridView.h"
#include "editor/forms/FormLineDraggable.h"
#include "editor/forms/FormTwitter.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "platform/SecretStore.h"
#include "services/AccountMgr.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include <memory>
#include <vector>

namespace tweetformstest {

namespace {

// Runs at both ends of a test so that stored accounts do not reach the next one. The temporary
// QSettings serves just to work out the file name; nothing is set on it, so it writes nothing
// back. A file that does not exist is fine, as the result of the removal is ignored.
void removeSettingsFile()
{
    Settings_DiscardStoreForTesting();
    QFile::remove(
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName());
}

} // namespace

// An empty account leaves "accountId" out altogether, while an empty message or attachment is
// still written as an empty string: tweetSettings("", "hi") gives {"attachPatch":"","msg":"hi"}.
std::string tweetSettings(const std::string& account, const std::string& message, const std::string& attachment)
{
    nlohmann::json settings;
    if (!account.empty())
        settings["accountId"] = account;
    settings["msg"] = message;
    settings["attachPatch"] = attachment;
    return settings.dump();
}

// linkAccounts saves accounts and starts the manager, so the settings file, the secret store and
// the peers have to be in place before it. GoogleTest calls TearDown even when an assertion here
// fails, which is why TearDown checks the model before using it.
void TweetFormsTest::SetUp()
{
    removeSettingsFile();
    SecretStore_SetForTesting(&secrets);
    KTXCredentialStore_ResetAvailabilityForTesting();
    peer = std::make_unique<TwitterPeer>();
    ASSERT_TRUE(peer->started());
    ASSERT_TRUE(media.isValid());
    linkAccounts();
    formstest::FormsTest::SetUp();
}

void TweetFormsTest::TearDown()
{
    // The form and the keys go first: the keys still look their instances up.
    window.reset();
    // No event loop runs between these steps, so objects waiting in deleteLater are deleted by
    // hand here, while the account manager still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (model)
        model->SetDisplayedProfile("", true);
    AccountMgr::DeleteInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    formstest::FormsTest::TearDown();
    peer.reset();
    // The secret store is a member of this fixture and dies with it, so the global pointer to it
    // is taken back first.
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    removeSettingsFile();
}

// Saves the accounts to the settings first and asks for the manager afterwards, so that it finds
// them when it starts.
void TweetFormsTest::linkAccounts()
{
    const QList<QPair<QString, QString>> accounts = linkedAccounts();
    const std::string key = accountSettingsKey(AccountTypeTwitter);
    // The list holds bare pointers; this vector owns the accounts and keeps them alive until they
    // are saved.
    std::vector<std::unique_ptr<AccountAbstract>> owned;
    KTXAccountList list;
    for (const auto& [name, id] : accounts) {
        // Each account starts from the peer's credentials and gets its own name and id in the
        // token: for tess_ter the text becomes {"screen_name":"tess_ter","user_id":"4242"}.
        QVariantMap credentials = peer->storedCredentials();
        credentials.insert(QStringLiteral("extratokens.") + kTwitterConsumerKey,
                           QStringLiteral(R"({"screen_name":"%1","user_id":"%2"})").arg(name, id));
        owned.emplace_back(createAccountForSettingsKey(key));
        owned.back()->loadFromMap(KTXAccountsSettingsMap{
            {QStringLiteral("userId"), id},
            {QStringLiteral("displayName"), name},
            {QStringLiteral("createTime"), qint64(1700000000000)},
            {QStringLiteral("token"), credentials},
        });
        list << owned.back().get();
    }
    saveAccountsToSettings(key, list);
    int linked = 0;
    AccountMgr* manager = AccountMgr::instance();
    const QMetaObject::Connection counting = QObject::connect(
        manager, &AccountMgr::didUpdateAccounts, manager, [&linked](AccountType, QString, QString, bool) { ++linked; });
    // The signal is counted once per update, and the wait ends when there were as many as
    // accounts. With no accounts 0 >= 0 holds at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linked >= accounts.size(); }, 20000));
    QObject::disconnect(counting);
}

FormTwitter* TweetFormsTest::openTweet(const std::string& settings)
{
    showPage(std::string(R"({"0,0":)") + actionstest::key(kTweet, "", settings) + "}");
    open(0, 0);
    return tweetForm();
}

// Null when no form is open or the open one is of another kind.
FormTwitter* TweetFormsTest::tweetForm() const
{
    return qobject_cast<FormTwitter*>(openForm());
}

KA_PostTweet* TweetFormsTest::tweet() const
{
    return dynamic_cast<KA_PostTweet*>(actionAt(0, 0));
}

// A key that was not saved and a key without settings both give a null value.
nlohmann::json TweetFormsTest::savedSettings() const
{
    const nlohmann::json key = savedKey(0, 0);
    return key.is_null() || !key.contains("Settings") ? nlohmann::json() : key["Settings"];
}

QString TweetFormsTest::mediaFile(const QString& name, qint64 size)
{
    const QString path = media.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
}

// Relies on the click returning while the dialog is still open, since the dialog is then looked up
// among the form's children.
QFileDialog* TweetFormsTest::openMediaDialog()
{
    FormTwitter* form = tweetForm();
    if (!form)
        return nullptr;
    // A closed dialog is gone once its deferred delete ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    form->ui().tb_browser->click();
    return form->findChild<QFileDialog*>();
}

void TweetFormsTest::chooseInDialog(const QString& path)
{
    QFileDialog* dialog = openMediaDialog();
    ASSERT_NE(dialog, nullptr);
    // A slot connected to fileSelected may delete the dialog, so it is closed only if it is still
    // there. The cast is needed because done() is protected in QFileDialog but public in QDialog;
    // accept() would go by the dialog's own selection instead of the path.
    const QPointer<QFileDialog> guard(dialog);
    emit dialog->fileSelected(path);
    if (guard)
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// False when the enter or the move is refused; a leave event then ends the drag as it would on
// screen. True says that both were taken, not what the drop did to the field, which the caller has
// to check.
bool TweetFormsTest::dropOnPath(QMimeData* data)
{
    QWidget* target = tweetForm()->ui().le_path->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return false;
    }
    // A move starts out as the enter ended, as the window system delivers it;
    // a field that refuses the move refuses the drop.
    QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(enter.dropAction());
    move.setAccepted(true);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
}

// A picture is a character with an image format, so the text is walked fragment by fragment and
// the names come in document order.
QStringList TweetFormsTest::pathFieldImages() const
{
    QStringList names;
    const QTextDocument* document = tweetForm()->ui().le_path->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                names << format.toImageFormat().name();
        }
    }
    return names;
}

// Each picture stands in the plain text as an object replacement character, which is taken out
// here.
QString TweetFormsTest::pathFieldText() const
{
    return tweetForm()->ui().le_path->toPlainText().remove(QChar::ObjectReplacementCharacter);
}

} // namespace tweetformstest
