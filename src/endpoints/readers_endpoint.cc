#include "endpoints/readers_endpoint.h"

#include <memory>
#include <string>

#include "base/json_writer.h"
#include "card/card_reader.h"
#include "endpoints/guards.h"
#include "endpoints/paired_get.h"
#include "endpoints/service.h"

namespace ordivex {

namespace {

using Clock = std::chrono::steady_clock;

// How long the first list of a stream may take (the card thread may be
// finishing a read).
constexpr std::chrono::seconds kFirstListWait{2};

void writeNoPcsc(Response& res, std::string_view origin, const Settings& settings) {
  writeJSON(res, origin, 503, jsonObject1("error", kErrorNoPcsc), settings);
}

std::string readersEvent(const std::vector<ReaderInfo>& readers) {
  return "event: readers\ndata: " + readersJson(readers) + "\n\n";
}

}  // namespace

void handleReaders(const RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  const Settings& settings = service.settings;
  const std::string_view origin = requestOrigin(ctx.request);
  const ReaderList readers = service.readerFeed != nullptr ? service.readerFeed->snapshot()
                                                           : fail(std::string(kErrorNoPcsc));
  if (!readers) return writeNoPcsc(res, origin, settings);
  writeJSON(res, origin, 200, readersJson(*readers), settings);
}

void handleEvents(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  const Settings& settings = service.settings;
  const std::string_view origin = requestOrigin(ctx.request);
  std::shared_ptr<void> slot = service.eventStreams.tryTake(kMaxEventStreams);
  if (!slot) {
    writeJSON(res, origin, 503, R"({"error":"too many event streams"})", settings);
    return;
  }
  if (service.readerFeed == nullptr) return writeNoPcsc(res, origin, settings);
  std::shared_ptr<ReaderWatch> watch = service.readerFeed->watch();
  const std::optional<ReaderList> first = watch->next(Clock::now() + kFirstListWait);
  if (!first || !*first) return writeNoPcsc(res, origin, settings);

  setCORS(res, origin, settings);
  res.set(http::field::content_type, "text/event-stream");
  res.result(200);
  ctx.streamBody = [slot, watch, firstEvent = readersEvent(**first), clientGone = ctx.clientGone,
                    keepAlive = service.eventKeepAlive](const StreamWrite& write) {
    if (!write(firstEvent)) return;
    auto quietUntil = Clock::now() + keepAlive;
    for (;;) {
      const std::optional<ReaderList> readers =
          watch->next(std::min(Clock::now() + kClientGonePoll, quietUntil));
      if (clientGone()) return;
      if (readers) {
        if (!*readers) return;  // the smart-card service went
        if (!write(readersEvent(**readers))) return;
        quietUntil = Clock::now() + keepAlive;
      } else if (Clock::now() >= quietUntil) {
        if (!write(": keep-alive\n\n")) return;
        quietUntil = Clock::now() + keepAlive;
      }
    }
  };
}

}  // namespace ordivex
