// The redirect port of a test's sign-ins in the desktop's browser, for the
// suites that link the services library: a port of the test's own
// (reserved on 127.0.0.1 and ::1 while the object lives) on which every
// sign-in takes its redirect, instead of the registered port 8888 that a
// program on the same machine, or another test, may hold. Header only: the
// support library itself does not link the services.
#pragma once

#include "services/oauth/KTXBrowserSignInTesting.h"
#include "support/ReservedPort.h"

#include <QString>
#include <QUrl>

class SignInPort
{
public:
    SignInPort() : mReserved(0, true) { KTXBrowserSignIn_SetPortForTesting(mReserved.port()); }
    ~SignInPort() { KTXBrowserSignIn_ResetForTesting(); }
    SignInPort(const SignInPort&) = delete;
    SignInPort& operator=(const SignInPort&) = delete;

    bool isValid() const { return mReserved.isValid(); }
    quint16 port() const { return mReserved.port(); }
    // A registered redirect address ("http://127.0.0.1:8888") as this
    // test's sign-ins send it: with the test's port.
    QString redirect(const QString& registered) const
    {
        QUrl url(registered);
        url.setPort(port());
        return url.toString();
    }

private:
    ReservedPort mReserved;
};
