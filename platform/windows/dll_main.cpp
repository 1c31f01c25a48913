// The DLL's entry point. Loading and unloading do nothing of their own: devices, locks and the
// HID services are reached only when an export needs them.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
