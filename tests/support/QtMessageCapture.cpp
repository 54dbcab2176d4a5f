#include "support/QtMessageCapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QVector>

namespace {

using Message = QPair<QtMsgType, QString>;

QMutex gMessagesMutex;
QVector<Message>* gMessages = nullptr;

} // namespace

QtMessageCapture::QtMessageCapture()
{
    QMutexLocker lock(&gMessagesMutex);
    gMessages = new QVector<Message>;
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
    QStringList lines;
    if (gMessages)
        for (const Message& message : *gMessages)
            lines.append(message.second);
    return lines;
}

QStringList QtMessageCapture::lines(QtMsgType type) const
{
    QMutexLocker lock(&gMessagesMutex);
    QStringList lines;
    if (gMessages)
        for (const Message& message : *gMessages)
            if (message.first == type)
                lines.append(message.second);
    return lines;
}

void QtMessageCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&gMessagesMutex);
    if (gMessages)
        gMessages->append({type, message});
}
