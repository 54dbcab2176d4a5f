// The hidden web pages that speak the services' sockets: a view that is
// never shown, an off-the-record profile, a page on it and the web channel
// through which the page reaches the program.
#pragma once

#include <QString>

class QObject;
class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// Makes the view (no parent, never shown, named "mWebEngineView"), an
// off-the-record profile (no name, no parent) and a page on that profile
// (no parent), set as the view's page.
void KTXMakeHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page);

// A web channel (child of the page) that offers the object to the page's
// scripts under the name, set as the page's channel.
QWebChannel* KTXOfferToHiddenWebPage(QWebEnginePage* page, const QString& name, QObject* object);

// Takes the channel off the page and the page off the view, then deletes
// the channel, the page, the profile (after the page made with it) and the
// view, each if present; all four are null afterwards.
void KTXDestroyHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page,
                             QWebChannel*& channel);
