// Collects Qt's debug output (every message type, from any thread) while it
// exists; the previous message handler comes back when it goes.
#pragma once

#include <QStringList>
#include <QtGlobal>

class QtMessageCapture
{
public:
    QtMessageCapture();
    ~QtMessageCapture();
    QtMessageCapture(const QtMessageCapture&) = delete;
    QtMessageCapture& operator=(const QtMessageCapture&) = delete;

    // Every message, in the order written.
    QStringList lines() const;
    // The messages of one type (qDebug()'s: QtDebugMsg), in the order written.
    QStringList lines(QtMsgType type) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler mPrevious;
};
