// The layout of the PC/SC structures that the card code hands to macOS's
// PCSC framework, which packs them to one byte: an array of reader states is
// walked with a stride of 61 bytes, and ATRs are copied up to their array's
// size. Compiled only; fails the build when the header says otherwise.
#include <PCSC/pcsclite.h>
#include <PCSC/winscard.h>

#include <cstddef>

static_assert(sizeof(void*) != 8 || sizeof(SCARD_READERSTATE) == 61,
              "a reader state is packed: two pointers, three 32-bit fields, the ATR");
static_assert(alignof(SCARD_READERSTATE) == 1);
static_assert(sizeof(void*) != 8 || offsetof(SCARD_READERSTATE, dwCurrentState) == 16);
static_assert(sizeof(void*) != 8 || offsetof(SCARD_READERSTATE, dwEventState) == 20);
static_assert(sizeof(void*) != 8 || offsetof(SCARD_READERSTATE, cbAtr) == 24);
static_assert(sizeof(void*) != 8 || offsetof(SCARD_READERSTATE, rgbAtr) == 28);
static_assert(sizeof(SCARD_READERSTATE::rgbAtr) == MAX_ATR_SIZE && MAX_ATR_SIZE == 33);
static_assert(sizeof(SCARD_IO_REQUEST) == 8 && alignof(SCARD_IO_REQUEST) == 1);
static_assert(sizeof(SCARDCONTEXT) == 4 && sizeof(SCARDHANDLE) == 4);
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4);
