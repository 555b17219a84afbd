// Windows entry point of Latentix.dll and Latentix64.dll. Loading needs no initialisation (the
// workspace is a namespace-scope object that starts empty and is released by the runtime's exit
// handlers at unload), so every notification is acknowledged without work.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
