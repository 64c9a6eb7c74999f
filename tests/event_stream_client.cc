/*
 * Speaks HTTP over a loopback socket and cuts the received bytes into a header block and then
 * messages. The constructor sends the request, and the readers share one buffer that readUntil
 * fills until a separator appears. Call head() before next(), or the first message comes back with
 * the headers in front.
 */
#include "event_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ordivex::testing {

using Clock = std::chrono::steady_clock;

EventStreamClient::EventStreamClient(int port, std::string_view request) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close();
  }
}

EventStreamClient::~EventStreamClient() { close(); }

void EventStreamClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call, such as the destructor's, do nothing.
  fd_ = -1;
}

bool EventStreamClient::readUntil(std::string_view separator, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // The buffer is searched before the socket state, so messages already received are still
  // returned after the stream ends.
  while (buffer_.find(separator) == std::string::npos) {
    if (fd_ < 0 || eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> EventStreamClient::head(std::chrono::milliseconds limit) {
  if (!readUntil("\r\n\r\n", limit)) return std::nullopt;
  const std::size_t end = buffer_.find("\r\n\r\n") + 4;
  std::string text = buffer_.substr(0, end);
  buffer_.erase(0, end);
  return text;
}

std::optional<std::string> EventStreamClient::next(std::chrono::milliseconds limit) {
  if (!readUntil("\n\n", limit)) return std::nullopt;
  const std::size_t end = buffer_.find("\n\n");
  std::string text = buffer_.substr(0, end);
  // With "a\n\nb" buffered, returns "a" and keeps "b" for the next call.
  buffer_.erase(0, end + 2);
  return text;
}

bool EventStreamClient::ended(std::chrono::milliseconds limit) {
  // The explicit length keeps the NULs; without it the separator would be empty and match at once.
  readUntil(std::string_view("\0\0\0", 3), limit);  // never sent: reads to the end
  return eof_;
}

std::string readersEvent(std::string_view json) {
  return "event: readers\ndata: " + std::string(json);
}

}  // namespace ordivex::testing
