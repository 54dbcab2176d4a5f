#include "support/QtMessageCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex gMessagesMutex;
QStringList* gMessages = nullptr;

} // namespace

QtMessageCapture::QtMessageCapture()
{
    QMutexLocker lock(&gMessagesMutex);
    gMessages = new QStringList;
    mPrevious = qInstallMessageHandler(&QtMessageCapture::handler);
}

QtMessageCapture::~QtMessageCapture()
{
    qInstallMessageHandler(mPrevious);
    QMutexLocker lock(&gMessagesMutex);
    delete gMessages;
    gMessages = nullptr;
}

QStringList QtMessageCapture::lines() const
{
    QMutexLocker lock(&gMessagesMutex);
    return gMessages ? *gMessages : QStringList();
}

void QtMessageCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&gMessagesMutex);
    if (gMessages)
        gMessages->append(message);
}
