/*
 * Answers each connection query with false, after recording the query as fixed text.
 */
#include "bridges/XSplitQt.h"

#include "bridges/KTXBridgeCalls.h"

XSplitQt* XSplitQt::GetInstance()
{
    static XSplitQt* instance = new XSplitQt();
    return instance;
}

bool XSplitQt::IsConnected() const
{
    KTXBridgeCalls_Record("XSplitQt::IsConnected()");
    return false;
}
