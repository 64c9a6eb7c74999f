// The service the handler tests start from: port 8788, one allowed origin
// and a 48-byte token. Each test puts its own stand-ins for the card read
// and the approval; until it does, a card read fails and the approval
// refuses. Also: stand-ins that answer at once, and `settle`, which runs
// what a handler left waiting as the server does, on the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "endpoints/service.h"

namespace ordivex::testing {

inline const std::string kTestToken(48, 'a');

// A card read whose outcome `read` gives at once.
inline CardRead cardReadNow(std::function<CardResult<EidData>(std::chrono::milliseconds)> read) {
  return [read = std::move(read)](std::chrono::milliseconds allowed) {
    return cardWaitDone<EidData>(read(allowed));
  };
}

inline CardFilesRead cardFilesNow(
    std::function<CardResult<EidFiles>(EidFileSet, std::chrono::milliseconds)> read) {
  return [read = std::move(read)](EidFileSet files, std::chrono::milliseconds allowed) {
    return cardWaitDone<EidFiles>(read(files, allowed));
  };
}

// A dialog whose answer `answer` gives at once.
inline Approve approveNow(std::function<bool(std::string_view origin)> answer) {
  return [answer = std::move(answer)](std::string_view origin) {
    return approvalAnswered(answer(origin));
  };
}

inline Service testService() {
  Service s;
  s.settings.listenPort = 8788;
  s.settings.allowedOrigins = {"http://localhost:3000"};
  s.pairingToken = kTestToken;
  s.cardRead = cardReadNow([](std::chrono::milliseconds) -> CardResult<EidData> {
    return cardFailure(CardFailureKind::noPcsc, "no card read in this test");
  });
  s.cardFiles = cardFilesNow([](EidFileSet, std::chrono::milliseconds) -> CardResult<EidFiles> {
    return cardFailure(CardFailureKind::noPcsc, "no card read in this test");
  });
  s.approve = approveNow([](std::string_view) { return false; });
  return s;
}

// Runs a wait as the server does, on this thread: starts it, gives it up
// when gone says so, and returns once it is ready or at its limit.
inline void awaitNow(Pending& pending, const ClientGone& gone) {
  struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
  };
  auto flag = std::make_shared<Flag>();
  pending.start([flag] {
    const std::lock_guard lock(flag->mutex);
    flag->ready = true;
    flag->cv.notify_all();
  });
  if (gone() && pending.abandon) pending.abandon();
  std::unique_lock lock(flag->mutex);
  flag->cv.wait_until(lock, pending.limit, [&] { return flag->ready; });
}

// Runs the wait a handler left in ctx.pending, if any, as the server does,
// then lets it answer into res.
inline void settle(RequestContext& ctx, Response& res) {
  const std::shared_ptr<Pending> pending = std::move(ctx.pending);
  if (!pending) return;
  awaitNow(*pending, ctx.clientGone);
  pending->finish(ctx, res);
}

}  // namespace ordivex::testing
