// Windows entry point of Latentix.dll. Loading needs no initialisation (the workspace is a
// function-local static that starts empty), so every notification is acknowledged without work.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
