/*
 * Takes a software update from check to installer start. checkForUpdate downloads a JSON document,
 * handleUpdateFileDownloaded turns its entry into an offer, the install button downloads the
 * offered package, and handleSWDownloaded verifies its Ed25519 signature, saves it and hands it to
 * a launcher before the program quits. Both downloads go through one Download object and are told
 * apart by the task name that comes back with its signals. mOffer carries version, address and
 * signature from the check to the package step, while mDownloading decides what the install
 * button, reject and a new check do. Test overrides at file level are read at each use.
 */
#include "updates/UpdatesMgr.h"
#include "updates/UpdatesMgrTesting.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/StyledMessageBox.h"
#include "gui/WebPages.h"
#include "gui/WidgetStyles.h"
#include "platform/InstallerLauncher.h"
#include "updates/Download.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QVersionNumber>

#include <openssl/evp.h>

#include <optional>
#include <stdexcept>

ORV_DBG_MODULE("UpdatesMGR")

#ifndef TP_UPDATE_URL
#define TP_UPDATE_URL ""
#endif
#ifndef TP_UPDATE_PUBLIC_KEY
#define TP_UPDATE_PUBLIC_KEY ""
#endif

namespace {

// The task names are passed to startDownload and come back with its signals; onFileDownloaded and
// onFileDownloadFailed choose their branch by them, so the two must stay different.
const QString kUpdateFileTask = QStringLiteral("Update File");
const QString kSWFileTask = QStringLiteral("SW File");
// The pause between closing the dialog and starting the installer, which lets the event loop run
// in between.
constexpr int kHandOverDelayMs = 100;
// Raw sizes in bytes after base64 decoding: a key of 32 bytes is 44 base64 characters with
// padding, a signature of 64 bytes is 88.
constexpr int kEd25519KeySize = 32;
constexpr int kEd25519SignatureSize = 64;

// The single instance: set by CreateInstance and cleared by the destructor, so a new one can be
// made after the old one is deleted.
UpdatesMgr* gUpdatesMgr = nullptr;

// An override without a value means the build's own setting. One that holds an empty value still
// counts as set: an empty address turns checks off, and an empty key makes verifyPackage refuse
// the package.
std::optional<QUrl> gUpdateUrlForTesting;
std::optional<QByteArray> gPublicKeyForTesting;
std::optional<qint64> gSizeLimitForTesting;
// Not owned: whoever sets it must keep it alive for as long as it is set.
platform::InstallerLauncher* gLauncherForTesting = nullptr;
std::function<void()> gQuitForTesting;
std::optional<std::string> gVersionForTesting;

bool isLoopbackHost(const QString& host)
{
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Whether the program may fetch from that address: https only; plain http
// only to a loopback address while the tests point the program at their
// local server.
bool isAcceptedAddress(const QUrl& url)
{
    // An address without a host, such as a relative one, is refused before its scheme is looked
    // at.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return gUpdateUrlForTesting && scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

// The address of the update document; empty when checks are off.
QUrl updateDocumentUrl()
{
    // Strict parsing makes a malformed build address invalid instead of repairing it;
    // isAcceptedAddress then refuses it and checks are off.
    const QUrl url = gUpdateUrlForTesting ? *gUpdateUrlForTesting
                                          : QUrl(QString::fromUtf8(TP_UPDATE_URL).trimmed(), QUrl::StrictMode);
    return isAcceptedAddress(url) ? url : QUrl();
}

QByteArray configuredPublicKey()
{
    return gPublicKeyForTesting ? *gPublicKeyForTesting : QByteArray(TP_UPDATE_PUBLIC_KEY).trimmed();
}

qint64 sizeLimit()
{
    return gSizeLimitForTesting ? *gSizeLimitForTesting : Download::kDefaultMaximumSize;
}

// The version the program runs, which an offer must be newer than.
std::string currentVersion()
{
    return gVersionForTesting ? *gVersionForTesting : KTXApplicationInformation::GetVersion();
}

// A version as the package's file name may carry it: one to six dotted
// decimal numbers of at most nine digits each (so that each fits an int).
bool isPlainVersion(const QString& version)
{
    // "2.10.3" passes, while "2..3", "2.1-beta" and anything with a slash do not, so the version
    // cannot lead the package path into another folder.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,5}$"));
    return pattern.match(version).hasMatch();
}

// Base64 without anything else in it; nullopt when the text is not that.
std::optional<QByteArray> fromStrictBase64(const QByteArray& text)
{
    // Without the abort option Qt skips characters that are not base64 and decodes the rest, so a
    // damaged text would pass as a shorter value. The decoded length is left to the callers to
    // check.
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

// Checks a raw public key and a detached signature against the whole of the data. Every failure on
// the way, including a key OpenSSL does not take, ends as false.
bool verifyEd25519(const QByteArray& key, const QByteArray& signature, const QByteArray& data)
{
    EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), key.size());
    if (!publicKey)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool verified = false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here. The algorithm also works in one call only, which is why the package is
    // held in memory as a whole.
    if (context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, publicKey) == 1) {
        // Only 1 means a match. Errors may come back as negative numbers, which would count as
        // true without the comparison.
        verified =
            EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.constData()), data.size()) == 1;
    }
    // Both free functions accept null, so this also covers a context that could not be made.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(publicKey);
    return verified;
}

// A text entry of a document object: empty when absent, an error when it
// is there but not a text.
QString textEntry(const QJsonObject& object, const QString& key)
{
    // An absent key reads as undefined, but a JSON null does not: {"Signature": null} is an error,
    // while leaving the key out gives an empty text.
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return QString();
    if (!value.isString())
        throw std::runtime_error("not a text: " + key.toStdString());
    return value.toString();
}

// What one evaluation reads from the document.
struct UpdateEntry
{
    // The texts are as the document gives them; handleUpdateFileDownloaded checks the version and
    // the addresses before using them.
    QString version;
    QString downloadUrl;
    QString releaseNotesUrl;
    QString signature;
};

// Throws std::runtime_error for broken JSON, a root that is not an object or an entry of the wrong
// type. A missing section is no error: the entry comes back empty, and the caller treats its empty
// version as no valid data.
UpdateEntry readUpdateEntry(const QByteArray& data, const QString& section)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    if (!document.isObject())
        throw std::runtime_error("not a JSON object");
    UpdateEntry entry;
    const QJsonValue sectionValue = document.object().value(section);
    if (!sectionValue.isObject())
        return entry;
    const QJsonObject object = sectionValue.toObject();
    entry.version = textEntry(object, QStringLiteral("Version"));
    entry.downloadUrl = textEntry(object, QStringLiteral("downloadURL"));
    entry.signature = textEntry(object, QStringLiteral("Signature"));
    // Notes are optional, so a ReleaseNotes value that is not an object is passed over. The user's
    // language comes first and "en" fills in: with the language "de" and notes for "en" only, the
    // English address is taken.
    const QJsonValue notes = object.value(QStringLiteral("ReleaseNotes"));
    if (notes.isObject()) {
        const QJsonObject byLanguage = notes.toObject();
        const QString language = QString::fromStdString(KTXApplicationInformation::GetLanguageCode());
        if (!language.isEmpty())
            entry.releaseNotesUrl = textEntry(byLanguage, language);
        if (entry.releaseNotesUrl.isEmpty())
            entry.releaseNotesUrl = textEntry(byLanguage, QStringLiteral("en"));
    }
    return entry;
}

} // namespace

// The address is read again at each check, so an override also works on an instance that already
// exists.
void UpdatesMgr_SetUpdateUrlForTesting(std::optional<QUrl> url)
{
    gUpdateUrlForTesting = std::move(url);
}

void UpdatesMgr_SetPublicKeyForTesting(std::optional<QByteArray> base64Key)
{
    gPublicKeyForTesting = std::move(base64Key);
}

void UpdatesMgr_SetSizeLimitForTesting(std::optional<qint64> bytes)
{
    gSizeLimitForTesting = bytes;
}

// A null launcher brings the desktop launcher back.
void UpdatesMgr_SetInstallerLauncherForTesting(platform::InstallerLauncher* launcher)
{
    gLauncherForTesting = launcher;
}

void UpdatesMgr_SetQuitForTesting(std::function<void()> quit)
{
    gQuitForTesting = std::move(quit);
}

void UpdatesMgr_SetCurrentVersionForTesting(std::optional<std::string> version)
{
    gVersionForTesting = std::move(version);
}

// Later calls return the existing instance and ignore their parent argument.
UpdatesMgr* UpdatesMgr::CreateInstance(QWidget* parent)
{
    if (!gUpdatesMgr) {
        // Registers the enum under its qualified name, so that UpdateAvailable can carry it
        // through queued connections.
        qRegisterMetaType<UpdatesMgr::KTXSoftwareCheckType>("UpdatesMgr::KTXSoftwareCheckType");
        gUpdatesMgr = new UpdatesMgr(parent);
    }
    return gUpdatesMgr;
}

// Null before CreateInstance and again after the instance is deleted.
UpdatesMgr* UpdatesMgr::instance()
{
    return gUpdatesMgr;
}

UpdatesMgr::UpdatesMgr(QWidget* parent) : QDialog(parent), mUi(std::make_unique<Ui>())
{
    setObjectName(QStringLiteral("UpdatesMgr"));
    // Has to come first: the lines below use the widgets it makes.
    setupUi();
    setWindowTitle(tr("Software Update"));
    // The title bar loses its buttons, so the dialog is left through its own buttons or through
    // reject, which the Escape key calls.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) &
                   ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Both the update document and the package come through one downloader.
    mDownload = new Download();
    // The SIGNAL and SLOT texts are matched by name and parameter types at run time. A renamed
    // slot or changed parameter still compiles, but the connection is then not made.
    KTXSafeConnect::Connect(mDownload, SIGNAL(fileDownloaded(QString, QByteArray)), this,
                            SLOT(onFileDownloaded(QString, QByteArray)));
    KTXSafeConnect::Connect(mDownload, SIGNAL(fileDownloadFailed(QString, QNetworkReply::NetworkError)), this,
                            SLOT(onFileDownloadFailed(QString, QNetworkReply::NetworkError)));
    KTXSafeConnect::Connect(mDownload, SIGNAL(currentDownloadProgress(QString, qlonglong, qlonglong)), this,
                            SLOT(onCurrentDownloadProgress(QString, qlonglong, qlonglong)));
    // The image for high-density screens holds twice the pixels each way; with a ratio of 2, 144
    // pixels fill the 72 units of the label.
    QPixmap logo(QString::fromStdString(resourceImagePath("logo", "png", kResourceImageForScreen)));
    if (isHighDpiScreen())
        logo.setDevicePixelRatio(2.0);
    mUi->lb_logo->setPixmap(logo);
    applyWidgetStyle(mUi->lb_infoText, kStyleUpdateHeadline, QString());
    applyWidgetStyle(mUi->lb_descText, kStyleUpdateText, QString());
    applyWidgetStyle(mUi->lb_progressText, kStyleUpdateText, QString());
    applyWidgetStyle(mUi->pb_skip, kStyleUpdateButton, QString());
    applyWidgetStyle(mUi->pb_close, kStyleUpdateButton, QString());
    applyWidgetStyle(mUi->pb_install, kStyleUpdateButton, QString());
    setDownloadingMode(false);

    if (updateDocumentUrl().isEmpty())
        KTXLOG("No update address (an https address) in this build: update checks are off");
}

UpdatesMgr::~UpdatesMgr()
{
    // Cleared first, so instance() no longer hands out a dialog that is being destroyed.
    if (gUpdatesMgr == this)
        gUpdatesMgr = nullptr;
    // The downloader was made without a parent, so nothing else here deletes it.
    delete mDownload;
    mDownload = nullptr;
    destroyReleaseNotesView();
}

void UpdatesMgr::setupUi()
{
    setFixedSize(678, 588);

    mUi->lb_logo = new QLabel(this);
    mUi->lb_logo->setObjectName(QStringLiteral("lb_logo"));
    mUi->lb_logo->setFixedSize(72, 72);
    mUi->lb_logo->setAlignment(Qt::AlignCenter);

    mUi->lb_infoText = new QLabel(this);
    mUi->lb_infoText->setObjectName(QStringLiteral("lb_infoText"));
    mUi->lb_infoText->setMinimumHeight(30);

    mUi->lb_descText = new QLabel(this);
    mUi->lb_descText->setObjectName(QStringLiteral("lb_descText"));
    mUi->lb_descText->setFixedHeight(32);
    mUi->lb_descText->setWordWrap(true);

    mUi->progressBar = new QProgressBar(this);
    mUi->progressBar->setObjectName(QStringLiteral("progressBar"));
    mUi->progressBar->setFixedHeight(23);
    mUi->progressBar->setTextVisible(false);

    mUi->lb_progressText = new QLabel(this);
    mUi->lb_progressText->setObjectName(QStringLiteral("lb_progressText"));
    mUi->lb_progressText->setFixedHeight(12);
    mUi->lb_progressText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A placeholder until the first progress signal replaces it.
    mUi->lb_progressText->setText(QStringLiteral("--- / --- MB 100.00%"));

    mUi->mWebViewContainer = new QVBoxLayout();
    mUi->mWebViewContainer->setObjectName(QStringLiteral("mWebViewContainer"));
    mUi->mWebViewContainer->setContentsMargins(6, 10, 6, 20);

    mUi->pb_skip = new QPushButton(tr("Skip This Version"), this);
    mUi->pb_skip->setObjectName(QStringLiteral("pb_skip"));
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one would take the
    // Enter key from pb_install, the default button.
    mUi->pb_skip->setAutoDefault(false);
    mUi->pb_close = new QPushButton(tr("Remind Me Later"), this);
    mUi->pb_close->setObjectName(QStringLiteral("pb_close"));
    mUi->pb_close->setAutoDefault(false);
    mUi->pb_install = new QPushButton(tr("Install Update"), this);
    mUi->pb_install->setObjectName(QStringLiteral("pb_install"));
    mUi->pb_install->setDefault(true);

    auto* logoColumn = new QVBoxLayout();
    logoColumn->addWidget(mUi->lb_logo, 0, Qt::AlignHCenter);
    logoColumn->addStretch(1);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addWidget(mUi->pb_skip);
    buttonRow->addStretch(1);
    buttonRow->addWidget(mUi->pb_close);
    buttonRow->addSpacing(10);
    buttonRow->addWidget(mUi->pb_install);

    auto* rightColumn = new QVBoxLayout();
    rightColumn->addWidget(mUi->lb_infoText);
    rightColumn->addWidget(mUi->lb_descText);
    rightColumn->addWidget(mUi->progressBar);
    rightColumn->addWidget(mUi->lb_progressText);
    // The stretch of 1 gives the notes the height left over by the other rows.
    rightColumn->addLayout(mUi->mWebViewContainer, 1);
    rightColumn->addLayout(buttonRow);

    auto* mainLayout = new QHBoxLayout(this);
    mainLayout->addLayout(logoColumn);
    mainLayout->addLayout(rightColumn, 1);

    // Connects the on_<object name>_<signal> slots, such as on_pb_skip_clicked to the clicked
    // signal of the child named "pb_skip". It must run after the buttons have their names, and
    // renaming a button without its slot makes the click do nothing.
    QMetaObject::connectSlotsByName(this);
}

// Starts the download of the update document; the answer arrives later in onFileDownloaded or
// onFileDownloadFailed. No download starts while a package is being fetched or when there is no
// accepted address.
void UpdatesMgr::checkForUpdate(bool showUpToDateMessageBox, UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType)
{
    mChecks.append({showUpToDateMessageBox, inSoftwareCheckType});
    const QUrl url = updateDocumentUrl();
    KTXLOG("Check for update %d (%d): %s", showUpToDateMessageBox ? 1 : 0, static_cast<int>(inSoftwareCheckType),
           qUtf8Printable(url.toString()));
    // A check would stop the package download the user started.
    if (mDownloading) {
        KTXLOG("An update is downloading: no check now");
        return;
    }
    if (url.isEmpty()) {
        // Trying later would not help: this build has nowhere to look.
        if (inSoftwareCheckType == kSoftwareCheckFromPreferences) {
            showStyledMessageBox(tr("This version of Tessaly Pad does not check for updates."),
                                 tr("It was built without an update address. Updates come from where you got the "
                                    "program."),
                                 tr("OK"), QString(), false, QString(), nullptr, false);
        }
        return;
    }
    // What the answer is for, then the update document's download.
    mShowUpToDate = showUpToDateMessageBox;
    mCheckType = inSoftwareCheckType;
    // The downloader is shared with the package step, which sets its limit anew as well.
    mDownload->setMaximumSize(sizeLimit());
    mDownload->startDownload(kUpdateFileTask, url);
}

// Stands for the button that would leave the dialog now: Cancel during a download, Remind Me Later
// otherwise. Either way closeDialog runs, so the downloader is stopped and the notes view goes,
// which the base class would not do.
void UpdatesMgr::reject()
{
    if (mDownloading)
        on_pb_install_clicked();
    else
        on_pb_close_clicked();
}

void UpdatesMgr::onFileDownloaded(QString taskName, QByteArray fileBuf)
{
    if (taskName == kUpdateFileTask)
        handleUpdateFileDownloaded(fileBuf);
    else if (taskName == kSWFileTask)
        handleSWDownloaded(fileBuf);
    else
        KTXLOG("Error: unknown task name: %s", qUtf8Printable(taskName));
}

// Returns false when the document yields no usable version and true otherwise, also when nothing
// is offered. mOffer and the dialog change only once a complete offer has been found.
bool UpdatesMgr::handleUpdateFileDownloaded(const QByteArray& data)
{
    // A periodic check reads the automatic section, any other the manual one.
    const QString section =
        mCheckType == kSoftwareCheckPeriodic ? QStringLiteral("Automatic") : QStringLiteral("Manual");
    UpdateEntry entry;
    try {
        entry = readUpdateEntry(data, section);
    } catch (const std::exception& error) {
        KTXLOG("Parsing software update threw an exception! (%s)", error.what());
        return false;
    }
    // The version becomes part of a file name; anything but a plain
    // dotted number counts as no version.
    if (!entry.version.isEmpty() && !isPlainVersion(entry.version)) {
        // The text comes from the network, so the log gets at most 64 characters of it.
        KTXLOG("The offered version is not a dotted number: %s", qUtf8Printable(entry.version.left(64)));
        entry.version.clear();
    }
    if (entry.version.isEmpty()) {
        KTXLOG("Can't find valid data in downloaded file!");
        return false;
    }
    const std::string remoteVersion = entry.version.toStdString();

    // A package of this version left by an earlier download goes.
    const QString leftover = installerPathForVersion(remoteVersion);
    if (!leftover.isEmpty())
        RemoveDownloadedFile(leftover);

    // A version the user chose to skip is not offered.
    if (remoteVersion == Settings::GetSkipThisVersion()) {
        KTXLOG("skip this version: %s)", remoteVersion.c_str());
        return true;
    }

    // The offer is made whole, version, address, signature and notes
    // together.
    Offer offer;
    // The offer stays empty unless the version counts as newer and its address is accepted, so no
    // partly filled offer reaches mOffer. A missing signature does not stop the offer;
    // verifyPackage refuses the package after the download.
    if (newVersionAvailable(remoteVersion)) {
        const QUrl downloadUrl(entry.downloadUrl, QUrl::StrictMode);
        if (!entry.downloadUrl.isEmpty() && !isAcceptedAddress(downloadUrl)) {
            KTXLOG("The download address is not an https address: %s", qUtf8Printable(entry.downloadUrl.left(256)));
        } else if (!entry.downloadUrl.isEmpty()) {
            offer.version = remoteVersion;
            offer.installTaskName = kSWFileTask;
            offer.installerUrl = entry.downloadUrl;
            offer.signature = entry.signature.toLatin1();
            offer.releaseNotesUrl = entry.releaseNotesUrl.toStdString();
        }
    }

    // Nothing newer to install.
    if (offer.installTaskName.isEmpty() || offer.installerUrl.isEmpty()) {
        KTXLOG("no need update.");
        // The offer the dialog may be showing stands as it is.
        if (mShowUpToDate) {
            showStyledMessageBox(
                tr("You're up to date!"),
                tr("Tessaly Pad %1 is the latest version.").arg(QString::fromStdString(currentVersion())), tr("OK"),
                QString(), false, QString(), nullptr, false);
        }
        return true;
    }

    // Replaced in one step, since the install button and the package step read version, address
    // and signature from here and these must belong together.
    mOffer = offer;
    mUi->lb_descText->setText(tr("Tessaly Pad %1 is now available — you have %2.\nWould you like to install it now?")
                                  .arg(entry.version, QString::fromStdString(currentVersion())));

    // The release notes, only for a version that is offered: the view is
    // made when needed.
    if (!mReleaseNotes)
        createReleaseNotesView();
    // Blanks the page first, so the notes of an earlier offer do not stay when the new ones are
    // missing or refused.
    if (mReleaseNotes)
        mReleaseNotes->setHtml(QStringLiteral("<html><body></body></html>"));
    if (mReleaseNotes && !mOffer.releaseNotesUrl.empty()) {
        // A local file named in the settings takes the place of the notes address, but only when
        // the offer has such an address and the file exists.
        const QString localPath = QString::fromStdString(Settings::GetReleaseNotesLocalPath());
        const QUrl notesUrl(QString::fromStdString(mOffer.releaseNotesUrl), QUrl::StrictMode);
        if (!localPath.isEmpty() && QFileInfo(localPath).isFile())
            mReleaseNotes->load(QUrl::fromLocalFile(localPath));
        else if (isAcceptedAddress(notesUrl))
            mReleaseNotes->load(notesUrl);
        else
            KTXLOG("The release notes address is not an https address: %s",
                   qUtf8Printable(QString::fromStdString(mOffer.releaseNotesUrl).left(256)));
    }

    KTXLOG("There is an update available");
    // Puts the dialog back in its offer state before the signal, so receivers find it ready. This
    // method does not show it.
    setDownloadingMode(false);
    emit UpdateAvailable(mCheckType);
    return true;
}

// Compares number by number, not as text: 2.10.0 is newer than 2.9.4 because 10 is greater than 9.
// With equal leading numbers the longer version is the newer one, so 2.1.0 beats 2.1. The
// always-new setting lets any version through, even an older one.
bool UpdatesMgr::newVersionAvailable(const std::string& remoteVersion)
{
    const QVersionNumber current = QVersionNumber::fromString(QString::fromStdString(currentVersion()));
    const QVersionNumber remote = QVersionNumber::fromString(QString::fromStdString(remoteVersion));
    KTXLOG("current SW Ver: %s, remote SW Ver: %s", qUtf8Printable(current.toString()),
           qUtf8Printable(remote.toString()));
    return Settings::GetAlwaysNewVersion() || QVersionNumber::compare(remote, current) > 0;
}

// Switches the widgets and mDownloading together, so the label of pb_install matches what a click
// on it does. It neither starts nor stops a download; the callers do that.
void UpdatesMgr::setDownloadingMode(bool on)
{
    if (on) {
        setWindowTitle(tr("Updating Tessaly Pad…"));
        mUi->progressBar->setValue(0);
        // The bar counts thousandths instead of bytes, because its values are ints and a large
        // package could exceed them.
        mUi->progressBar->setMaximum(1000);
        mUi->lb_infoText->setText(tr("Downloading Update…"));
        mUi->lb_descText->hide();
        mUi->progressBar->show();
        mUi->lb_progressText->show();
        mUi->pb_skip->hide();
        mUi->pb_close->hide();
        mUi->pb_install->setText(tr("Cancel"));
    } else {
        setWindowTitle(tr("Software Update"));
        mUi->lb_infoText->setText(tr("A new version of Tessaly Pad is available!"));
        mUi->lb_descText->show();
        mUi->progressBar->hide();
        mUi->lb_progressText->hide();
        mUi->pb_skip->show();
        mUi->pb_close->show();
        mUi->pb_install->setText(tr("Install Update"));
    }
    mDownloading = on;
}

// One button with two roles: it cancels while a package downloads and otherwise starts the
// download of the offer. Cancelling leaves mOffer as it is.
void UpdatesMgr::on_pb_install_clicked()
{
    if (mDownloading) {
        KTXLOG("User canceled software update.");
        closeDialog();
        return;
    }
    if (mOffer.installTaskName.isEmpty() || mOffer.installerUrl.isEmpty()) {
        KTXLOG("No update is offered");
        return;
    }
    // Set before the download starts, so a failure reported from within startDownload would still
    // be able to switch the mode back.
    setDownloadingMode(true);
    mDownload->setMaximumSize(sizeLimit());
    mDownload->startDownload(mOffer.installTaskName, QUrl(mOffer.installerUrl, QUrl::StrictMode));
}

void UpdatesMgr::on_pb_close_clicked()
{
    KTXLOG("User canceled software update.");
    closeDialog();
}

void UpdatesMgr::on_pb_skip_clicked()
{
    // Only this version is remembered; a later one is offered again.
    if (!mOffer.version.empty())
        Settings::SetSkipThisVersion(mOffer.version);
    on_pb_close_clicked();
}

// The common way out of the dialog for its buttons and reject. Because the downloader is shared,
// stopping it is not limited to a package download.
void UpdatesMgr::closeDialog()
{
    mDownload->stopDownload();
    destroyReleaseNotesView();
    setDownloadingMode(false);
    // Calls done directly: reject is overridden here and leads back to closeDialog, so calling it
    // would never end.
    QDialog::done(QDialog::Rejected);
}

void UpdatesMgr::onCurrentDownloadProgress(QString taskName, qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (!mUi || !mUi->lb_progressText)
        return;
    // A total of 0 or less is unknown.
    if (bytesTotal <= 0) {
        mUi->lb_progressText->setText(QString());
        return;
    }
    // Computed in double so the fraction survives: 30,000,000 of 120,000,000 bytes gives 250 of
    // 1000, a quarter of the bar. The text below counts a megabyte as 1,000,000 bytes and reads
    // "30.0 MB of 120.0 MB".
    mUi->progressBar->setValue(static_cast<int>(static_cast<double>(bytesReceived) * 1000.0 / bytesTotal));
    // Draws the bar at once instead of waiting for the event loop.
    mUi->progressBar->repaint();
    mUi->lb_progressText->setText(
        tr("%1 MB of %2 MB")
            .arg(QString::number(bytesReceived / 1000000.0, 'f', 1), QString::number(bytesTotal / 1000000.0, 'f', 1)));
}

// Verifies the package in memory before any of it is written to disk, then saves it and schedules
// the hand-over. After a failed verification the offer stands again; after a failed save the
// dialog closes.
void UpdatesMgr::handleSWDownloaded(const QByteArray& data)
{
    const QString path = installerPathForVersion(mOffer.version);
    // Only a package signed with the program's key is kept.
    if (!verifyPackage(data)) {
        if (!path.isEmpty())
            RemoveDownloadedFile(path);
        // Comes before the message box, so the dialog behind it already shows the offer again.
        setDownloadingMode(false);
        showStyledMessageBox(tr("The downloaded update could not be verified."), QString(), tr("OK"), QString(), false,
                             QString(), nullptr, false);
        return;
    }
    if (path.isEmpty() || !saveFileTo(path, data)) {
        KTXLOG("Error: saveFileTo() failed.");
        on_pb_close_clicked();
        return;
    }
    if (!QFileInfo::exists(path)) {
        KTXLOG("Error: the software update file doesn't exist.");
        on_pb_close_clicked();
        return;
    }
    // The dialog closes and the installer starts a moment later; the
    // program quits once it runs.
    destroyReleaseNotesView();
    setDownloadingMode(false);
    QDialog::done(QDialog::Rejected);
    // With this as the context object the call is dropped if the dialog is deleted during the
    // delay. The path is captured by copy because the local variable is gone by then. If the
    // installer does not start, the program keeps running.
    QTimer::singleShot(kHandOverDelayMs, this, [this, path] {
        if (ExecuteLocalFile(path)) {
            KTXLOG("Quitting application.");
            if (gQuitForTesting)
                gQuitForTesting();
            else
                QCoreApplication::quit();
        }
    });
}

// Refuses the package unless key and signature are both present, decode to their exact sizes and
// match the data. A build without a public key therefore installs no package, even when the update
// entry carries a signature.
bool UpdatesMgr::verifyPackage(const QByteArray& data)
{
    const QByteArray keyText = configuredPublicKey();
    if (keyText.isEmpty()) {
        KTXLOG("No public key for update packages in this build: the package cannot be verified");
        return false;
    }
    const std::optional<QByteArray> key = fromStrictBase64(keyText);
    if (!key || key->size() != kEd25519KeySize) {
        KTXLOG("The public key for update packages is not a base64 Ed25519 key");
        return false;
    }
    if (mOffer.signature.isEmpty()) {
        KTXLOG("The update entry carries no signature: the package is refused");
        return false;
    }
    const std::optional<QByteArray> signature = fromStrictBase64(mOffer.signature);
    if (!signature || signature->size() != kEd25519SignatureSize) {
        KTXLOG("The update entry's signature is not a base64 Ed25519 signature: the package is refused");
        return false;
    }
    if (!verifyEd25519(*key, *signature, data)) {
        KTXLOG("The package's signature does not match: the package is refused");
        return false;
    }
    return true;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so the path never holds a
// half-written package.
bool UpdatesMgr::saveFileTo(const QString& path, const QByteArray& data)
{
    KTXLOG("saveFilePath: %s", qUtf8Printable(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        KTXLOG("Unable to open update file.");
        return false;
    }
    // Restricted to the owner before the first byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write, or -1 on an error, skips the commit; the temporary file is then discarded and
    // whatever was at the path stays.
    if (file.write(data) != data.size() || !file.commit()) {
        KTXLOG("Unable to write update file: %s", qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

// Returns whether the installer started, which decides if the program quits. A failure without a
// text from the launcher shows no message.
bool UpdatesMgr::ExecuteLocalFile(const QString& path)
{
    platform::DesktopInstallerLauncher desktopLauncher;
    platform::InstallerLauncher* launcher = gLauncherForTesting ? gLauncherForTesting : &desktopLauncher;
    const platform::InstallerHandOver handOver = launcher->HandOver(path);
    KTXLOG("Opening %s returned %d", qUtf8Printable(path), handOver.installerStarted ? 1 : 0);
    if (!handOver.installerStarted && !handOver.text.isEmpty()) {
        showStyledMessageBox(handOver.text, handOver.informativeText, tr("OK"), QString(), false, QString(), nullptr,
                             false);
    }
    return handOver.installerStarted;
}

void UpdatesMgr::RemoveDownloadedFile(const QString& path)
{
    // exists() follows links and reports false for one whose target is gone, so links are tested
    // separately. remove() then deletes the link, not its target.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return;
    if (QFile::remove(path))
        KTXLOG("Removed downloaded file: %s", qUtf8Printable(path));
    else
        KTXLOG("Failed to remove downloaded file: %s", qUtf8Printable(path));
}

void UpdatesMgr::onFileDownloadFailed(QString taskName, QNetworkReply::NetworkError inError)
{
    if (taskName == kUpdateFileTask) {
        // Other checks fail without a message, so a periodic one does not disturb the user.
        if (mCheckType == kSoftwareCheckFromPreferences)
            showUpdateError();
    } else if (taskName == kSWFileTask) {
        // The user asked for this download: the failure is shown whatever the
        // last check was, and the offer stands again.
        KTXLOG("The update download failed with error %d", static_cast<int>(inError));
        setDownloadingMode(false);
        showUpdateError();
    } else {
        KTXLOG("Download failed for unknown task %s", qUtf8Printable(taskName));
    }
}

void UpdatesMgr::showUpdateError()
{
    showStyledMessageBox(tr("Update Error!"),
                         tr("An error occurred while retrieving update information.\nPlease try again later."),
                         tr("Cancel Update"), QString(), false, QString(), nullptr, false);
}

// Builds the same path for the same version each time, which is how leftovers of an earlier
// download are found. The version must already have passed isPlainVersion. An empty result means
// there is no folder, and callers must test for it.
QString UpdatesMgr::installerPathForVersion(const std::string& version)
{
    QString error;
    const QString folder = platform::installerPackageFolder(&error);
    if (folder.isEmpty()) {
        KTXLOG("No folder for update packages: %s", qUtf8Printable(error));
        return QString();
    }
    return folder + QLatin1Char('/') + platform::installerPackageFileName(QString::fromStdString(version));
}

// Leaves mReleaseNotes null when no web page can be made, so users of the view test it first; the
// offer is then shown without notes.
void UpdatesMgr::createReleaseNotesView()
{
    // A clicked link of the notes goes to the browser; the notes stay.
    KTXWebPageOptions options;
    options.objectName = QStringLiteral("releaseNotesView");
    options.linkClicked = &KTXOpenClickedLink;
    mReleaseNotes = KTXMakeWebPage(options);
    if (!mReleaseNotes) {
        KTXLOG("The release notes cannot be shown: no web page");
        return;
    }
    QWidget* view = mReleaseNotes->view();
    view->setMinimumSize(500, 435);
    view->setMaximumSize(600, 435);
    view->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: %1; width: 6px; margin: 0; }"
                                       "QScrollBar::handle:vertical { background: %2; border-radius: 3px; }"
                                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
                            .arg(sheetColour(StyleColour::Page), sheetColour(StyleColour::NotesScrollHandle)));
    // The layout belongs to the dialog, so adding the view also makes the dialog its parent.
    mUi->mWebViewContainer->addWidget(view);
}

// Leaves mReleaseNotes null, which makes the next offer create a fresh view.
void UpdatesMgr::destroyReleaseNotesView()
{
    mReleaseNotes.reset();
}
