// Shared by the update-check tests: private folders, an Ed25519 key pair
// made here, a recording installer launcher, a watcher that answers and
// records every message box, and a fixture with a fresh update dialog
// pointed at a local HTTP server.
#pragma once

#include "platform/InstallerLauncher.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "updates/UpdatesMgr.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace updatecheck {

// A key pair made once per process.
struct KeyPair
{
    QByteArray publicKeyBase64; // the raw 32-byte key
    // The base64 signature of data with the private key.
    QByteArray sign(const QByteArray& data) const;

    static const KeyPair& instance();
    ~KeyPair();

private:
    KeyPair();
    void* mPrivateKey = nullptr; // EVP_PKEY
};

class RecordingLauncher : public platform::InstallerLauncher
{
public:
    platform::InstallerHandOver HandOver(const QString& packagePath) override;

    bool startsInstaller = false;
    QStringList paths;
    QList<QByteArray> contents; // of the package at the moment of the hand-over
};

// Answers every message box that opens while it exists with its first
// button, and records its texts.
class BoxWatcher
{
public:
    BoxWatcher();
    ~BoxWatcher();

    struct Box
    {
        QString text;
        QString informativeText;
        QStringList buttons;
    };
    const QList<Box>& boxes() const { return mBoxes; }
    QStringList texts() const;
    void clear() { mBoxes.clear(); }

private:
    void poll();
    QTimer mTimer;
    QList<Box> mBoxes;
};

// A fresh dialog per test, the server and the seams set.
class UpdateCheck : public ::testing::Test
{
protected:
    static constexpr const char* kDocumentPath = "/app-version-check.json";

    void SetUp() override;
    void TearDown() override;

    // An entry of the document; a signature of the package is added when
    // given.
    static QJsonObject entry(const QString& version, const QString& downloadUrl = QString(),
                             const std::optional<QByteArray>& signature = std::nullopt);
    void serveDocument(const QJsonObject& document);
    void serveDocument(const QByteArray& body, int status = 200);
    // Serves a package at that path, signed by the test's key.
    QString servePackage(const QString& path, const QByteArray& package);

    // Runs a check and waits until its document is evaluated (or failed).
    void check(bool showUpToDate, UpdatesMgr::KTXSoftwareCheckType type);
    // Offers version (newer than ours) from "Manual" through a start-up
    // check, with a signed package; the dialog is shown.
    void offer(const QString& version, const QByteArray& package);
    // Clicks a button of the dialog by its object name.
    void click(const char* button);
    // Waits until the hand-over (or its refusal) is done.
    bool waitForLogLine(const std::string& text, int timeoutMs = 10000);
    int countLogLines(const std::string& text) const;

    QString packageFolder() const;
    QString packagePath(const QString& version) const;

    template <typename T> T* widget(const char* name) const { return mgr->findChild<T*>(QLatin1String(name)); }

    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<BoxWatcher> boxWatcher;
    std::unique_ptr<QTemporaryDir> cache;
    std::unique_ptr<ScopedEnv> cacheEnv;
    RecordingLauncher launcher;
    UpdatesMgr* mgr = nullptr;
    QList<UpdatesMgr::KTXSoftwareCheckType> available;
    int quits = 0;
    int evaluations = 0;
};

} // namespace updatecheck
