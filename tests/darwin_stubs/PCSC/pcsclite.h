/* Stand-in for <PCSC/pcsclite.h> of macOS's PCSC framework (see wintypes.h).
 * As on macOS, the handles are 32-bit integers, the protocol control
 * information has 32-bit fields, and the return codes are plain hexadecimal
 * literals: those from 0x80000000 up are unsigned int, not LONG, so code that
 * stores them in a LONG must convert them. As in Apple's header, the reader
 * state and the protocol control information are packed to one byte
 * (#pragma pack(1)): a reader state is 61 bytes on a 64-bit Mac, not 64, so in
 * an array of them every other element's 32-bit fields are unaligned. Read
 * and write those fields by value; never keep a pointer or reference to one
 * (the compiler warns only where the field's offset in the structure is
 * itself unaligned). src/card/pcsc_layout-darwin.cc checks the sizes. */
#ifndef ORDIVEX_STUB_PCSC_PCSCLITE_H
#define ORDIVEX_STUB_PCSC_PCSCLITE_H

#include <PCSC/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SCARDCONTEXT;
typedef SCARDCONTEXT* PSCARDCONTEXT;
typedef SCARDCONTEXT* LPSCARDCONTEXT;
typedef int32_t SCARDHANDLE;
typedef SCARDHANDLE* PSCARDHANDLE;
typedef SCARDHANDLE* LPSCARDHANDLE;

#define MAX_ATR_SIZE 33

#pragma pack(1)

typedef struct {
  const char* szReader;
  void* pvUserData;
  uint32_t dwCurrentState;
  uint32_t dwEventState;
  uint32_t cbAtr;
  unsigned char rgbAtr[MAX_ATR_SIZE];
} SCARD_READERSTATE_A, SCARD_READERSTATE, *PSCARD_READERSTATE_A, *LPSCARD_READERSTATE_A;

typedef struct {
  uint32_t dwProtocol;
  uint32_t cbPciLength;
} SCARD_IO_REQUEST, *PSCARD_IO_REQUEST, *LPSCARD_IO_REQUEST;

#pragma pack()

typedef const SCARD_IO_REQUEST* LPCSCARD_IO_REQUEST;

extern SCARD_IO_REQUEST g_rgSCardT0Pci, g_rgSCardT1Pci, g_rgSCardRawPci;

#define SCARD_PCI_T0 (&g_rgSCardT0Pci)
#define SCARD_PCI_T1 (&g_rgSCardT1Pci)
#define SCARD_PCI_RAW (&g_rgSCardRawPci)

#define SCARD_S_SUCCESS 0x00000000
#define SCARD_F_INTERNAL_ERROR 0x80100001
#define SCARD_E_CANCELLED 0x80100002
#define SCARD_E_INVALID_HANDLE 0x80100003
#define SCARD_E_INVALID_PARAMETER 0x80100004
#define SCARD_E_INVALID_TARGET 0x80100005
#define SCARD_E_NO_MEMORY 0x80100006
#define SCARD_E_UNSUPPORTED_FEATURE 0x8010001F
#define SCARD_F_WAITED_TOO_LONG 0x80100007
#define SCARD_E_INSUFFICIENT_BUFFER 0x80100008
#define SCARD_E_UNKNOWN_READER 0x80100009
#define SCARD_E_TIMEOUT 0x8010000A
#define SCARD_E_SHARING_VIOLATION 0x8010000B
#define SCARD_E_NO_SMARTCARD 0x8010000C
#define SCARD_E_UNKNOWN_CARD 0x8010000D
#define SCARD_E_CANT_DISPOSE 0x8010000E
#define SCARD_E_PROTO_MISMATCH 0x8010000F
#define SCARD_E_NOT_READY 0x80100010
#define SCARD_E_INVALID_VALUE 0x80100011
#define SCARD_E_SYSTEM_CANCELLED 0x80100012
#define SCARD_F_COMM_ERROR 0x80100013
#define SCARD_F_UNKNOWN_ERROR 0x80100014
#define SCARD_E_INVALID_ATR 0x80100015
#define SCARD_E_NOT_TRANSACTED 0x80100016
#define SCARD_E_READER_UNAVAILABLE 0x80100017
#define SCARD_E_PCI_TOO_SMALL 0x80100019
#define SCARD_E_READER_UNSUPPORTED 0x8010001A
#define SCARD_E_DUPLICATE_READER 0x8010001B
#define SCARD_E_CARD_UNSUPPORTED 0x8010001C
#define SCARD_E_NO_SERVICE 0x8010001D
#define SCARD_E_SERVICE_STOPPED 0x8010001E
/* SCARD_E_NO_READERS_AVAILABLE is missing, as in older macOS headers. */

#define SCARD_W_UNSUPPORTED_CARD 0x80100065
#define SCARD_W_UNRESPONSIVE_CARD 0x80100066
#define SCARD_W_UNPOWERED_CARD 0x80100067
#define SCARD_W_RESET_CARD 0x80100068
#define SCARD_W_REMOVED_CARD 0x80100069

#define SCARD_SCOPE_USER 0x0000
#define SCARD_SCOPE_TERMINAL 0x0001
#define SCARD_SCOPE_SYSTEM 0x0002

#define SCARD_PROTOCOL_UNDEFINED 0x0000
#define SCARD_PROTOCOL_T0 0x0001
#define SCARD_PROTOCOL_T1 0x0002
#define SCARD_PROTOCOL_RAW 0x0004
#define SCARD_PROTOCOL_ANY (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)

#define SCARD_SHARE_EXCLUSIVE 0x0001
#define SCARD_SHARE_SHARED 0x0002
#define SCARD_SHARE_DIRECT 0x0003

#define SCARD_LEAVE_CARD 0x0000
#define SCARD_RESET_CARD 0x0001
#define SCARD_UNPOWER_CARD 0x0002
#define SCARD_EJECT_CARD 0x0003

#define SCARD_UNKNOWN 0x0001
#define SCARD_ABSENT 0x0002
#define SCARD_PRESENT 0x0004
#define SCARD_SWALLOWED 0x0008
#define SCARD_POWERED 0x0010
#define SCARD_NEGOTIABLE 0x0020
#define SCARD_SPECIFIC 0x0040

#define SCARD_STATE_UNAWARE 0x0000
#define SCARD_STATE_IGNORE 0x0001
#define SCARD_STATE_CHANGED 0x0002
#define SCARD_STATE_UNKNOWN 0x0004
#define SCARD_STATE_UNAVAILABLE 0x0008
#define SCARD_STATE_EMPTY 0x0010
#define SCARD_STATE_PRESENT 0x0020
#define SCARD_STATE_ATRMATCH 0x0040
#define SCARD_STATE_EXCLUSIVE 0x0080
#define SCARD_STATE_INUSE 0x0100
#define SCARD_STATE_MUTE 0x0200

#define INFINITE 0xFFFFFFFF

#ifdef __cplusplus
}
#endif

#endif
