/*
 * Blocking card reads built on one another: readEidOnce makes a service and calls readEid, which
 * waits in readFiles and decodes the two files.
 */
#include "testing/card_read.h"

#include <utility>

#include "card/eid_decode.h"
#include "card/pcsc_api.h"

namespace ordivex::testing {

CardResult<EidFiles> readFiles(CardService& cards, EidFileSet files,
                               std::chrono::milliseconds allowed) {
  return cards.request(files, allowed)->wait();
}

CardResult<EidData> readEid(CardService& cards, std::chrono::milliseconds allowed) {
  auto files = readFiles(cards, kRecordFiles, allowed);
  // A failed read leaves here, before either file is looked up or parsed.
  if (!files) return Unexpected<CardFailure>{std::move(files).error()};
  return buildEid(parseTLV((*files)[EidFile::identity]), parseTLV((*files)[EidFile::address]));
}

CardResult<EidData> readEidOnce(std::chrono::milliseconds allowed,
                                std::chrono::milliseconds passWait) {
  CardServiceTimes times;
  times.passWait = passWait;
  // Local to this call, so the service is destroyed once the result is made.
  CardService cards(pcsc::systemPcsc(), times);
  return readEid(cards, allowed);
}

}  // namespace ordivex::testing
