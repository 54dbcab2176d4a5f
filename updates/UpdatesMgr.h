// The software update: the check for a newer version of the program, the
// dialog that offers it with its release notes, the download of the signed
// package and its hand-over to the system.
//
// The update document's address (TP_UPDATE_URL, https) and the public key
// that signs the packages (TP_UPDATE_PUBLIC_KEY, Ed25519) come from the
// build configuration. Without an address no check runs. A package is kept
// only when its signature checks out; it is then handed to the platform's
// installer launcher, and the program quits only when that started an
// installer (on Linux it never does: it shows the package's folder).
//
// One instance, a dialog parented to the main window, made by
// CreateInstance. GUI thread only.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QString>

#include <memory>
#include <string>

class Download;
class KTXWebPage;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class UpdatesMgr : public QDialog
{
    Q_OBJECT

public:
    // Who asked for a check: it decides the document's section ("Automatic"
    // for the periodic check, "Manual" otherwise) and whether failures are
    // shown (only for the preferences' check).
    enum KTXSoftwareCheckType
    {
        kSoftwareCheckFromPreferences = 0,
        kSoftwareCheckPeriodic = 1,
        kSoftwareCheckAtStartup = 2,
        // Earlier names of the same values.
        kCheckRequestedInPreferences = kSoftwareCheckFromPreferences,
        kCheckPeriodic = kSoftwareCheckPeriodic,
        kCheckAfterStart = kSoftwareCheckAtStartup,
    };
    Q_ENUM(KTXSoftwareCheckType)

    // Makes the singleton once, with that parent; later calls answer it.
    static UpdatesMgr* CreateInstance(QWidget* parent);
    // The singleton; null before CreateInstance (and after its deletion).
    static UpdatesMgr* instance();

    ~UpdatesMgr() override;

    // The checks asked of this object so far, in order.
    struct Check
    {
        bool showUpToDateMessage;
        KTXSoftwareCheckType type;
    };
    const QList<Check>& Checks() const { return mChecks; }

    // Whether the dialog is downloading a package.
    bool isDownloading() const { return mDownloading; }

public slots:
    // Fetches the update document; UpdateAvailable follows when it offers a
    // newer version. With showUpToDateMessageBox, "You're up to date!" is
    // shown when it does not. No check starts while a package downloads.
    void checkForUpdate(bool showUpToDateMessageBox, UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType);

    // Escape and the window manager's close: "Cancel" while downloading,
    // "Remind Me Later" otherwise.
    void reject() override;

signals:
    void UpdateAvailable(UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType);

private slots:
    void onFileDownloaded(QString taskName, QByteArray fileBuf);
    void onFileDownloadFailed(QString taskName, QNetworkReply::NetworkError inError);
    void onCurrentDownloadProgress(QString taskName, qlonglong bytesReceived, qlonglong bytesTotal);
    void on_pb_install_clicked();
    void on_pb_close_clicked();
    void on_pb_skip_clicked();

private:
    explicit UpdatesMgr(QWidget* parent);

    struct Ui
    {
        QLabel* lb_logo = nullptr;
        QLabel* lb_infoText = nullptr;
        QLabel* lb_descText = nullptr;
        QProgressBar* progressBar = nullptr;
        QLabel* lb_progressText = nullptr;
        QVBoxLayout* mWebViewContainer = nullptr;
        QPushButton* pb_skip = nullptr;
        QPushButton* pb_close = nullptr;
        QPushButton* pb_install = nullptr;
    };
    void setupUi();

    // Reads the update document; true when it held a version.
    bool handleUpdateFileDownloaded(const QByteArray& data);
    // Verifies, stores and hands over a downloaded package.
    void handleSWDownloaded(const QByteArray& data);
    bool newVersionAvailable(const std::string& remoteVersion);
    bool saveFileTo(const QString& path, const QByteArray& data);
    // Hands the package to the installer launcher; true when an installer
    // was started.
    bool ExecuteLocalFile(const QString& path);
    void RemoveDownloadedFile(const QString& path);
    void setDownloadingMode(bool on);
    void createReleaseNotesView();
    void destroyReleaseNotesView();
    // The package's path in the package folder; empty when that folder
    // cannot be had.
    QString installerPathForVersion(const std::string& version);
    // Whether the package's signature from the document checks out with the
    // configured key; logs why not.
    bool verifyPackage(const QByteArray& data);
    // Stops the download, destroys the release-notes view and closes the
    // dialog (what "Remind Me Later" does, without its log line).
    void closeDialog();
    void showUpdateError();

    std::unique_ptr<Ui> mUi;
    Download* mDownload = nullptr;

    // The release notes' view and page, on an own profile kept in memory
    // only: the notes leave nothing behind.
    std::unique_ptr<KTXWebPage> mReleaseNotes;

    // The version the dialog offers, with what came with it in its entry:
    // "Install Update" downloads and names the package by it, "Skip This
    // Version" stores it. A later check replaces it only with an offer of
    // its own.
    struct Offer
    {
        std::string version;
        QString installTaskName;
        QString installerUrl;
        QByteArray signature; // of the package
        std::string releaseNotesUrl;
    };
    Offer mOffer;
    bool mShowUpToDate = false;
    KTXSoftwareCheckType mCheckType = kSoftwareCheckAtStartup;
    bool mDownloading = false;
    QList<Check> mChecks;
};

Q_DECLARE_METATYPE(UpdatesMgr::KTXSoftwareCheckType)
