// The DLL's entry function: accepts every notification and does nothing
// itself. The C runtime constructs the element list before it at process
// attach and destroys it after it at process detach.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
