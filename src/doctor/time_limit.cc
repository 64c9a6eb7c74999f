/*
 * Runs the work on a detached thread and waits on a shared slot for its results.
 */
#include "doctor/time_limit.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ordivex::doctor {

CheckResults withTimeLimit(std::function<CheckResults()> work, std::chrono::milliseconds limit,
                           CheckResults onTimeout) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CheckResults> results;
  };
  // The thread holds its own reference, so the slot outlives this call after a timeout; work must
  // likewise own what it uses.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    CheckResults r = work();
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->results = std::move(r);
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  // The predicate covers results stored before the wait and spurious wake-ups.
  if (!shared->done.wait_for(lock, limit, [&] { return shared->results.has_value(); })) {
    return onTimeout;
  }
  return std::move(*shared->results);
}

}  // namespace ordivex::doctor
