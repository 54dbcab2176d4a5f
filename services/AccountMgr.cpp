#include "services/AccountMgr.h"

namespace {

AccountMgr* gAccountMgr = nullptr;

} // namespace

AccountMgr* AccountMgr::instance()
{
    if (!gAccountMgr)
        gAccountMgr = new AccountMgr();
    return gAccountMgr;
}

void AccountMgr::DeleteInstance()
{
    delete gAccountMgr;
    gAccountMgr = nullptr;
}
