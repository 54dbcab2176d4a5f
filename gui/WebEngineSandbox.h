// The sandbox of QtWebEngine, which every web page of the program runs on
// (the services' hidden socket pages, the release notes of the update
// window). The engine refuses its sandbox to root: started as root with the
// sandbox on, it ends the whole process with 1 the moment the first page is
// made. The choice is read once, when the engine starts, so it is made at the
// program's start, before the first page.
#pragma once

// Run as root (effective user id 0), turns the engine's sandbox off and says
// so once in the log; as any other user it leaves the sandbox on. Call it
// once the log file of the run is open and before the first web page is made.
void prepareWebEngineSandbox();
