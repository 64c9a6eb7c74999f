#include "endpoints/readers_endpoint.h"

#include <memory>
#include <string>

#include "base/json_writer.h"
#include "card/card_texts.h"
#include "card/eid_file_read.h"
#include "endpoints/endpoint_texts.h"
#include "endpoints/guards.h"
#include "endpoints/paired_get.h"
#include "endpoints/service.h"

namespace ordivex {

namespace {

using Clock = std::chrono::steady_clock;

// How long the first list of a stream, or the list of /readers, may take
// (the card thread may be finishing a read).
constexpr std::chrono::seconds kFirstListWait{2};

void writeNoPcsc(Response& res, std::string_view origin, const Settings& settings) {
  writeJSON(res, origin, 503, jsonObject1("error", kErrorNoPcsc), settings);
}

std::string readersEvent(const std::vector<ReaderInfo>& readers) {
  return "event: readers\ndata: " + readersJson(readers) + "\n\n";
}

using FirstListAnswer = std::function<void(RequestContext&, Response&, std::optional<ReaderList>&)>;

// Waits, without a thread, for the first list of a new watch: the card
// thread tells the watch when it has one. The answer then takes it, or
// nothing when none came in time.
std::shared_ptr<Pending> awaitFirstList(std::shared_ptr<ReaderWatch> watch,
                                        std::chrono::milliseconds allowed, FirstListAnswer answer) {
  struct State {
    std::shared_ptr<ReaderWatch> watch;
    std::optional<ReaderList> first;  // when the feed had it at once
  };
  auto state = std::make_shared<State>(State{std::move(watch), std::nullopt});
  auto pending = std::make_shared<Pending>();
  pending->limit = Clock::now() + allowed;
  pending->start = [state](std::function<void()> ready) {
    state->watch->notify(ready);
    // A feed that has the list already tells nobody: look once.
    state->first = state->watch->next(Clock::now());
    if (state->first) ready();
  };
  pending->finish = [state, answer = std::move(answer)](RequestContext& ctx, Response& res) {
    std::optional<ReaderList> first = std::move(state->first);
    if (!first) first = state->watch->next(Clock::now());
    if (ctx.clientGone()) {
      ctx.noReply = true;
      return;
    }
    answer(ctx, res, first);
  };
  return pending;
}

// Answers the stream's header and leaves its body to the server.
void startStream(RequestContext& ctx, Response& res, const Service& service,
                 std::shared_ptr<void> slot, std::shared_ptr<ReaderWatch> watch,
                 const std::vector<ReaderInfo>& first) {
  const Settings& settings = service.settings;
  const std::string_view origin = requestOrigin(ctx.request);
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
      std::make_shared<Stream>(Stream{std::move(slot), std::move(watch), readersEvent(first),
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
    } else if (std::optional<ReaderList> readers = s.watch->next(now)) {
      // Every change since the last step, in order.
      do {
        if (!*readers) {  // the smart-card service went
          step.end = true;
          return step;
        }
        step.bytes += readersEvent(**readers);
      } while ((readers = s.watch->next(now)));
      s.quietUntil = now + s.keepAlive;
    } else if (now >= s.quietUntil) {
      step.bytes = ": keep-alive\n\n";
      s.quietUntil = now + s.keepAlive;
    }
    // The server wakes the stream when its client goes, as when the readers
    // change.
    step.next = s.quietUntil;
    return step;
  };
}

}  // namespace

void handleReaders(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  const Settings& settings = service.settings;
  if (service.readerFeed == nullptr) return writeNoPcsc(res, requestOrigin(ctx.request), settings);
  ctx.pending = awaitFirstList(
      service.readerFeed->watch(), kFirstListWait,
      [&settings](RequestContext& c, Response& r, std::optional<ReaderList>& readers) {
        const std::string_view origin = requestOrigin(c.request);
        if (!readers || !*readers) return writeNoPcsc(r, origin, settings);
        writeJSON(r, origin, 200, readersJson(**readers), settings);
      });
}

void handleEvents(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  const Settings& settings = service.settings;
  const std::string_view origin = requestOrigin(ctx.request);
  std::shared_ptr<void> slot = service.eventStreams.tryTake(kMaxEventStreams);
  if (!slot) {
    writeJSON(res, origin, 503, jsonObject1("error", kErrorTooManyStreams), settings);
    return;
  }
  if (service.readerFeed == nullptr) return writeNoPcsc(res, origin, settings);
  std::shared_ptr<ReaderWatch> watch = service.readerFeed->watch();
  ctx.pending =
      awaitFirstList(watch, kFirstListWait,
                     [&service, watch, slot = std::move(slot)](
                         RequestContext& c, Response& r, std::optional<ReaderList>& first) mutable {
                       if (!first || !*first) {
                         return writeNoPcsc(r, requestOrigin(c.request), service.settings);
                       }
                       startStream(c, r, service, std::move(slot), std::move(watch), **first);
                     });
}

}  // namespace ordivex
