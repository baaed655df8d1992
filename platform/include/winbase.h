// The kernel32 calls the program's framework uses, declared for the Linux
// build from the public API documentation.
#pragma once

#include "windef.h"

extern "C" {

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA

// The program's entry point, called by the platform's start-up code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

}  // extern "C"
