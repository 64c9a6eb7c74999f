// Card reads that the calling thread waits for, as the tests and the
// benchmarks make them (the service itself never blocks on a card).
#pragma once

#include <chrono>

#include "card/card_failure.h"
#include "card/card_service.h"
#include "card/eid_data.h"
#include "card/eid_files.h"

namespace ordivex::testing {

// A request of `cards`, waited for: no later than `allowed` and the read
// grace.
CardResult<EidFiles> readFiles(CardService& cards, EidFileSet files,
                               std::chrono::milliseconds allowed);

// The identity and address files, decoded.
CardResult<EidData> readEid(CardService& cards, std::chrono::milliseconds allowed);

// One complete card read on a card thread of its own over the system's
// PC/SC: waits up to `allowed` for an eID in any reader, passes over cards
// that are not one, and reads and decodes the identity and address files
// inside a PC/SC transaction. `passWait` is the longest wait between two
// passes over the readers.
CardResult<EidData> readEidOnce(std::chrono::milliseconds allowed,
                                std::chrono::milliseconds passWait = kPassWait);

}  // namespace ordivex::testing
