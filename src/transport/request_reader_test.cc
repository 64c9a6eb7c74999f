// The request reader over a scripted byte source: each case is delivered in
// one piece and one byte at a time, with small limits so that every bound
// shows.
#include "transport/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ordivex {
namespace {

// Hands out its bytes `step` at a time, then the end of the stream, or
// "nothing in time" when it should stall instead.
class ScriptedSource : public ByteSource {
 public:
  ScriptedSource(std::string bytes, std::size_t step, bool stallAtEnd)
      : bytes_(std::move(bytes)), step_(step), stallAtEnd_(stallAtEnd) {}
  // The wait is ignored, so no case sleeps: a timeout is simulated by the kNothingInTime answer
  // once the script runs out. A large step still hands over no more than the reader has room for.
  long receive(char* out, std::size_t size, std::chrono::milliseconds) override {
    if (at_ == bytes_.size()) return stallAtEnd_ ? kNothingInTime : kEnd;
    const std::size_t n = std::min({size, step_, bytes_.size() - at_});
    bytes_.copy(out, n, at_);
    at_ += n;
    return static_cast<long>(n);
  }
  bool sendContinue() override {
    ++continues;
    return true;
  }
  int continues = 0;

 private:
  std::string bytes_;
  std::size_t step_;
  bool stallAtEnd_;
  std::size_t at_ = 0;
};

// The time limits keep their defaults, which the scripted source never waits for. framingBytes
// must not exceed headerBytes, because headerBytes caps the buffer: a full buffer would end the
// read before the framing refusal could be reached.
ServerLimits smallLimits() {
  ServerLimits l;
  l.headerBytes = 1024;
  l.headerFields = 8;
  l.bodyBytes = 100;
  l.framingBytes = 64;
  return l;
}

// Gives n distinct short fields. Together with the Host line of the cases below, fields(7) makes 8
// fields, exactly the limit, and fields(8) makes 9.
std::string fields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
  return out;
}

// Reads each script to its first outcome other than a request and compares the whole sequence. One
// reader serves all the requests of a script, so pipelined bytes have to survive from one read to
// the next, while each request gets a fresh parser.
TEST(RequestReaderTest, OutcomesWithinTheLimits) {
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  using R = ReadResult;
  const struct {
    const char* what;
    std::string bytes;
    // Picks what a reader that asks for too much would meet: timedOut for a stall under way, ended
    // for the end of the stream. Either differs from refused and bodyTooLarge, so those cases also
    // show that the answer came without waiting for more. The absurd length and chunk size are
    // both 2^63, one above the largest accepted, and expect a refusal, not bodyTooLarge.
    bool stall;
    std::vector<R> results;  // one read after another, until a closing one
    http::status refusal = http::status::bad_request;
  } cases[] = {
      {"two pipelined", get + get, false, {R::request, R::request, R::ended}},
      {"nothing, then the end", "", false, {R::ended}},
      {"nothing, idle", "", true, {R::ended}},
      {"half a header stalls", "GET / HT", true, {R::timedOut}},
      {"half a body stalls", post + "Content-Length: 5\r\n\r\nab", true, {R::timedOut}},
      {"half a header, then the end", "GET / HT", false, {R::ended}},
      {"body thrown away",
       post + "Content-Length: 5\r\n\r\nhello" + get,
       false,
       {R::request, R::request, R::ended}},
      {"chunked with extension and trailer",
       chunked + "3;a=b\r\nabc\r\n0\r\nT: 1\r\n\r\n" + get,
       false,
       {R::request, R::request, R::ended}},
      {"8 fields",
       "GET / HTTP/1.1\r\nHost: h\r\n" + fields(7) + "\r\n",
       false,
       {R::request, R::ended}},
      {"9 fields",
       "GET / HTTP/1.1\r\nHost: h\r\n" + fields(8) + "\r\n",
       false,
       {R::refused},
       http::status::request_header_fields_too_large},
      {"header over its limit",
       "GET / HTTP/1.1\r\nX: " + std::string(1100, 'x'),
       true,
       {R::refused},
       http::status::request_header_fields_too_large},
      {"chunk extension over its budget",
       chunked + "1;" + std::string(100, 'e'),
       true,
       {R::refused}},
      {"trailer over its budget", chunked + "0\r\nT: " + std::string(100, 't'), true, {R::refused}},
      {"body at its limit",
       post + "Content-Length: 100\r\n\r\n" + std::string(100, 'b'),
       false,
       {R::request, R::ended}},
      {"body over its limit", post + "Content-Length: 101\r\n\r\n", true, {R::bodyTooLarge}},
      {"chunked body over its limit",
       chunked + "40\r\n" + std::string(64, 'b') + "\r\n40\r\n" + std::string(64, 'b') + "\r\n",
       true,
       {R::bodyTooLarge}},
      {"gzip then chunked",
       post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       false,
       {R::refused},
       http::status::not_implemented},
      {"chunked then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", false, {R::refused}},
      {"chunked, twice in one field",
       post + "Transfer-Encoding: chunked, chunked\r\n\r\n",
       false,
       {R::refused}},
      {"empty coding", post + "Transfer-Encoding: \r\n\r\n", false, {R::refused}},
      {"coding and length",
       post + "Transfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx",
       false,
       {R::refused}},
      {"absurd length", post + "Content-Length: 9223372036854775808\r\n\r\n", false, {R::refused}},
      {"absurd chunk", chunked + "8000000000000000\r\n", false, {R::refused}},
  };
  for (const auto& c : cases) {
    // One byte at a time splits every token and line end across reads; 2^20 is longer than any
    // script here, so only the reader's room divides it.
    for (const std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      ScriptedSource source(c.bytes, step, c.stall);
      // Declared before the reader, which holds a reference to it.
      const ServerLimits limits = smallLimits();
      RequestReader reader(source, limits);
      std::vector<R> got;
      for (;;) {
        RequestParser parser(limits.headerFields);
        got.push_back(reader.read(parser));
        // The size test stops a reader that would report requests forever; the longest expected
        // sequence has 3 results, so 6 already fail the comparison.
        if (got.back() != R::request || got.size() > 5) break;
      }
      EXPECT_EQ(got, c.results) << c.what << ", " << step << " at a time";
      if (got.back() == R::refused) {
        EXPECT_EQ(reader.refusal(), c.refusal) << c.what << ", " << step << " at a time";
      }
    }
  }
}

// Counts the interim replies over a single read and ignores its outcome. In the first case the
// body arrives together with the header, yet the reply is still sent, because the decision rests
// on the header alone. A length of 101 is over the limit of 100 and ends the read before Expect is
// looked at.
TEST(RequestReaderTest, ContinueIsSentOnlyForABodyThatWillBeRead) {
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n";
  const struct {
    std::string bytes;
    int continues;
  } cases[] = {
      {post + "Content-Length: 3\r\n\r\nabc", 1},
      {post + "Content-Length: 101\r\n\r\n", 0},  // over the limit: answered at once
      {post + "\r\n", 0},                         // no body
  };
  for (const auto& c : cases) {
    ScriptedSource source(c.bytes, 1 << 20, false);
    const ServerLimits limits = smallLimits();
    RequestReader reader(source, limits);
    RequestParser parser;
    reader.read(parser);
    EXPECT_EQ(source.continues, c.continues) << c.bytes;
  }
}

// The deadline of each wait for bytes, fed by hand: an idle wait, the
// header's time (less what the handshake used of it), and the body's, the
// sooner of its stall limit and its overall time.
TEST(RequestReaderTest, EachWaitHasTheDeadlineItsLimitsSay) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  ServerLimits limits;
  limits.idleTime = 120s;
  limits.headerTime = 30s;
  limits.bodyStallTime = 30s;
  limits.bodyTime = 60s;
  // Plays the caller's part in one prepare and commit pair, so the bytes must fit the room of a
  // single prepare. An ASSERT failure returns from this lambda only, not from the test.
  const auto feed = [](RequestReader& reader, const std::string& bytes) {
    const auto space = reader.prepare();
    ASSERT_GE(space.size(), bytes.size());
    bytes.copy(static_cast<char*>(space.data()), bytes.size());
    reader.commit(bytes.size());
  };
  // How far the next wait's deadline is from now, in whole seconds.
  const auto secondsLeft = [](const ReadStep& step) {
    EXPECT_EQ(step.kind, ReadStep::bytes);
    // Adding half a second rounds to the nearest second: 29.999 s left becomes 30.499 and is cut
    // to 30, where plain truncation would give 29.
    return std::chrono::duration_cast<std::chrono::seconds>(step.deadline - Clock::now() + 500ms)
        .count();
  };
  // Of 30 s of header time, these leave 30, 10 and, since begin clamps at zero, 0. The idle wait
  // stays at 120 s in all three.
  for (const auto spent : {0s, 20s, 40s}) {
    SCOPED_TRACE(spent.count());
    RequestReader reader(limits);
    RequestParser parser(limits.headerFields);
    reader.begin(parser, spent);
    const ReadStep idle = reader.advance();
    EXPECT_EQ(idle.onTimeOut, ReadResult::ended);
    EXPECT_EQ(secondsLeft(idle), 120);
    // Stops in the middle of a field name: the commit of these first bytes starts the header's
    // time, and advance then has to wait under that deadline.
    feed(reader, "POST / HTTP/1.1\r\nHo");
    const ReadStep header = reader.advance();
    EXPECT_EQ(header.onTimeOut, ReadResult::timedOut);
    EXPECT_EQ(secondsLeft(header), std::max<long>(0, 30 - spent.count()));
    // Works even when the header's time is already 0, because advance does not compare its
    // deadlines with the clock. With 2 of 5 body bytes in, the 30 s stall limit is sooner than the
    // 60 s overall.
    feed(reader, "st: h\r\nContent-Length: 5\r\n\r\nab");
    const ReadStep body = reader.advance();
    EXPECT_EQ(body.onTimeOut, ReadResult::timedOut);
    EXPECT_EQ(secondsLeft(body), 30);
  }
  // A body that keeps coming has its overall time all the same.
  limits.bodyTime = 10s;
  RequestReader reader(limits);
  RequestParser parser(limits.headerFields);
  reader.begin(parser);
  // Header and part of the body come in one feed, so the first advance already returns a body
  // wait, the sooner of 30 s and 10 s.
  feed(reader, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab");
  EXPECT_EQ(secondsLeft(reader.advance()), 10);
}

}  // namespace
}  // namespace ordivex
