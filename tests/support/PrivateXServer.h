// An X server of the test process's own: a private Xvfb, so that no other
// test's windows or root window properties interfere. Started with
// -noreset: root window properties (the X resources, EWMH properties) stay
// when the last client disconnects.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include <sys/types.h>

class PrivateXServer
{
public:
    // The server of this process, started on the first call (also before the
    // application object exists). A child process started with
    // childEnvironment() uses its parent's server instead.
    static PrivateXServer& instance();

    // The display name (":N"). Without Xvfb installed it is the display the
    // tests run under, if any (else empty); an Xvfb that does not start ends
    // the test process with a line on standard error rather than share
    // another display.
    const QByteArray& display() const { return mDisplay; }

    // Replaces the X resources (RESOURCE_MANAGER of the root window, what
    // xrdb keeps) with the given text, e.g. "Xft.dpi:\t120\n"; an empty text
    // removes them. False when the server cannot be reached.
    bool setResources(const QByteArray& resources) const;

    // The environment of this process with DISPLAY naming the private server
    // and the mark that makes a child test process use it too.
    QProcessEnvironment childEnvironment() const;

    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

private:
    PrivateXServer();

    pid_t mServer = 0;
    QByteArray mDisplay;
};
