// The Accounts tab: the linked streaming-service accounts of the account
// manager, linking a new one, removing one, and the selected one's details.
#include "preferences/Preference.h"
#include "preferences/PreferenceUi.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXMultiLineLabel.h"
#include "gui/ResourceImages.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "platform/WebBrowser.h"
#include "services/AccountMgr.h"
#include "services/mixer/KTXMixer.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QUrl>

// Lists the linked accounts in a two-column table and shows the selected one's details beside the
// controls to link, remove or visit it. A row holds no account pointer, only the account's type
// and unique id, and the handlers use that pair to look the account up again in AccountMgr. The
// table is rebuilt as a whole with FillAccountsTable. While rows are removed or selected by code
// its signals are blocked, so the details and buttons are then refreshed by direct calls. Linking
// starts from a menu whose entries carry an index into kServices.
ORV_DBG_MODULE("PreferenceAccounts")

namespace {

const int kAccountRowHeight = 32;
const int kAccountTableMaxHeight = 290;
// The roles under which the name item in column 1 keeps its account's key. They start at
// Qt::UserRole because Qt uses the lower numbers itself.
const int kTypeRole = Qt::UserRole;
const int kUniqueIdRole = Qt::UserRole + 1;

// The services menu, in menu-number order.
struct ServiceEntry
{
    const char* text;
    AccountType type;
};
// An entry's position here is the number its menu action carries, and onAddAccountButtonClicked
// indexes this array with it. Number 3, for example, is Twitch.
const ServiceEntry kServices[] = {
    {"Mixer", AccountTypeMixer},   {"Streamlabs", AccountTypeStreamlabs}, {"TipeeeStream", AccountTypeTipeeeStream},
    {"Twitch", AccountTypeTwitch}, {"Twitter", AccountTypeTwitter},       {"YouTube", AccountTypeLiveChat},
};

// A type without a case leaves the name null and gets an empty icon, so the row or menu entry
// still appears, only without a picture.
QIcon serviceIcon(AccountType type)
{
    const char* name = nullptr;
    switch (type) {
    case AccountTypeTwitter:
        name = "twitter_logo";
        break;
    case AccountTypeLiveChat:
        name = "youtube_logo";
        break;
    case AccountTypeMixer:
        name = "mixer_logo";
        break;
    case AccountTypeStreamlabs:
        name = "streamlabs_logo";
        break;
    case AccountTypeTwitch:
        name = "twitch_logo";
        break;
    case AccountTypeTipeeeStream:
        name = "btn_tipeeestream_logo";
        break;
    }
    if (!name)
        return QIcon();
    return QIcon(QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen)));
}

} // namespace

// Works on copies of both values and lets the caller pass null for a result it doesn't need.
// "Studio (a@b)" with the address "a@b" gives "Studio" and "a@b", so the details don't show the
// address twice.
void Preference::SplitAccountNameAndEmail(const QString& displayName, const QString& emailValue, QString* name,
                                          QString* email)
{
    QString n = displayName;
    QString e = emailValue;
    // The second value may be a plain name, and without an @ it is not shown as an address.
    if (!e.contains(QLatin1Char('@')))
        e.clear();
    // A name that only repeats the address is dropped, which leaves it in the email line alone.
    if (!n.isEmpty() && n == e)
        n.clear();
    if (!n.isEmpty() && !e.isEmpty()) {
        // For "a@b" the ending is the 6 characters " (a@b)", and cutting them from "Studio (a@b)"
        // leaves "Studio".
        const QString ending = QStringLiteral(" (%1)").arg(e);
        if (n.endsWith(ending))
            n.chop(ending.size());
    }
    // With no address given, the display name is the last place to find one. A bare "a@b" has no
    // parentheses, doesn't match and stays the name.
    if (e.isEmpty() && !n.isEmpty() && n.contains(QLatin1Char('@'))) {
        // The first group is greedy, so the split falls at the last " (" that still has an @
        // behind it: "Studio (live) (a@b)" gives "Studio (live)" and "a@b".
        static const QRegularExpression pattern(QStringLiteral("^(.*) \\((.*@.*)\\)$"));
        const QRegularExpressionMatch match = pattern.match(n);
        if (match.hasMatch()) {
            e = match.captured(2);
            n = match.captured(1);
        }
    }
    if (name)
        *name = n;
    if (email)
        *email = e;
}

QMenu* Preference::CreateServicesMenu()
{
    // The menu is a child of this widget, which deletes it at the latest in its own destructor.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("servicesMenu"));
    applyMenuStyleSheet(menu, false, true);
    // A QMenu doesn't show its actions' tooltips by default, and the disabled entry's reason is
    // told in one.
    menu->setToolTipsVisible(true);
    for (int number = 0; number < static_cast<int>(sizeof(kServices) / sizeof(kServices[0])); ++number) {
        QAction* action = menu->addAction(serviceIcon(kServices[number].type), QLatin1String(kServices[number].text));
        action->setData(number);
        // Mixer keeps its place in the menu, but no new account can be linked.
        if (kServices[number].type == AccountTypeMixer) {
            action->setEnabled(false);
            action->setToolTip(KTXMixer::closedReason());
        }
        KTXSafeConnect::Connect(action, SIGNAL(triggered()), this, SLOT(onAddAccountButtonClicked()));
    }
    return menu;
}

// Rebuilds all rows in the manager's sorted order. Without a manager the table stays as it is.
void Preference::FillAccountsTable()
{
    AccountMgr* accounts = AccountMgr::instance();
    if (!accounts)
        return;
    QTableWidget* table = ui->tw_account;
    {
        // Keeps the table from announcing a changed selection while its rows are being taken away.
        const QSignalBlocker blocker(table);
        // Going from the last row up leaves the indexes still to be visited unchanged.
        for (int row = table->rowCount() - 1; row >= 0; --row)
            table->removeRow(row);
    }
    for (const AccountAbstract* account : accounts->GetAllAccountsSorted())
        AddAccountRow(account);
    // Five accounts make 160 pixels. Ten would make 320 and are cut to 290, so the table scrolls.
    // With none the height is 0 and the explanation label shows instead.
    table->setFixedHeight(std::min(table->rowCount() * kAccountRowHeight, kAccountTableMaxHeight));
    table->setColumnWidth(0, 40);
    table->setColumnWidth(1, table->width() - 40);
    ui->addAccountExplanationLabel->setVisible(table->rowCount() == 0);
}

// Appends one row: a button with the service's icon in column 0 and the name item in column 1.
// Only the name item carries the role data, so lookups by row read column 1.
void Preference::AddAccountRow(const AccountAbstract* account)
{
    if (!account)
        return;
    QTableWidget* table = ui->tw_account;
    const int row = table->rowCount();
    table->insertRow(row);
    table->setRowHeight(row, kAccountRowHeight);

    auto* button = new QPushButton();
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("background-color: transparent;"));
    button->setIcon(serviceIcon(account->type()));
    button->setIconSize(QSize(20, 20));
    // The button covers its cell and takes the click itself, so it carries the same key as the
    // name item and onAccountIconClicked can select the row from it.
    button->setProperty("AccountType", static_cast<int>(account->type()));
    button->setProperty("UniqueIdentifier", account->uniqueId());
    KTXSafeConnect::Connect(button, SIGNAL(clicked()), this, SLOT(onAccountIconClicked()));
    // The table owns the button from here on and deletes it together with the row.
    table->setCellWidget(row, 0, button);

    auto* item = new QTableWidgetItem(account->displayName());
    // Without the edit flag a double click opens no editor on the name.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setData(kTypeRole, static_cast<int>(account->type()));
    item->setData(kUniqueIdRole, account->uniqueId());
    table->setItem(row, 1, item);
}

// Selects the row whose type and id both match, since the id alone is compared only within one
// service. When no row matches, the selection stays, but the details and buttons are refreshed all
// the same.
void Preference::SelectAccountRow(AccountType type, const QString& uniqueId)
{
    QTableWidget* table = ui->tw_account;
    // The earlier state is kept and put back at the end, so a caller that had already blocked the
    // signals finds them still blocked.
    const bool wasBlocked = table->blockSignals(true);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, 1);
        if (item && item->data(kTypeRole).toInt() == static_cast<int>(type) &&
            item->data(kUniqueIdRole).toString() == uniqueId) {
            table->selectRow(row);
            table->scrollToItem(item);
            break;
        }
    }
    RefreshAccountDetails();
    RefreshAccountButtons();
    table->blockSignals(wasBlocked);
}

void Preference::RefreshAccountButtons()
{
    ui->minusAccountButton->setEnabled(!ui->tw_account->selectedItems().isEmpty());
}

// The strings start empty and each field shows only when its string has text. No selection, no
// manager and an account that can't be found therefore all clear the pane through the same lines
// below.
void Preference::RefreshAccountDetails()
{
    PreferenceUi& u = *ui;
    QString name, email, serviceName, website, lastError;
    // Set by the selected row, not by the account found: a row whose account is gone hides the
    // "select" label but leaves the fields empty.
    bool selection = false;
    AccountMgr* accounts = AccountMgr::instance();
    const QList<QTableWidgetItem*> selected = u.tw_account->selectedItems();
    if (accounts && !selected.isEmpty()) {
        selection = true;
        // The account is found through the row's name item, whichever
        // column's item came first.
        const QTableWidgetItem* item = u.tw_account->item(selected.first()->row(), 1);
        const AccountAbstract* account =
            item ? accounts->FindAccount(static_cast<AccountType>(item->data(kTypeRole).toInt()),
                                         item->data(kUniqueIdRole).toString())
                 : nullptr;
        if (account) {
            SplitAccountNameAndEmail(account->displayName(), account->emailOrName(), &name, &email);
            serviceName = QString::fromStdString(account->serviceName());
            website = QString::fromStdString(account->websiteUrl());
            lastError = account->lastError();
            // A stored Mixer account stays listed with the reason it does
            // nothing, and without a button to the closed site.
            if (account->type() == AccountTypeMixer) {
                lastError = KTXMixer::closedReason();
                website.clear();
            }
            // An error that starts with this sentence is cut down to it, which drops whatever
            // detail follows.
            const QString dailyLimit = QStringLiteral("Daily Limit Exceeded.");
            if (lastError.startsWith(dailyLimit))
                lastError = dailyLimit;
        }
    }
    u.selectAccountLabel->setVisible(!selection);
    u.accountNameValue->setText(name);
    u.accountNameValue->setVisible(!name.isEmpty());
    u.accountNameLabel->setVisible(!name.isEmpty());
    u.accountEmailValue->setText(email);
    u.accountEmailValue->setVisible(!email.isEmpty());
    u.accountEmailLabel->setVisible(!email.isEmpty());
    u.accountLastErrorValue->setText(lastError);
    u.accountLastErrorValue->setVisible(!lastError.isEmpty());
    u.accountLastErrorLabel->setVisible(!lastError.isEmpty());
    u.openWebsiteButton->setText(tr("Open %1").arg(serviceName));
    // The address travels with the button, where onOpenWebsiteButtonClicked reads it back.
    u.openWebsiteButton->setProperty("websiteURL", website);
    u.openWebsiteButton->setVisible(!serviceName.isEmpty() && !website.isEmpty());
}

// The refill drops the old rows and their selection, so a newly linked account's row can be
// selected only afterwards.
void Preference::onAccountsDidChange(AccountType inAccountType, QString inAccountUniqueID, QString, bool inIsNewAccount)
{
    FillAccountsTable();
    if (inIsNewAccount)
        SelectAccountRow(inAccountType, inAccountUniqueID);
}

void Preference::onAccountIconClicked()
{
    QObject* button = sender();
    if (!button)
        return;
    SelectAccountRow(static_cast<AccountType>(button->property("AccountType").toInt()),
                     button->property("UniqueIdentifier").toString());
}

void Preference::onAccountSelectionChangedSlot()
{
    RefreshAccountDetails();
    RefreshAccountButtons();
}

void Preference::onAddAccountButtonClicked()
{
    AccountMgr* accounts = AccountMgr::instance();
    auto* action = qobject_cast<QAction*>(sender());
    if (!accounts || !action)
        return;
    bool isNumber = false;
    // An action without a number converts to 0, which is a real entry, so the flag is needed to
    // tell the two apart.
    const int number = action->data().toInt(&isNumber);
    if (!isNumber || number < 0 || number >= static_cast<int>(sizeof(kServices) / sizeof(kServices[0]))) {
        KTXLOG("Unknown service menu entry %s", action->data().toString().toUtf8().constData());
        return;
    }
    // The menu entry is disabled already. This check also covers a trigger that doesn't come from
    // a click on it.
    if (kServices[number].type == AccountTypeMixer) {
        KTXLOG("%s: no new account is linked", KTXMixer::kClosedReason);
        return;
    }
    accounts->DoLinkNewAccount(kServices[number].type, QVariant(), QString(), nullptr);
}

// Takes the first selected item's row and reads the key from its name item. The question to the
// user is left to RemoveAccount.
void Preference::onDeleteAccountButtonClicked()
{
    const QList<QTableWidgetItem*> selected = ui->tw_account->selectedItems();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem* item = ui->tw_account->item(selected.first()->row(), 1);
    if (!item)
        return;
    RemoveAccount(static_cast<AccountType>(item->data(kTypeRole).toInt()), item->data(kUniqueIdRole).toString());
}

// Removes an account after a question. Only a Yes goes on, and an unknown type and id are logged
// before anything is asked.
void Preference::RemoveAccount(AccountType type, const QString& uniqueId)
{
    AccountMgr* accounts = AccountMgr::instance();
    AccountAbstract* account = accounts ? accounts->FindAccount(type, uniqueId) : nullptr;
    if (!account) {
        KTXLOG("No account of type %d with that id", static_cast<int>(type));
        return;
    }
    KTXLOG("Remove account with embedded info: type->%d,  uniqueID->%s", static_cast<int>(type),
           uniqueId.toUtf8().constData());
    const QString displayName = account->displayName();
    const int answer = showStyledMessageBox(tr("Do you want to remove this account?"),
                                            tr("Actions will no longer be able to access \"%1\".").arg(displayName),
                                            tr("Remove"), tr("Cancel"), false, QString(), nullptr, false);
    if (answer != QMessageBox::Yes)
        return;
    // The question's modal loop lets other work run: look the account up
    // again rather than trusting the pointer from before.
    account = accounts->FindAccount(type, uniqueId);
    if (!account) {
        KTXLOG("The account went away during the question");
        FillAccountsTable();
        return;
    }
    accounts->RemoveAccount(account);
    FillAccountsTable();
    // The refill removed the selected row with the signals blocked, so the pane and the remove
    // button are brought up to date by hand.
    RefreshAccountDetails();
    RefreshAccountButtons();
}

void Preference::onOpenWebsiteButtonClicked()
{
    QObject* button = sender();
    if (!button)
        return;
    const QString address = button->property("websiteURL").toString();
    if (address.isEmpty())
        return;
    // The tolerant mode lets QUrl mend small slips in the address, such as an unencoded space.
    platform::openAddress(QUrl(address, QUrl::TolerantMode));
}
