// The system's kernel and window services, for win/Windows.h: <windows.h> without the macros that
// would rename the class library's own functions.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The SDK maps these names to their ANSI or wide functions with macros, which would rename the
// class library's own functions of the same name wherever this header is seen. Code that means
// the system's calls names their A or W forms.
#undef RegisterClass
#undef UnregisterClass
#undef GetObject
#undef GetClassName
#undef MessageBox
#undef DrawText
#undef GetMessage
#undef CreateWindow
#undef LoadIcon

// Where the system's codes say too little of what keeps a typed name from naming a folder: the
// same value as on Linux, above every code the system uses, within the 16 bits that survive
// HRESULT_FROM_WIN32.
constexpr DWORD ERROR_EMPTY_NAME = 0xF003;  // nothing typed at all
