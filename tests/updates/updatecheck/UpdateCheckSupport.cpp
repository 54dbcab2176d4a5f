#include "UpdateCheckSupport.h"

#include "foundation/Settings.h"
#include "updates/UpdatesMgrTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <openssl/evp.h>

namespace updatecheck {

namespace {

// Settings and data of the whole process in private folders, before
// anything opens them.
struct PrivateFolders
{
    QTemporaryDir data;
    QTemporaryDir config;
    PrivateFolders()
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

const char* const kEvaluationEnds[] = {
    "no need update.",       "There is an update available",  "skip this version:",
    "Can't find valid data", "Parsing software update threw", "Update File failed",
};

} // namespace

KeyPair::KeyPair()
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (context && EVP_PKEY_keygen_init(context) == 1)
        EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    mPrivateKey = key;
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (key && EVP_PKEY_get_raw_public_key(key, raw, &length) == 1)
        publicKeyBase64 = QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64();
}

KeyPair::~KeyPair()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(mPrivateKey));
}

const KeyPair& KeyPair::instance()
{
    static const KeyPair pair;
    return pair;
}

QByteArray KeyPair::sign(const QByteArray& data) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    QByteArray result;
    if (context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(mPrivateKey)) == 1 &&
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       data.size()) == 1)
        result = QByteArray(reinterpret_cast<const char*>(signature), int(length)).toBase64();
    EVP_MD_CTX_free(context);
    return result;
}

platform::InstallerHandOver RecordingLauncher::HandOver(const QString& packagePath)
{
    paths.append(packagePath);
    QFile file(packagePath);
    contents.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    platform::InstallerHandOver result;
    result.installerStarted = startsInstaller;
    if (!startsInstaller) {
        result.text = QStringLiteral("Saved");
        result.informativeText = packagePath;
    }
    return result;
}

BoxWatcher::BoxWatcher()
{
    mTimer.setInterval(5);
    QObject::connect(&mTimer, &QTimer::timeout, [this] { poll(); });
    mTimer.start();
}

BoxWatcher::~BoxWatcher() = default;

void BoxWatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    Box seen;
    seen.text = box->text();
    seen.informativeText = box->informativeText();
    for (QAbstractButton* button : box->buttons())
        seen.buttons.append(button->text());
    mBoxes.append(seen);
    if (!box->buttons().isEmpty())
        box->buttons().first()->click();
    else
        box->reject();
}

QStringList BoxWatcher::texts() const
{
    QStringList list;
    for (const Box& box : mBoxes)
        list.append(box.text);
    return list;
}

void UpdateCheck::SetUp()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server for QtWebEngine";
    g_settings->remove(QStringLiteral("sw_update_skip_this_ver"));
    g_settings->remove(QStringLiteral("sw_update_always_new_version"));
    g_settings->remove(QStringLiteral("sw_update_release_notes_local_path"));
    cache = std::make_unique<QTemporaryDir>();
    cacheEnv = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", cache->path().toUtf8().constData());
    server = std::make_unique<FakeHttpServer>();
    ASSERT_TRUE(server->start());
    log = std::make_unique<LogCapture>();
    boxWatcher = std::make_unique<BoxWatcher>();
    UpdatesMgr_SetUpdateUrlForTesting(server->url(QLatin1String(kDocumentPath)));
    UpdatesMgr_SetPublicKeyForTesting(KeyPair::instance().publicKeyBase64);
    UpdatesMgr_SetInstallerLauncherForTesting(&launcher);
    UpdatesMgr_SetQuitForTesting([this] { ++quits; });
    // The offers are judged against a version of the tests' own, whatever
    // the project's version is.
    UpdatesMgr_SetCurrentVersionForTesting(std::string("2.2.0.5165"));
    mgr = UpdatesMgr::CreateInstance(nullptr);
    QObject::connect(mgr, &UpdatesMgr::UpdateAvailable,
                     [this](UpdatesMgr::KTXSoftwareCheckType type) { available.append(type); });
}

void UpdateCheck::TearDown()
{
    delete mgr;
    mgr = nullptr;
    UpdatesMgr_SetUpdateUrlForTesting(std::nullopt);
    UpdatesMgr_SetPublicKeyForTesting(std::nullopt);
    UpdatesMgr_SetSizeLimitForTesting(std::nullopt);
    UpdatesMgr_SetInstallerLauncherForTesting(nullptr);
    UpdatesMgr_SetQuitForTesting(nullptr);
    UpdatesMgr_SetCurrentVersionForTesting(std::nullopt);
    boxWatcher.reset();
    log.reset();
    server.reset();
    cacheEnv.reset();
    cache.reset();
}

QJsonObject UpdateCheck::entry(const QString& version, const QString& downloadUrl,
                               const std::optional<QByteArray>& signature)
{
    QJsonObject object{{QStringLiteral("Version"), version}};
    if (!downloadUrl.isEmpty())
        object.insert(QStringLiteral("downloadURL"), downloadUrl);
    if (signature)
        object.insert(QStringLiteral("Signature"), QString::fromLatin1(*signature));
    return object;
}

void UpdateCheck::serveDocument(const QJsonObject& document)
{
    serveDocument(QJsonDocument(document).toJson());
}

void UpdateCheck::serveDocument(const QByteArray& body, int status)
{
    server->route("GET", QLatin1String(kDocumentPath), FakeHttpResponse::json(status, body));
}

QString UpdateCheck::servePackage(const QString& path, const QByteArray& package)
{
    FakeHttpResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/vnd.debian.binary-package")));
    response.body = package;
    server->route("GET", path, response);
    return server->url(path).toString();
}

int UpdateCheck::countLogLines(const std::string& text) const
{
    int count = 0;
    for (const std::string& line : log->lines())
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

bool UpdateCheck::waitForLogLine(const std::string& text, int timeoutMs)
{
    return waitUntil([&] { return countLogLines(text) > 0; }, timeoutMs);
}

void UpdateCheck::check(bool showUpToDate, UpdatesMgr::KTXSoftwareCheckType type)
{
    auto ends = [this] {
        int count = 0;
        for (const char* end : kEvaluationEnds)
            count += countLogLines(end);
        return count;
    };
    const int before = ends();
    mgr->checkForUpdate(showUpToDate, type);
    ASSERT_TRUE(waitUntil([&] { return ends() > before; })) << "the check did not end";
}

void UpdateCheck::offer(const QString& version, const QByteArray& package)
{
    const QString url = servePackage(QStringLiteral("/packages/") + version + QStringLiteral(".deb"), package);
    serveDocument(QJsonObject{{QStringLiteral("Manual"), entry(version, url, KeyPair::instance().sign(package))}});
    const int offered = available.size();
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    ASSERT_EQ(available.size(), offered + 1);
    mgr->show();
}

void UpdateCheck::click(const char* button)
{
    auto* target = widget<QPushButton>(button);
    ASSERT_NE(target, nullptr) << button;
    target->click();
}

QString UpdateCheck::packageFolder() const
{
    return cache->path() + QStringLiteral("/Korvain/TessalyPad/updates");
}

QString UpdateCheck::packagePath(const QString& version) const
{
    return packageFolder() + QStringLiteral("/Tessaly_Pad_") + version + QStringLiteral(".deb");
}

} // namespace updatecheck
