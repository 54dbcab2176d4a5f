#include "updates/UpdatesMgr.h"

namespace {

UpdatesMgr* gUpdatesMgr = nullptr;

} // namespace

UpdatesMgr* UpdatesMgr::CreateInstance(QWidget* parent)
{
    if (!gUpdatesMgr) {
        qRegisterMetaType<UpdatesMgr::KTXSoftwareCheckType>("UpdatesMgr::KTXSoftwareCheckType");
        gUpdatesMgr = new UpdatesMgr(parent);
    }
    return gUpdatesMgr;
}

UpdatesMgr* UpdatesMgr::instance()
{
    return gUpdatesMgr;
}

UpdatesMgr::UpdatesMgr(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdatesMgr"));
    setWindowTitle(tr("Software Update"));
}

UpdatesMgr::~UpdatesMgr()
{
    if (gUpdatesMgr == this)
        gUpdatesMgr = nullptr;
}

void UpdatesMgr::checkForUpdate(bool showUpToDateMessage, UpdatesMgr::KTXSoftwareCheckType type)
{
    mChecks.append({showUpToDateMessage, type});
}
