// Fuzzes what the service does with the bytes of a connection: the request
// reader (with small limits, so that every bound is reached) and its parser,
// then the request pipeline over the service's own route table (/health,
// /eid, /eid/photo, /eid/signed, /pair, /readers, /events), down to the
// bytes of each reply and of a stream's first steps. The first byte sets how
// many bytes each read delivers. The record's read fails, the files' read
// gives made-up files, the approval answers by the origin's length and the
// readers are a fixed list that changes at each look, all stand-ins.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "card/reader_feed.h"
#include "endpoints/routes.h"
#include "pipeline/request_pipeline.h"
#include "testing/test_service.h"
#include "transport/request_parser.h"
#include "transport/request_reader.h"

namespace {

using namespace ordivex;
using namespace ordivex::testing;

// Readers whose names and answers to reset need escaping, one list after
// the other at each look, and a smart-card service that goes away.
class FuzzFeed final : public ReaderFeed {
 public:
  ReaderList snapshot() override { return list(0); }
  std::unique_ptr<ReaderWatch> watch() override {
    class Watch final : public ReaderWatch {
     public:
      std::optional<ReaderList> next(std::chrono::steady_clock::time_point) override {
        if (looks_ > 3) return std::nullopt;
        return list(looks_++);
      }

     private:
      int looks_ = 0;
    };
    return std::make_unique<Watch>();
  }

 private:
  static ReaderList list(int look) {
    if (look == 3) return fail("pcsc gone");
    std::vector<ReaderInfo> readers;
    for (int i = 0; i < look + 1; ++i) {
      readers.push_back({"Lecteur \"é\" <" + std::to_string(i) + ">\x01\xff", i % 2 == 1,
                         std::string("\x3b\x98\x00\xff", 4)});
    }
    return readers;
  }
};

const Service& service() {
  static const Service s = [] {
    Service v;
    v.settings.listenPort = 8788;
    v.settings.allowedOrigins = {"http://localhost:3000"};
    v.pairingToken = std::string(48, 'a');
    v.cardRead = cardReadNow([](std::chrono::milliseconds) {
      return CardResult<EidData>(cardFailure(CardFailureKind::readFailed, "fuzz"));
    });
    // The files read: the reply's JSON and the photo's bytes are written.
    v.cardFiles = cardFilesNow([](EidFileSet, std::chrono::milliseconds) {
      EidFiles files;
      for (std::string& f : files.content)
        f = "\x01\x03"
            "abc\xFF\xD8";
      return CardResult<EidFiles>(std::move(files));
    });
    v.approve = approveNow([](std::string_view origin) { return origin.size() % 2 == 0; });
    static FuzzFeed feed;
    v.readerFeed = &feed;
    return v;
  }();
  return s;
}

const Router& router() {
  static const Router r = buildRouter(service());
  return r;
}

const ServerLimits& limits() {
  static const ServerLimits l = [] {
    ServerLimits v;
    v.headerBytes = 2048;
    v.headerFields = 16;
    v.bodyBytes = 256;
    v.framingBytes = 64;
    return v;
  }();
  return l;
}

// The fuzz input as a connection's bytes, `step` at a time, then its end.
class InputSource : public ByteSource {
 public:
  InputSource(const std::uint8_t* data, std::size_t size, std::size_t step)
      : data_(data), size_(size), step_(step) {}
  long receive(char* out, std::size_t size, std::chrono::milliseconds) override {
    if (at_ == size_) return kEnd;
    const std::size_t n = std::min({size, step_, size_ - at_});
    std::copy(data_ + at_, data_ + at_ + n, out);
    at_ += n;
    return static_cast<long>(n);
  }
  bool sendContinue() override { return true; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, step_, at_ = 0;
};

void checkReply(Reply& reply) {
  std::string bytes;
  boost::beast::error_code ec;
  http::response_serializer<http::string_body> sr{reply.response};
  do {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      bytes += boost::beast::buffers_to_string(buffers);
      sr.consume(boost::asio::buffer_size(buffers));
    });
  } while (!ec && !sr.is_done());
  if (reply.afterWrite) reply.afterWrite();
  // A reply never holds a bare line break inside a header.
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  const std::string head = bytes.substr(0, headEnd);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if ((head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) ||
        (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  InputSource source(data + 1, size - 1, std::size_t{data[0]} + 1);
  RequestReader reader(source, limits());
  for (;;) {
    RequestParser parser(limits().headerFields);
    const ReadResult read = reader.read(parser);
    if (read == ReadResult::refused) {
      const unsigned status = static_cast<unsigned>(reader.refusal());
      if (status != 400 && status != 431 && status != 501) __builtin_trap();
      Reply reply = plainErrorReply(reader.refusal());
      checkReply(reply);
      return 0;
    }
    if (read != ReadResult::request && read != ReadResult::bodyTooLarge) return 0;
    const bool keepAlive = read == ReadResult::request && parser.keep_alive();
    const ClientGone stays = [] { return false; };
    Reply reply = respond(parser.get(), keepAlive, router(), stays);
    if (reply.pending) {
      // The stand-ins answer at once: the wait is over as soon as it starts.
      awaitNow(*reply.pending, stays);
      reply = resume(parser.get(), keepAlive, std::move(reply), stays);
    }
    checkReply(reply);
    if (reply.streamBody) {
      // A stream's first steps, as the server takes them.
      const StreamWake wake = [] {};
      for (int i = 0; i < 6; ++i) {
        const StreamStep step = reply.streamBody(wake);
        if (!step.bytes.empty() && step.bytes.back() != '\n') __builtin_trap();
        if (step.end) break;
      }
      return 0;
    }
    if (!reply.keepOpen) return 0;
    reader.shrink();
  }
}
