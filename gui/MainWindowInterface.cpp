#include "gui/MainWindowInterface.h"

namespace {

MainWindowInterface* gMainWindow = nullptr;

} // namespace

void RegisterMainWindowInterface(MainWindowInterface* window)
{
    gMainWindow = window;
}

MainWindowInterface* GetMainWindowInterface()
{
    return gMainWindow;
}
