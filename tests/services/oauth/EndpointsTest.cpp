// The table of service addresses and its test seam.
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceEndpoints, BuiltInAddressesAreHttpsWithClientIdsAndSecrets)
{
    KTXServiceEndpoints_ResetForTesting();
    for (AccountType type :
         {AccountTypeTwitter, AccountTypeLiveChat, AccountTypeStreamlabs, AccountTypeTwitch, AccountTypeTipeeeStream}) {
        SCOPED_TRACE(int(type));
        const KTXServiceEndpoint e = KTXServiceEndpoints::of(type);
        EXPECT_EQ(e.api.scheme(), "https");
        EXPECT_EQ(e.signIn.scheme(), "https");
        EXPECT_FALSE(e.api.host().isEmpty());
        EXPECT_FALSE(e.clientId.isEmpty());
        EXPECT_FALSE(e.clientSecret.isEmpty());
        for (const QUrl& other : {e.token, e.upload, e.socket, e.scripts}) {
            if (!other.isEmpty()) {
                EXPECT_EQ(other.scheme(), "https");
            }
        }
    }
    // Mixer has closed: no address of it is left to reach.
    const KTXServiceEndpoint mixer = KTXServiceEndpoints::of(AccountTypeMixer);
    EXPECT_TRUE(mixer.api.isEmpty() && mixer.signIn.isEmpty() && mixer.token.isEmpty() && mixer.chat.isEmpty());
    // YouTube's tokens come from a host of their own.
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeLiveChat).token, QUrl("https://oauth2.googleapis.com"));
    // The Twitch chat goes over TLS.
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeTwitch).chat.scheme(), "ircs");
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeTwitch).chat.port(), 6697);
}

TEST(ServiceEndpoints, TestSeamRedirectsAddressesAndLookups)
{
    KTXServiceEndpoint local;
    local.api = QUrl("http://127.0.0.1:4000/base/");
    KTXServiceEndpoints_SetForTesting(AccountTypeMixer, local);
    EXPECT_EQ(KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeMixer).api, "/api/v1/oauth/token"),
              QUrl("http://127.0.0.1:4000/base/api/v1/oauth/token"));
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeTwitch).api.scheme(), "https");

    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& name) {
        QHostInfo info;
        info.setHostName(name);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString("not found");
        return info;
    });
    const QHostInfo failed = KTXServiceEndpoints::lookupHost("api.twitch.tv");
    EXPECT_EQ(failed.error(), QHostInfo::HostNotFound);
    KTXServiceEndpoints_ResetForTesting();
    EXPECT_EQ(KTXServiceEndpoints::lookupHost("127.0.0.1").error(), QHostInfo::NoError);
    EXPECT_TRUE(KTXServiceEndpoints::of(AccountTypeMixer).api.isEmpty());
}

} // namespace
