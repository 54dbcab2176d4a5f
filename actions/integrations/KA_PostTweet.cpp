#include "actions/integrations/KA_PostTweet.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfileActionSettings.h"
#include "services/twitter/KTXTwitter.h"

#include <QVariantMap>

#include <cmath>

ORV_DBG_MODULE("KA_PostTweet")

namespace {

const char kStatusSignal[] = "2statusPosted(int,QVariant)";
const char kStatusSlot[] = "1onTweetStatusPosted(int,QVariant)";
const char kProgressSignal[] = "2statusProgress(int,int,QVariant)";
const char kProgressSlot[] = "1onTweetStatusProgress(int,int,QVariant)";

const char kMessageKey[] = "LastTweetMessage";
const char kMediaKey[] = "UploadMediaPath";

// The stored authorisation is no longer valid: sign in again.
constexpr int kTwitterInvalidToken = 89;
// The upload's progress look (a pie slice of the percentage).
constexpr unsigned kProgressFlags = 16;

KTXServiceActionConstants tweetConstants()
{
    KTXServiceActionConstants constants{};
    constants.type = AccountTypeTwitter;
    constants.className = "KA_PostTweet";
    constants.instanceNotFound = "Can't find twitter instance according account!";
    constants.freshLoginError = kTwitterInvalidToken;
    constants.relinkFreshText = "Got Twitter error that requires relinking";
    constants.relinkUnreachableText = "Got Twitter error that requires relinking (suppose network is reachable)";
    constants.errorFormat = "Got Twitter error %d";
    constants.accountNotFound = "Could not find Twitter account";
    constants.logsMissingAccountMgr = false;
    return constants;
}

// The tweet's text for the debug line.
QString tweetText(const QVariant& messageWithMedia)
{
    const QVariantMap map = messageWithMedia.toMap();
    return map.isEmpty() ? messageWithMedia.toString() : map.value(kMessageKey).toString();
}

} // namespace

KA_PostTweet::KA_PostTweet(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mSupport(this, this, accountId, tweetConstants())
{
}

KA_PostTweet::~KA_PostTweet()
{
    QObject::disconnect(mBusyWatch);
}

void KA_PostTweet::prepareForDisplay(KTXBridgeMask& /*mask*/)
{
    mSupport.prepareForDisplay([this](const QString& id) { accountId = id; });
}

bool KA_PostTweet::isConfigured() const
{
    if (msg.isEmpty() || accountId.isEmpty())
        return false;
    const AccountAbstract* account = mSupport.account();
    if (!account || account->displayName().isEmpty())
        return false;
    if (mBusy)
        return true;
    // Without a live instance the press goes on, and the request says why
    // nothing was sent.
    const auto* service = qobject_cast<const KTXTwitter*>(mSupport.instance());
    return !service || !service->isUploadingMedia();
}

bool KA_PostTweet::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    postTweetMsg(msg);
    return true;
}

bool KA_PostTweet::customImage(QPixmap& image, bool /*forDevice*/) const
{
    if (attachPatch.isEmpty())
        return false;
    if (mRecord && !mRecord->GetStateImage(0).empty())
        return false;
    const QPixmap picture(QString::fromStdString(
        resourceImagePath("btn_twitter_post_message_attachment", "png", kResourceImageForScreen)));
    if (picture.isNull())
        return false;
    image = picture;
    return true;
}

void KA_PostTweet::setSettings(const nlohmann::json& settings)
{
    accountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    msg = KTXServiceActionSupport::readString(settings, "msg", QString());
    attachPatch = KTXServiceActionSupport::readString(settings, "attachPatch", QString());
}

nlohmann::json KA_PostTweet::getSettings() const
{
    return nlohmann::json{
        {"accountId", accountId.toStdString()}, {"msg", msg.toStdString()}, {"attachPatch", attachPatch.toStdString()}};
}

int KA_PostTweet::ProgressPercent(int chunk, int nchunks)
{
    if (nchunks <= 0)
        return -1;
    return static_cast<int>(std::ceil(chunk * 100.0 / nchunks));
}

void KA_PostTweet::postTweetMsg(const QString& text)
{
    KTXServiceRequest request;
    request.operation = "postTweetMsg";
    request.signal = kStatusSignal;
    request.slot = kStatusSlot;
    request.gap = {attachPatch.isEmpty() ? 5000 : 20000, "Can't tweet in next %dsecs!"};
    auto* service = qobject_cast<KTXTwitter*>(mSupport.beginRequest(request));
    if (!service)
        return;
    const QVariantMap message{{kMessageKey, text}, {kMediaKey, attachPatch}};
    mSupport.connectResult(service, kProgressSignal, kProgressSlot);
    if (!attachPatch.isEmpty()) {
        mBusy = true;
        // Deleting the instance (the account removed or linked anew) ends the
        // wait: no result would come.
        QObject::disconnect(mBusyWatch);
        mBusyWatch = connect(service, &QObject::destroyed, this, [this] {
            if (mBusy)
                mSupport.log("postTweetMsg", "The Twitter instance went away during the upload");
            clearBusy();
        });
    }
    service->postStatusUpdate(QVariant(message));
}

void KA_PostTweet::clearBusy()
{
    mBusy = false;
    QObject::disconnect(mBusyWatch);
    mBusyWatch = QMetaObject::Connection();
}

void KA_PostTweet::RelinkAfterAuthenticationError(const QVariant& lastRequest, bool freshLogin)
{
    mSupport.relink(lastRequest, freshLogin);
}

void KA_PostTweet::onTweetStatusProgress(int chunk, int nchunks, QVariant /*messageWithMedia*/)
{
    const int percent = ProgressPercent(chunk, nchunks);
    if (percent < 0) {
        mSupport.log("onTweetStatusProgress", "Ignored an upload step %d of %d", chunk, nchunks);
        return;
    }
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    if (!model)
        return;
    const KTXKeyPosition position = model->GetPositionOfAction(this);
    if (position.column < 0 || position.row < 0)
        return;
    const QSize grid = model->GetGridSize();
    const bool inGrid = position.column < grid.width() && position.row < grid.height();
    const int keyIndex = inGrid ? position.column + position.row * grid.width() : -1;
    if (keyIndex < 0)
        return;
    KTXDeviceManager::GetInstance()->UploadKeyImage(model->GetDeviceId(), keyIndex, model->GetCachedKeyImage(position),
                                                    kProgressFlags, percent, KTXCommCallback());
}

void KA_PostTweet::onTweetStatusPosted(int errNo, QVariant messageWithMedia)
{
    clearBusy();
    const bool lastEmpty = messageWithMedia.toMap().isEmpty() && messageWithMedia.toString().isEmpty();
    const bool keep = !mSupport.isRoutineStep() && !lastEmpty &&
                      (errNo == kTwitterInvalidToken || errNo == KTXServiceResult::kUnreachableAtLink);
    if (!keep)
        mSupport.dropResult(kProgressSignal, kProgressSlot);
    const KTXServiceOutcome outcome = mSupport.handleResult("onTweetStatusPosted", errNo, messageWithMedia,
                                                            kStatusSignal, kStatusSlot, true, !lastEmpty);
    if (outcome == KTXServiceOutcome::Succeeded) {
        mSupport.log("onTweetStatusPosted", "POSTED Twitter: %s", tweetText(messageWithMedia).toUtf8().constData());
        mSupport.showResult(false);
    }
}
