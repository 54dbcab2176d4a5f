// Process entry of Tessaly Pad: the start-up, the event loop and the
// shutdown live in app/Startup.
#include "app/Startup.h"

int main(int argc, char* argv[])
{
    return TessalyPadMain(argc, argv);
}
