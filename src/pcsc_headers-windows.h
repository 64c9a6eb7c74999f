// The PC/SC interface of Windows (winscard.dll). winscard.h needs windows.h
// before it, and winsock2.h must come before windows.h wherever both are
// used. LONG and DWORD are 32 bits here.
#pragma once

#include <winsock2.h>
// After winsock2.h:
#include <windows.h>
// After windows.h:
#include <winscard.h>
