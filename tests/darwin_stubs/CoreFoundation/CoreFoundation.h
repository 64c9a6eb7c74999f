/* Stand-in for <CoreFoundation/CoreFoundation.h> of macOS, for compiling the
 * service's macOS files elsewhere; never linked or run. Only what the service
 * calls, with the types CoreFoundation documents. */
#ifndef ORDIVEX_STUB_COREFOUNDATION_H
#define ORDIVEX_STUB_COREFOUNDATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef const void* CFTypeRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFString* CFStringRef;

#define kCFStringEncodingUTF8 0x08000100

void CFRelease(CFTypeRef cf);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
CFArrayRef CFLocaleCopyPreferredLanguages(void);

#ifdef __cplusplus
}
#endif

#endif
