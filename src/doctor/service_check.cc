#include "doctor/service_check.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cctype>
#include <functional>

#include "base/build_config.h"
#include "doctor/doctor_texts.h"
#include "doctor/port_owner.h"

namespace ordivex::doctor {

namespace asio = boost::asio;

namespace {

// Reading stops once this much is held, so a peer that never stops sending cannot fill the memory.
constexpr std::size_t kReplyKeep = 64 * 1024;

// The text of a JSON string member "name":"…" of a flat object; empty when
// missing.
std::string jsonText(std::string_view body, std::string_view name) {
  // The key takes in the colon and the opening quote, as in "version":", so a number or a space
  // after the colon counts as missing.
  const std::string key = "\"" + std::string(name) + "\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = body.find('"', start);
  // A text without its closing quote, as in a reply cut short, counts as missing.
  if (end == std::string_view::npos) return {};
  return std::string(body.substr(start, end - start));
}

// The value of a header, found case-insensitively in the head; empty when
// missing.
std::string headerValue(std::string_view head, std::string_view name) {
  // The first line break ends the status line, so the search starts at the first header.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t colon = line.find(':');
    // Equal lengths come first, so the loop below can index both names up to the colon.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) {
        // The casts matter: tolower is undefined for a negative char.
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
          same = false;
        }
      }
      if (same) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        return std::string(v);
      }
    }
    // The head has no line break after its last header, so end is npos there and the loop stops.
    pos = end;
  }
  return {};
}

// Printable ASCII, cut at 80 bytes, for a line that shows another program's words.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 80)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (text.size() > 80) out += "…";
  return out;
}

}  // namespace

// Chains connect, write and read as callbacks on one io_context. They run only inside run_for, on
// this thread, so they can hold references to the locals without a lock.
HealthAnswer askHealth(std::uint16_t port, std::chrono::milliseconds limit) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  const asio::ip::tcp::endpoint peer(asio::ip::make_address_v4("127.0.0.1"), port);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nUser-Agent: ordivex-doctor\r\n\r\n";
  HealthAnswer answer;
  answer.kind = HealthAnswer::Kind::silent;
  std::string buffer(4096, '\0');
  bool connected = false;
  bool done = false;

  // A named std::function, because the callback has to start the next read itself.
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      // Kept before looking at ec, so bytes that came with an error are not lost.
      if (answer.reply.size() < kReplyKeep) answer.reply.append(buffer, 0, n);
      if (!ec && answer.reply.size() < kReplyKeep) return readMore();
      done = true;
      // End of file is the normal end, as the request asks for Connection: close. Another error
      // counts only if nothing came before it; otherwise the bytes are judged.
      if (ec && ec != asio::error::eof && answer.reply.empty()) {
        answer.kind = HealthAnswer::Kind::error;
        answer.error = ec.message();
      } else {
        answer.kind = HealthAnswer::Kind::answered;
      }
    });
  };
  socket.async_connect(peer, [&](boost::system::error_code ec) {
    if (ec) {
      done = true;
      answer.kind = ec == asio::error::connection_refused ? HealthAnswer::Kind::refused
                                                          : HealthAnswer::Kind::error;
      answer.error = ec.message();
      return;
    }
    connected = true;
    // The buffer only points at request, which must therefore outlive the write.
    asio::async_write(socket, asio::buffer(request),
                      [&](boost::system::error_code wec, std::size_t) {
                        if (wec) {
                          done = true;
                          answer.kind = HealthAnswer::Kind::error;
                          answer.error = wec.message();
                          return;
                        }
                        readMore();
                      });
  });
  // Returns before the limit when no operation is left, so a refusal or a closed connection does
  // not wait it out.
  io.run_for(limit);
  if (!done) {
    // A peer that accepted but answered nothing whole in time; what came is
    // judged all the same when it names itself.
    answer.kind = connected && !answer.reply.empty() ? HealthAnswer::Kind::answered
                                                     : HealthAnswer::Kind::silent;
  }
  return answer;
}

CheckResult judgeHealth(std::int64_t port, const HealthAnswer& answer, std::string_view version) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string start(kStartServiceAdvice);
  switch (answer.kind) {
    case HealthAnswer::Kind::refused:
      return failed("service", nothingListensLine(where), start);
    case HealthAnswer::Kind::silent:
      return failed("service", silentProgramLine(where, kProbeLimit.count() / 1000),
                    std::string(kStopSilentProgramAdvice));
    case HealthAnswer::Kind::error:
      return failed("service", connectFailedLine(where, answer.error), start);
    case HealthAnswer::Kind::answered:
      break;
  }
  const std::string& reply = answer.reply;
  const std::size_t headEnd = reply.find("\r\n\r\n");
  // rfind from position 0 tests the prefix only. Without the blank line the head is not whole and
  // the reply is not taken for HTTP.
  const bool http = reply.rfind("HTTP/1.", 0) == 0 && headEnd != std::string::npos;
  const std::string holder = portHolder(answer.owner);
  const std::string other = freePortAdvice(port);
  if (!http) return failed("service", notHttpLine(holder, port, shown(reply)), other);
  const std::string_view head(reply.data(), headEnd);
  const std::string_view body = std::string_view(reply).substr(headEnd + 4);
  const std::string statusLine(head.substr(0, head.find("\r\n")));
  const std::string theirs = jsonText(body, "version");
  // All three signs are needed: many servers answer 200, and others may have a version member.
  const bool ordivex = statusLine.find(" 200") != std::string::npos &&
                       body.find("\"tokenRequired\":") != std::string_view::npos && !theirs.empty();
  if (!ordivex) {
    const std::string server = headerValue(head, "Server");
    return failed("service", otherServerLine(holder, port, shown(statusLine), shown(server)),
                  other);
  }
  // Compared as plain text, so a newer version is reported just like an older one.
  if (theirs != version) {
    return failed("service", otherVersionLine(where, shown(theirs), version),
                  std::string(kStopOtherVersionAdvice));
  }
  return passed("service", serviceAnswersLine(where, theirs));
}

CheckResult checkService(std::int64_t port) {
  // Must come before the casts below: as 16 bits, 70000 would become 4464 and another port would
  // be probed.
  if (port < 1 || port > 65535) {
    return failed("service", portOutOfRangeLine(port), std::string(kPortAdvice));
  }
  HealthAnswer answer = askHealth(static_cast<std::uint16_t>(port), kProbeLimit);
  // A refused port has no listener to look up.
  if (answer.kind == HealthAnswer::Kind::answered || answer.kind == HealthAnswer::Kind::silent) {
    answer.owner = portOwner(static_cast<std::uint16_t>(port));
  }
  return judgeHealth(port, answer, kServiceVersion);
}

}  // namespace ordivex::doctor
