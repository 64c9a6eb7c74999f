/* Stand-in for <PCSC/winscard.h> of macOS's PCSC framework (see wintypes.h):
 * the PC/SC functions with the 32-bit types macOS gives them. */
#ifndef ORDIVEX_STUB_PCSC_WINSCARD_H
#define ORDIVEX_STUB_PCSC_WINSCARD_H

#include <PCSC/pcsclite.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the PC/SC calls a card reader client goes through: SCardEstablishContext gives a
// context, the readers are listed and watched through it, SCardConnect turns a reader name into a
// card handle, and the transaction, status and transmit calls take that handle. Lengths and counts
// passed by pointer are uint32_t, so C++ code that hands over the address of an unsigned long does
// not compile here.
int32_t SCardEstablishContext(uint32_t dwScope, const void* pvReserved1, const void* pvReserved2,
                              LPSCARDCONTEXT phContext);
int32_t SCardReleaseContext(SCARDCONTEXT hContext);
int32_t SCardIsValidContext(SCARDCONTEXT hContext);
int32_t SCardListReaderGroups(SCARDCONTEXT hContext, char* mszGroups, uint32_t* pcchGroups);
int32_t SCardListReaders(SCARDCONTEXT hContext, const char* mszGroups, char* mszReaders,
                         uint32_t* pcchReaders);
int32_t SCardCancel(SCARDCONTEXT hContext);
// cReaders counts array elements, not bytes. The elements are the packed reader states of
// pcsclite.h.
int32_t SCardGetStatusChange(SCARDCONTEXT hContext, uint32_t dwTimeout,
                             LPSCARD_READERSTATE_A rgReaderStates, uint32_t cReaders);
int32_t SCardConnect(SCARDCONTEXT hContext, const char* szReader, uint32_t dwShareMode,
                     uint32_t dwPreferredProtocols, LPSCARDHANDLE phCard,
                     uint32_t* pdwActiveProtocol);
int32_t SCardReconnect(SCARDHANDLE hCard, uint32_t dwShareMode, uint32_t dwPreferredProtocols,
                       uint32_t dwInitialization, uint32_t* pdwActiveProtocol);
int32_t SCardDisconnect(SCARDHANDLE hCard, uint32_t dwDisposition);
int32_t SCardBeginTransaction(SCARDHANDLE hCard);
int32_t SCardEndTransaction(SCARDHANDLE hCard, uint32_t dwDisposition);
int32_t SCardStatus(SCARDHANDLE hCard, char* mszReaderNames, uint32_t* pcchReaderLen,
                    uint32_t* pdwState, uint32_t* pdwProtocol, unsigned char* pbAtr,
                    uint32_t* pcbAtrLen);
// As the framework's header: the control call of pcsc-lite 1.3.2 and later,
// under a name of its own that SCardControl stands for.
int32_t SCardControl132(SCARDHANDLE hCard, uint32_t dwControlCode, const void* pbSendBuffer,
                        uint32_t cbSendLength, void* pbRecvBuffer, uint32_t cbRecvLength,
                        uint32_t* lpBytesReturned);
// A plain textual rename: after this include, any use of the name SCardControl becomes
// SCardControl132, even without a call.
#define SCardControl SCardControl132
// pcbRecvLength goes both ways: the buffer's capacity on entry, the length of the reply on return.
// Set it again before each call.
int32_t SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci,
                      const unsigned char* pbSendBuffer, uint32_t cbSendLength,
                      LPSCARD_IO_REQUEST pioRecvPci, unsigned char* pbRecvBuffer,
                      uint32_t* pcbRecvLength);

#ifdef __cplusplus
}
#endif

#endif
