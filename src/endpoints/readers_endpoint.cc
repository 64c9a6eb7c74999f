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
  // The stream's state lives in the step function, which the server calls on
  // its event thread: every look is without a wait.
  struct Stream {
    std::shared_ptr<void> slot;
    std::shared_ptr<ReaderWatch> watch;
    std::string firstEvent;
    ClientGone clientGone;
    std::chrono::milliseconds keepAlive;
    bool started = false;
    Clock::time_point quietUntil{};
  };
  auto stream =
      std::make_shared<Stream>(Stream{std::move(slot), std::move(watch), readersEvent(**first),
                                      ctx.clientGone, service.eventKeepAlive});
  ctx.streamBody = [stream](const StreamWake& wake) -> StreamStep {
    Stream& s = *stream;
    StreamStep step;
    const auto now = Clock::now();
    if (!s.started) {
      s.started = true;
      s.watch->notify(wake);
      step.bytes = std::move(s.firstEvent);
      s.quietUntil = now + s.keepAlive;
    } else if (s.clientGone()) {
      step.end = true;
      return step;
    } else if (const std::optional<ReaderList> readers = s.watch->next(now)) {
      if (!*readers) {  // the smart-card service went
        step.end = true;
        return step;
      }
      step.bytes = readersEvent(**readers);
      s.quietUntil = now + s.keepAlive;
    } else if (now >= s.quietUntil) {
      step.bytes = ": keep-alive\n\n";
      s.quietUntil = now + s.keepAlive;
    }
    step.next = std::min(now + kClientGonePoll, s.quietUntil);
    return step;
  };
}

}  // namespace ordivex
