/*
 * Turns the bytes of one connection into request outcomes with a small state machine: begin sets
 * up a parser and its budgets, advance parses what the buffer holds and returns the next step, and
 * prepare and commit take in the bytes that step asks for. The blocking read runs the same steps
 * in a loop over a ByteSource. Bytes past the end of a request stay in the buffer for the next
 * begin. Deadlines are only computed here; whoever waits for the bytes enforces them.
 */
#include "transport/request_reader.h"

#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace ordivex {

namespace beast = boost::beast;

namespace {

// Reads take at most this much at once.
constexpr std::size_t kReadSize = 64 << 10;

// A buffer larger than this after a request gives its memory back.
constexpr std::size_t kKeptCapacity = 64 << 10;

bool expectsContinue(const Request& req) {
  const auto it = req.find(http::field::expect);
  if (it == req.end()) return false;
  const auto v = it->value();
  return v.size() == 12 && beast::iequals(v, "100-continue");
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

// The limits are kept by reference and must outlive the reader. The header limit is also the
// buffer's maximum size, in the body phase too.
RequestReader::RequestReader(const ServerLimits& limits)
    : limits_(limits), buffer_(limits.headerBytes) {}

RequestReader::RequestReader(ByteSource& source, const ServerLimits& limits)
    : source_(&source), limits_(limits), buffer_(limits.headerBytes) {}

ReadResult RequestReader::read(RequestParser& parser) {
  begin(parser);
  for (;;) {
    const ReadStep step = advance();
    switch (step.kind) {
      case ReadStep::done:
        return step.result;
      case ReadStep::sendContinue:
        if (!source_->sendContinue()) return ReadResult::ended;
        break;
      case ReadStep::bytes: {
        const auto space = prepare();
        if (space.size() == 0) return ReadResult::ended;  // full: advance checks first
        const long got =
            source_->receive(static_cast<char*>(space.data()), space.size(), until(step.deadline));
        // Tested before the line below, since kNothingInTime is negative as well and the step's
        // own outcome would be lost.
        if (got == ByteSource::kNothingInTime) return step.onTimeOut;
        if (got <= 0) return ReadResult::ended;
        commit(static_cast<std::size_t>(got));
        break;
      }
    }
  }
}

boost::asio::mutable_buffer RequestReader::prepare() {
  const std::size_t size = beast::read_size(buffer_, kReadSize);
  if (size == 0) return {};
  return buffer_.prepare(size);
}

void RequestReader::commit(std::size_t count) {
  buffer_.commit(count);
  if (buffer_.capacity() > kKeptCapacity) grew_ = true;
  // The header's time runs from its first byte.
  if (!started_ && count > 0) {
    started_ = true;
    headerDeadline_ = Clock::now() + headerTime_;
  }
}

ReadResult RequestReader::refuse(http::status status) {
  refusal_ = status;
  return ReadResult::refused;
}

// Drops the pointer because the parser need only live as long as its request; begin has to run
// before advance is called again.
ReadStep RequestReader::finish(ReadResult result) {
  parser_ = nullptr;
  ReadStep step;
  step.kind = ReadStep::done;
  step.result = result;
  return step;
}

void RequestReader::begin(RequestParser& parser, std::chrono::milliseconds spent) {
  parser.header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
  parser.body_limit(boost::none);  // counted here, framing included
  // Makes put stop after the header, so that the declared length and Expect are looked at before
  // any body byte is taken.
  parser.eager(false);
  parser_ = &parser;
  phase_ = Phase::header;
  bodyRead_ = 0;
  // Bytes of the header may already be here, sent after the previous
  // request: its time runs from now (else from its first byte, commit).
  started_ = buffer_.size() > 0;
  headerTime_ = std::max(limits_.headerTime - spent, std::chrono::milliseconds(0));
  if (started_) headerDeadline_ = Clock::now() + headerTime_;
}

ReadStep RequestReader::advance() {
  if (phase_ == Phase::body) return advanceBody();
  RequestParser& parser = *parser_;
  for (;;) {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (!ec && parser.is_header_done()) break;
      if (ec && ec != http::error::need_more) return finish(refuse(parser.refusal(ec)));
      // Progress was made, so the rest is parsed before more bytes are asked for.
      if (used > 0) continue;
    }
    if (buffer_.size() >= limits_.headerBytes) {
      return finish(refuse(http::status::request_header_fields_too_large));
    }
    ReadStep step;
    step.kind = ReadStep::bytes;
    if (started_) {
      step.onTimeOut = ReadResult::timedOut;
      step.deadline = headerDeadline_;
    } else {
      step.onTimeOut = ReadResult::ended;  // idle: close without a reply
      step.deadline = Clock::now() + limits_.idleTime;
    }
    return step;
  }
  // Comes before the Expect check, so a request without a body gets no 100 Continue.
  if (parser.is_done()) return finish(ReadResult::request);
  if (const auto length = parser.content_length(); length && *length > limits_.bodyBytes) {
    return finish(ReadResult::bodyTooLarge);
  }
  // Set before sendContinue is returned, so the next advance goes straight to the body and does
  // not ask for the interim reply twice.
  phase_ = Phase::body;
  bodyDeadline_ = Clock::now() + limits_.bodyTime;
  parser.eager(true);
  if (expectsContinue(parser.get())) {
    ReadStep step;
    step.kind = ReadStep::sendContinue;
    return step;
  }
  return advanceBody();
}

ReadStep RequestReader::advanceBody() {
  RequestParser& parser = *parser_;
  for (;;) {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      bodyRead_ += used;
      // Tested before is_done, so a body that ends within this same put still counts as too large.
      // With a limit of 100, two 64-byte chunks count 4 + 64 + 2 bytes each, 140 in all.
      if (bodyRead_ > limits_.bodyBytes) return finish(ReadResult::bodyTooLarge);
      if (!ec && parser.is_done()) return finish(ReadResult::request);
      if (ec && ec != http::error::need_more) return finish(refuse(parser.refusal(ec)));
      if (used > 0) continue;
    }
    // The parser waits for the end of a chunk-size line or of the trailer.
    if (buffer_.size() >= limits_.framingBytes) return finish(refuse(http::status::bad_request));
    ReadStep step;
    step.kind = ReadStep::bytes;
    step.onTimeOut = ReadResult::timedOut;
    // With 30 s for a stall and 60 s overall, a wait begun 50 s into the body gets only the 10 s
    // left.
    step.deadline = std::min(Clock::now() + limits_.bodyStallTime, bodyDeadline_);
    return step;
  }
}

// Bytes of a next request already in the buffer survive, as shrink_to_fit drops only unused room.
bool RequestReader::shrink() {
  if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
  const bool grew = grew_;
  grew_ = false;
  return grew;
}

}  // namespace ordivex
