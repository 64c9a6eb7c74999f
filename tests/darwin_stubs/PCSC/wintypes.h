/* Stand-in for <PCSC/wintypes.h> of macOS's PCSC framework, for compiling the
 * service's macOS files elsewhere; never linked or run. Written from the PC/SC
 * interface as macOS documents it: fixed-width types, so LONG is 32 bits
 * signed and DWORD 32 bits unsigned even on 64-bit Macs, where pcsc-lite on
 * 64-bit Linux uses long and unsigned long. */
#ifndef ORDIVEX_STUB_PCSC_WINTYPES_H
#define ORDIVEX_STUB_PCSC_WINTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef void* LPVOID;
typedef int16_t BOOL;
typedef ULONG* PULONG;
typedef const void* LPCVOID;
typedef uint32_t DWORD;
typedef DWORD* PDWORD;
typedef uint16_t WORD;
typedef int32_t LONG;
typedef const char* LPCSTR;
typedef const BYTE* LPCBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef char* LPSTR;

#ifdef __cplusplus
}
#endif

#endif
