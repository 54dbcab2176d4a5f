// The property form of the TipeeeStream scene-element key
// ("com.korvain.tessalypad.tipeeestream.sceneelement"): besides the common
// widgets of every form it has three rows, "Account:", "Scene:" and
// "Element:", each a drop-down list. The account list is the shared account
// part's; the scene and element lists come from the account's live
// TipeeeStream client, which reads them from the service on its worker
// thread and keeps the last ones. While a list is on its way its row shows
// "Updating Scene List…" or "Updating Source List…"; each report of the
// client fills the rows again. Elements that cannot be triggered remotely
// read "%1 (disabled)", inactive ones "%1 (inactive)".
//
// Every choice is written into the key's action (accountId, sceneId,
// sourceId) and the profile saved at once; the key's picture does not
// change. The element list only ever shows items fetched for the scene
// selected in the form: the client's cached items count only when they
// carry that scene's token, otherwise that scene's items are asked for.
// Refresh asks for the scene list again (the form is not made anew).
//
// The form keeps no pointer to an account or a client: it looks them up at
// every step. GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class AccountFormPart;
class KA_TipeeeStream;
class KTXComboBox;
class QHBoxLayout;
class QLabel;

// The widgets of the form: the common set with "Account:" as the caption
// of its content row, then the scene and element rows below it.
struct Form9Ui
{
    FormCommonUi common;
    KTXComboBox* cb_account = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr; // caption of the scene row
    QLabel* lb_text2 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr; // caption of the element row
    QLabel* lb_text3 = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr; // scene row
    QLabel* le_titleSpacing_4 = nullptr;
    KTXComboBox* cb_scene = nullptr;
    QHBoxLayout* horizontalLayout_11 = nullptr; // element row
    QLabel* le_titleSpacing_5 = nullptr;
    KTXComboBox* cb_source = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form9 : public DetailViewForm
{
    Q_OBJECT

public:
    Form9(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form9() override;

    // Always 6 (TipeeeStream).
    int accountType() override;
    // Shows the account entry of that name as current; nothing else changes.
    void selectAccount(QString name) override;

    const Form9Ui& ui() const { return *mUi; }

private slots:
    void onAccountIndexChanged(int idx);
    void onSceneIndexChanged(int idx);
    void onSourceIndexChanged(int idx);
    // Reports of the clients: only the edited action's account counts.
    void onSceneInfoListUpdated(QString accountId);
    void onSourceInfoListUpdated(QString accountId);
    // Asks for the scene list again.
    void onClickRefreshButton();

private:
    // Brings the three lists in line with the action and the client's
    // cached lists; with refresh, asks the client for the scene list again.
    void syncContent(bool refresh);

    Form9Ui* mUi;
    KA_TipeeeStream* mTipeee = nullptr;   // the edited action as its class; null for another class
    AccountFormPart* mAccounts = nullptr; // child of the form
    // Set while syncContent fills the lists: the list slots then do nothing.
    bool mSyncing = false;
};
