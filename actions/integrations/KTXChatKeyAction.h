// The common key of the chat services (YouTube live chat, Mixer, Twitch):
// an account, a chat line and a viewers kind around one
// KTXServiceActionSupport. What differs between the services is one row
// (KTXChatKeyRow): the service's constants, the kind that sends the chat
// line, how an account counts as ready, and the table of the other kinds
// with the request each one makes.
//
// The base carries what the services share: a key is configured with an
// account that is ready and, for the chat-line kind, a line; a key press
// refreshes a viewers key and otherwise runs its kind's request; a routine
// runs only the kinds the row marks; the page shown adopts the only account
// of the type and starts the viewer polling; the polling follows the
// account and stops with the key.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"
#include "actions/integrations/KTXServiceActionSupport.h"

#include <QObject>
#include <QString>

#include <vector>

class KTXChatKeyAction;

// One kind of a chat key and what a press of it does. run returns what
// ProcessKeyDown answers: true once the request is made, whatever comes of
// it, unless the kind's request answers for itself (askChatKeyRequest).
struct KTXChatKeyCall
{
    const char* kind;
    bool runsInRoutine;
    bool (*run)(KTXChatKeyAction& key);
};

// What one chat service's keys are made of.
struct KTXChatKeyRow
{
    KTXServiceActionConstants service;
    // The kind that posts msg: configured only with a line.
    const char* messageKind;
    // Whether the key's account may be used; null asks for a display name.
    bool (*accountReady)(const AccountAbstract& account);
    // Every kind but the viewers kind (the base refreshes that one).
    std::vector<KTXChatKeyCall> calls;
};

// The run of a kind that makes one request of Key without arguments, of one
// whose request answers what ProcessKeyDown answers, and of one that posts
// the key's chat line.
template <class Key, void (Key::*request)()> bool runChatKeyRequest(KTXChatKeyAction& key);
template <class Key, bool (Key::*request)()> bool askChatKeyRequest(KTXChatKeyAction& key);
template <class Key, void (Key::*post)(const QString&)> bool postChatKeyLine(KTXChatKeyAction& key);

class KTXChatKeyAction : public QObject, public KTXAction
{
    Q_OBJECT

public:
    ~KTXChatKeyAction() override;

    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    bool customTitle(std::string& title, bool forDevice) const override;
    bool isConfigured() const override;
    bool canRunInRoutine() const override;
    bool awaitsResult() const override { return mSupport.awaitsResult(); }

    // Moves the viewer polling to the account.
    void SetAccountId(const QString& id);

    // The settings every chat key has (their keys are these names).
    QString accountId;
    QString msg;

protected slots:
    void onViewersQueried(int numOfViewers, QString errMsg);

protected:
    // Made only as a service's key: the row's calls take the key for the
    // service's class. row must outlive the key (the services keep theirs
    // as statics).
    KTXChatKeyAction(const KTXPluginAction* definition, KTXProfileActionSettings* record, const KTXChatKeyRow& row);

    const KTXChatKeyCall* callOfKind() const;

    const KTXChatKeyRow& mRow;
    KTXServiceActionSupport mSupport; // after accountId, which it reads
};

template <class Key, void (Key::*request)()> bool runChatKeyRequest(KTXChatKeyAction& key)
{
    (static_cast<Key&>(key).*request)();
    return true;
}

template <class Key, bool (Key::*request)()> bool askChatKeyRequest(KTXChatKeyAction& key)
{
    return (static_cast<Key&>(key).*request)();
}

template <class Key, void (Key::*post)(const QString&)> bool postChatKeyLine(KTXChatKeyAction& key)
{
    (static_cast<Key&>(key).*post)(key.msg);
    return true;
}
