// Test support: a client of GET /events that reads the stream as it comes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ordivex::testing {

class EventStreamClient {
 public:
  // Connects to the service on port and sends the request (whole bytes).
  EventStreamClient(int port, std::string_view request);
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  // The header block, up to its blank line included; nullopt when it did not
  // come in time.
  std::optional<std::string> head(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next message of the stream (the text before a blank line, the blank
  // line left out), comments included; nullopt at the end of the stream or
  // when none comes in time.
  std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the service has ended the stream.
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void close();

 private:
  // Reads until `separator` is in the buffer; false at the end or on time.
  bool readUntil(std::string_view separator, std::chrono::milliseconds limit);

  int fd_ = -1;
  bool eof_ = false;
  std::string buffer_;
};

// "event: readers\ndata: <json>"
std::string readersEvent(std::string_view json);

}  // namespace ordivex::testing
