// docs/openapi.json against the real service: every reply of the test below,
// from the real binary beside a private pcscd with virtual cards, must be one
// that the description documents (its path, method and status; its required
// headers and their values; its content type; its body against the schema,
// no member left undocumented), and every status, member and listed text
// that the description documents must have come in some reply, so that the
// description and the service cannot drift apart in either direction.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/json/src.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "event_stream_client.h"
#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The description, with JSON pointers resolved within it and what the
// replies have shown of it.
class ApiDescription {
 public:
  explicit ApiDescription(const std::string& path) : doc_(json::parse(readFile(path))) {}

  // Checks one reply of path to method; a failure names what differs.
  void check(const std::string& path, const std::string& method, const HttpReply& reply) {
    SCOPED_TRACE(method + " " + path + ": " + reply.statusLine);
    const json::value* op = find({"paths", path, lower(method)});
    ASSERT_NE(op, nullptr) << "undocumented path or method";
    const std::string status = std::to_string(reply.status);
    const json::value* documented = op->as_object().if_contains("responses");
    ASSERT_TRUE(documented && documented->as_object().contains(status)) << "undocumented status";
    seenStatus_.insert(path + " " + lower(method) + " " + status);
    std::string at = "/paths/" + escape(path) + "/" + lower(method) + "/responses/" + status;
    const json::object& response = resolve(documented->as_object().at(status), at).as_object();

    if (const json::value* headers = response.if_contains("headers")) {
      for (const auto& [name, h] : headers->as_object()) {
        std::string hat = at + "/headers/" + std::string(name);
        const json::object& header = resolve(h, hat).as_object();
        const auto value = reply.header(name);
        const json::value* required = header.if_contains("required");
        if (required && required->as_bool()) {
          EXPECT_TRUE(value) << "no header " << name;
        }
        if (value && header.contains("schema")) {
          std::string why;
          EXPECT_TRUE(validate(header.at("schema"), hat + "/schema", json::value(*value), why))
              << name << ": " << why;
        }
      }
    }
    const json::value* content = response.if_contains("content");
    if (content == nullptr) {
      EXPECT_EQ(reply.body, "") << "a body where none is documented";
      return;
    }
    const auto type = reply.header("Content-Type");
    ASSERT_TRUE(type) << "no Content-Type";
    const json::value* media = content->as_object().if_contains(*type);
    ASSERT_NE(media, nullptr) << "undocumented Content-Type " << *type;
    const std::string mat = at + "/content/" + escape(*type);
    // HEAD: the headers of the reply alone.
    if (method == "HEAD") {
      EXPECT_EQ(reply.body, "");
    } else if (*type == "application/json; charset=utf-8") {
      ASSERT_TRUE(!reply.body.empty() && reply.body.back() == '\n') << "no line feed at the end";
      json::value body;
      ASSERT_NO_THROW(body = json::parse(reply.body)) << reply.body;
      std::string why;
      EXPECT_TRUE(validate(media->as_object().at("schema"), mat + "/schema", body, why))
          << why << "\n"
          << reply.body;
    } else if (*type == "image/jpeg") {
      EXPECT_TRUE(reply.body.starts_with("\xFF\xD8\xFF")) << "not a JPEG";
    } else if (*type == "text/event-stream") {
      // The messages read so far: an event whose data is documented, or a
      // comment.
      const json::object& events = media->as_object().at("x-event-data").as_object();
      std::string rest = reply.body;
      ASSERT_FALSE(rest.empty()) << "no event";
      while (!rest.empty()) {
        const std::size_t end = rest.find("\n\n");
        ASSERT_NE(end, std::string::npos) << "a message without its blank line: " << rest;
        const std::string message = rest.substr(0, end);
        rest.erase(0, end + 2);
        if (message.starts_with(":")) continue;
        const std::size_t lf = message.find('\n');
        ASSERT_TRUE(message.starts_with("event: ") && lf != std::string::npos &&
                    message.compare(lf + 1, 6, "data: ") == 0)
            << message;
        const std::string name = message.substr(7, lf - 7);
        ASSERT_TRUE(events.contains(name)) << "undocumented event " << name;
        json::value data;
        ASSERT_NO_THROW(data = json::parse(message.substr(lf + 7))) << message;
        std::string why;
        EXPECT_TRUE(validate(events.at(name), mat + "/x-event-data/" + name, data, why)) << why;
      }
    } else {
      ADD_FAILURE() << "no check for " << *type;
    }
  }

  // The documented paths.
  std::set<std::string> paths() const {
    std::set<std::string> out;
    for (const auto& [path, item] : doc_.at("paths").as_object()) out.insert(std::string(path));
    return out;
  }

  // Every documented status of every operation of these paths, and every
  // member and listed value of their bodies' schemas, that no reply has
  // shown.
  std::vector<std::string> unseen(const std::vector<std::string>& of) {
    std::vector<std::string> missing;
    std::set<std::string> members, values;
    for (const auto& [path, item] : doc_.at("paths").as_object()) {
      if (std::find(of.begin(), of.end(), std::string(path)) == of.end()) continue;
      for (const auto& [method, op] : item.as_object()) {
        for (const auto& [status, r] : op.at("responses").as_object()) {
          const std::string key =
              std::string(path) + " " + std::string(method) + " " + std::string(status);
          if (!seenStatus_.contains(key)) missing.push_back("status " + key);
          std::string at = "/paths/" + escape(std::string(path)) + "/" + std::string(method) +
                           "/responses/" + std::string(status);
          const json::object& response = resolve(r, at).as_object();
          if (const json::value* content = response.if_contains("content")) {
            for (const auto& [type, media] : content->as_object()) {
              const std::string mat = at + "/content/" + escape(std::string(type));
              if (const json::value* s = media.as_object().if_contains("schema")) {
                collect(*s, mat + "/schema", members, values);
              }
              if (const json::value* e = media.as_object().if_contains("x-event-data")) {
                for (const auto& [name, s] : e->as_object()) {
                  collect(s, mat + "/x-event-data/" + std::string(name), members, values);
                }
              }
            }
          }
        }
      }
    }
    for (const std::string& m : members) {
      if (!seenMember_.contains(m)) missing.push_back("member " + m);
    }
    for (const std::string& v : values) {
      if (!seenValue_.contains(v)) missing.push_back("value " + v);
    }
    return missing;
  }

 private:
  static std::string escape(std::string s) {
    std::string out;
    for (char c : s) {
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

  const json::value* find(std::initializer_list<std::string> keys) const {
    const json::value* v = &doc_;
    for (const std::string& k : keys) {
      if (!v->is_object()) return nullptr;
      v = v->as_object().if_contains(k);
      if (v == nullptr) return nullptr;
    }
    return v;
  }

  // The value a "$ref" leads to (its pointer into `at`), or the value itself.
  const json::value& resolve(const json::value& v, std::string& at) const {
    const json::value* here = &v;
    while (here->is_object() && here->as_object().contains("$ref")) {
      const std::string ref(here->as_object().at("$ref").as_string());
      EXPECT_TRUE(ref.starts_with("#/")) << ref;
      at = ref.substr(1);
      here = &doc_.at_pointer(at);
    }
    return *here;
  }

  // The members and listed values of a schema and of the schemas it holds.
  void collect(const json::value& schema, std::string at, std::set<std::string>& members,
               std::set<std::string>& values) const {
    const json::object& s = resolve(schema, at).as_object();
    if (const json::value* props = s.if_contains("properties")) {
      for (const auto& [name, sub] : props->as_object()) {
        members.insert(at + "/properties/" + std::string(name));
        collect(sub, at + "/properties/" + std::string(name), members, values);
      }
    }
    if (const json::value* items = s.if_contains("items")) {
      collect(*items, at + "/items", members, values);
    }
    if (const json::value* e = s.if_contains("enum")) {
      for (const json::value& v : e->as_array()) values.insert(at + " " + json::serialize(v));
    }
  }

  // Whether the instance fits the schema: the keywords that the description
  // uses; a keyword that it does not know is a fault of the test.
  bool validate(const json::value& schema, std::string at, const json::value& v, std::string& why) {
    const json::object& s = resolve(schema, at).as_object();
    for (const auto& [key, rule] : s) {
      if (key == "description" || key == "format" || key == "contentEncoding" ||
          key == "contentMediaType") {
        continue;
      }
      if (key == "type") {
        const std::string t(rule.as_string());
        const bool fits = (t == "object" && v.is_object()) || (t == "array" && v.is_array()) ||
                          (t == "string" && v.is_string()) || (t == "boolean" && v.is_bool()) ||
                          (t == "integer" && (v.is_int64() || v.is_uint64()));
        if (!fits) return why = at + ": not of type " + t, false;
      } else if (key == "const") {
        if (v != rule) return why = at + ": not " + json::serialize(rule), false;
      } else if (key == "enum") {
        bool listed = false;
        for (const json::value& e : rule.as_array()) listed = listed || e == v;
        if (!listed) return why = at + ": " + json::serialize(v) + " is not listed", false;
        seenValue_.insert(at + " " + json::serialize(v));
      } else if (key == "pattern") {
        if (!v.is_string() || !std::regex_search(std::string(v.as_string()),
                                                 std::regex(std::string(rule.as_string())))) {
          return why = at + ": " + json::serialize(v) + " does not match " +
                       std::string(rule.as_string()),
                 false;
        }
      } else if (key == "required") {
        for (const json::value& name : rule.as_array()) {
          if (!v.is_object() || !v.as_object().contains(name.as_string())) {
            return why = at + ": no member " + std::string(name.as_string()), false;
          }
        }
      } else if (key == "properties") {
        if (!v.is_object()) continue;
        for (const auto& [name, member] : v.as_object()) {
          const json::value* sub = rule.as_object().if_contains(name);
          if (sub == nullptr) continue;
          const std::string mat = at + "/properties/" + std::string(name);
          seenMember_.insert(mat);
          if (!validate(*sub, mat, member, why)) return false;
        }
      } else if (key == "additionalProperties") {
        if (!v.is_object() || rule.as_bool()) continue;
        const json::object& props = s.at("properties").as_object();
        for (const auto& [name, member] : v.as_object()) {
          if (!props.contains(name))
            return why = at + ": undocumented member " + std::string(name), false;
        }
      } else if (key == "items") {
        if (!v.is_array()) continue;
        for (const json::value& item : v.as_array()) {
          if (!validate(rule, at + "/items", item, why)) return false;
        }
      } else {
        ADD_FAILURE() << at << ": the test does not know the keyword " << key;
      }
    }
    return true;
  }

  json::value doc_;
  std::set<std::string> seenStatus_, seenMember_, seenValue_;
};

// Waits for the file "answer" in FAKE_DIALOG_DIR after saying it is shown,
// and ends with the exit status it holds: 0 as "Autoriser", 1 as "Refuser".
constexpr char kFakeZenity[] = R"(#!/bin/sh
ctl="$FAKE_DIALOG_DIR"
: > "$ctl/shown.$$"
while ! mv "$ctl/answer" "$ctl/taken.$$" 2>/dev/null; do sleep 0.02; done
read -r code < "$ctl/taken.$$"
exit "$code"
)";

class ApiDescriptionE2E : public CardServiceFixture {
 protected:
  // One request to the service on port; its reply checked.
  void exchange(int port, const std::string& path, const std::string& method,
                const std::string& bytes) {
    const auto reply = roundTrip(port, bytes, method == "HEAD");
    ASSERT_TRUE(reply) << method << " " << path << ": no reply";
    api_.check(path, method, *reply);
  }
  // From the allowed origin with the token, to the paired service.
  void exchange(const std::string& path, const std::string& method,
                const std::vector<std::string>& headers = {}) {
    exchange(port_, path, method, request(method, path, headers));
  }

  // The stream that `bytes` open, its header and first message checked.
  void stream(int port, const std::string& bytes) {
    EventStreamClient client(port, bytes);
    const auto head = client.head();
    ASSERT_TRUE(head) << "no stream";
    HttpReply reply = parseHead(*head);
    ASSERT_EQ(reply.status, 200) << *head;
    const auto first = client.next();
    ASSERT_TRUE(first);
    reply.body = *first + "\n\n";
    api_.check("/events", "GET", reply);
  }

  static HttpReply parseHead(const std::string& head) {
    HttpReply r;
    std::size_t at = head.find("\r\n");
    r.statusLine = head.substr(0, at);
    r.status = std::stoi(r.statusLine.substr(9, 3));
    while (at != std::string::npos && at + 2 < head.size()) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next - at - 2);
      at = next;
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return r;
  }

  std::string badHost(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: ordivex.example:" + std::to_string(port_) +
           "\r\nOrigin: " + kTestOrigin + "\r\nContent-Length: 0\r\n\r\n";
  }

  std::size_t dialogsShown() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dialogs_.path())) {
      n += e.path().filename().string().starts_with("shown.");
    }
    return n;
  }
  void answerDialog(const char* code) const {
    writeFile(dialogs_.path() + "/answer.new", code);
    std::filesystem::rename(dialogs_.path() + "/answer.new", dialogs_.path() + "/answer");
  }

  ApiDescription api_{ORDIVEX_API_DESCRIPTION};
  TempDir dialogs_;
};

const std::vector<std::string> kPairedPaths = {"/eid", "/eid/photo", "/eid/signed", "/readers",
                                               "/events"};
// The paths each test below covers: every documented path is in one.
const std::vector<std::string> kCardTestPaths = {"/health",     "/pair",    "/eid",   "/eid/photo",
                                                 "/eid/signed", "/readers", "/events"};
const std::vector<std::string> kPinTestPaths = {"/eid/certificates", "/eid/authenticate",
                                                "/eid/sign"};
const std::vector<std::string> kSigningPaths = {"/eid/authenticate", "/eid/sign"};

TEST(ApiDescription, EveryDocumentedPathHasItsTest) {
  ApiDescription api(ORDIVEX_API_DESCRIPTION);
  std::set<std::string> tested(kCardTestPaths.begin(), kCardTestPaths.end());
  tested.insert(kPinTestPaths.begin(), kPinTestPaths.end());
  EXPECT_EQ(api.paths(), tested);
}

TEST_F(ApiDescriptionE2E, EveryReplyIsDocumentedAndEveryDocumentedReplyComes) {
  ASSERT_NO_FATAL_FAILURE(
      startPaired({{"PATH", withFakeDialog(kFakeZenity)}, {"FAKE_DIALOG_DIR", dialogs_.path()}}));

  // No card yet: the reads wait their 9 s while the rest goes on.
  const std::vector<std::string> cardPaths = {"/eid", "/eid/photo", "/eid/signed"};
  std::vector<std::future<std::optional<HttpReply>>> waits;
  for (const std::string& path : cardPaths) {
    waits.push_back(std::async(std::launch::async,
                               [this, path] { return roundTrip(port_, request("GET", path)); }));
  }

  exchange("/health", "GET");
  exchange("/health", "HEAD");
  exchange("/health", "OPTIONS", {"Access-Control-Request-Private-Network: true"});
  exchange(port_, "/health", "GET", badHost("GET", "/health"));
  exchange(port_, "/health", "HEAD", badHost("HEAD", "/health"));
  exchange(port_, "/health", "OPTIONS", badHost("OPTIONS", "/health"));

  // The pairing: approved, refused, and a second one while a dialog is open.
  exchange("/pair", "OPTIONS", {"Access-Control-Request-Private-Network: true"});
  exchange("/pair", "GET");
  exchange(port_, "/pair", "POST", badHost("POST", "/pair"));
  exchange(port_, "/pair", "GET", badHost("GET", "/pair"));
  exchange(port_, "/pair", "OPTIONS", badHost("OPTIONS", "/pair"));
  exchange(
      port_, "/pair", "POST",
      rawRequest("POST", "/pair", port_, {"Origin: https://other.example", "Content-Length: 0"}));
  answerDialog("0\n");
  exchange("/pair", "POST", {"Content-Length: 0"});
  answerDialog("1\n");
  exchange("/pair", "POST", {"Content-Length: 0"});
  {
    const std::size_t shown = dialogsShown();
    auto open = std::async(std::launch::async, [this] {
      return roundTrip(port_, request("POST", "/pair", {"Content-Length: 0"}));
    });
    ASSERT_TRUE(eventually([&] { return dialogsShown() > shown; }));
    exchange("/pair", "POST", {"Content-Length: 0"});
    answerDialog("0\n");
    const auto approved = open.get();
    ASSERT_TRUE(approved);
    api_.check("/pair", "POST", *approved);
  }

  // The checks before the card, the same on every paired path.
  for (const std::string& path : kPairedPaths) {
    SCOPED_TRACE(path);
    exchange(path, "OPTIONS", {"Access-Control-Request-Private-Network: true"});
    exchange(path, "POST");
    exchange(port_, path, "GET", badHost("GET", path));
    exchange(port_, path, "POST", badHost("POST", path));
    exchange(port_, path, "OPTIONS", badHost("OPTIONS", path));
    exchange(port_, path, "GET",
             rawRequest("GET", path, port_,
                        {"Origin: https://other.example", "Authorization: Bearer " + token_}));
    exchange(
        port_, path, "GET",
        rawRequest("GET", path, port_,
                   {"Origin: " + kTestOrigin, "Authorization: Bearer " + std::string(48, '0')}));
  }
  exchange("/readers", "GET");
  {
    // The streams the service runs at once, then one more.
    stream(port_, request("GET", "/events"));
    std::vector<std::unique_ptr<EventStreamClient>> open;
    for (int i = 0; i < 256; ++i) {
      open.push_back(std::make_unique<EventStreamClient>(port_, request("GET", "/events")));
      ASSERT_TRUE(open.back()->head()) << i;
      ASSERT_TRUE(open.back()->next()) << i;
    }
    exchange("/events", "GET");
  }
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const auto reply = waits[i].get();
    ASSERT_TRUE(reply) << cardPaths[i];
    api_.check(cardPaths[i], "GET", *reply);
  }

  // A card with every file, its holder a man: each path reads it.
  const std::string identity = tlv({{1, "591987654321"},
                                    {4, "01.02.2030"},
                                    {6, "90.02.01-123.05"},
                                    {7, "Peeters"},
                                    {8, "Jan"},
                                    {10, "Belg"},
                                    {11, "Gent"},
                                    {13, "M"}});
  writeFile(cards_.path() + "/identity", identity);
  for (const char* f : {"4032", "4034", "503C"}) {
    writeFile(cards_.path() + "/" + f, std::string("signed file ") + f);
  }
  {
    VirtualCard card(cards_, 0,
                     {"--identity", cards_.path() + "/identity", "--file",
                      "3F00DF014035=" ORDIVEX_FIXTURES "/holder_photo.jpg", "--file",
                      "3F00DF014032=" + cards_.path() + "/4032", "--file",
                      "3F00DF014034=" + cards_.path() + "/4034", "--file",
                      "3F00DF00503C=" + cards_.path() + "/503C"});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    for (const std::string& path : cardPaths) exchange(path, "GET");
    exchange("/readers", "GET");
    stream(port_, request("GET", "/events"));
  }
  // The default holder, a woman, on a card without the photo and the
  // signatures.
  {
    VirtualCard card(cards_, 0);
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    for (const std::string& path : cardPaths) exchange(path, "GET");
  }
  // An eID that refuses to be read.
  {
    VirtualCard card(cards_, 0, {"--read-status", "6982"});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    exchange("/eid", "GET");
  }

  // Another service, in the development mode and without a smart-card
  // service: no token asked for, no dialog, every card path refused.
  TempDir home;
  int port = 0;
  const auto dev = startListening(
      home.path(), &port,
      {{"ORDIVEX_ALLOW_NO_TOKEN", "1"}, {"PCSCLITE_CSOCK_NAME", home.path() + "/no-pcscd.comm"}});
  ASSERT_TRUE(dev);
  exchange(port, "/health", "GET", rawRequest("GET", "/health", port, {"Origin: " + kTestOrigin}));
  exchange(port, "/pair", "POST",
           rawRequest("POST", "/pair", port, {"Origin: " + kTestOrigin, "Content-Length: 0"}));
  for (const std::string& path : kPairedPaths) {
    exchange(port, path, "GET", rawRequest("GET", path, port, {"Origin: " + kTestOrigin}));
  }

  for (const std::string& missing : api_.unseen(kCardTestPaths)) {
    ADD_FAILURE() << "no reply showed " << missing;
  }
}

// The PIN dialog as the holder answers it: every dialog (the PIN entry and
// a notice alike) waits for the file "answer" in FAKE_DIALOG_DIR, which
// stays for the next ones: "pin:<digits>" types them and chooses OK (zenity's
// entry writes the text and a line feed, exit 0), "cancel" chooses Cancel
// (exit 1).
constexpr char kFakePinZenity[] = R"(#!/bin/sh
ctl="$FAKE_DIALOG_DIR"
: > "$ctl/shown.$$"
while [ ! -f "$ctl/answer" ]; do sleep 0.02; done
read -r code < "$ctl/answer"
case "$code" in
  pin:*) printf '%s\n' "${code#pin:}"; exit 0 ;;
  cancel) exit 1 ;;
esac
exit 99
)";

constexpr char kPin[] = "734109";
const std::string kChallengeBody =
    R"({"challenge":"q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k="})";
// A SHA-256 hash's 32 bytes.
const std::string kHashBody =
    R"({"hash":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=","hashAlgorithm":"SHA-256"})";

class ApiDescriptionPinE2E : public ApiDescriptionE2E {
 protected:
  std::string post(int port, const std::string& path, const std::string& body,
                   const std::string& origin = kTestOrigin) const {
    return rawRequest("POST", path, port,
                      {"Origin: " + origin, "Authorization: Bearer " + token_,
                       "Content-Type: application/json",
                       "Content-Length: " + std::to_string(body.size())}) +
           body;
  }
  std::string bodyOf(const std::string& path) const {
    return path == "/eid/sign" ? kHashBody : kChallengeBody;
  }
  // A request of a PIN path, its reply checked.
  void pin(const std::string& path, const std::string& body) {
    exchange(port_, path, "POST", post(port_, path, body));
  }
  std::future<std::optional<HttpReply>> pinLater(const std::string& path) {
    return std::async(std::launch::async,
                      [this, path] { return roundTrip(port_, post(port_, path, bodyOf(path))); });
  }
  void answer(const std::string& what) {
    writeFile(dialogs_.path() + "/answer.new", what + "\n");
    std::filesystem::rename(dialogs_.path() + "/answer.new", dialogs_.path() + "/answer");
  }

  // The keys and certificates of a card of this kind ("rsa", "ec"), and the
  // virtual card's arguments for them.
  std::vector<std::string> pinCard(const std::string& kind, const std::string& applet,
                                   bool keys = true, const std::string& tries = "3") {
    const std::string dir = cards_.path() + "/" + kind;
    if (!std::filesystem::exists(dir)) {
      const ProgramRun made =
          runProgram(DEBIAN_PYTHON, {MAKE_PIN_CARD_SCRIPT, "--out", dir, "--kind", kind});
      EXPECT_EQ(made.status, 0) << made.output;
    }
    std::vector<std::string> args = {"--pin", kPin, "--pin-tries", tries, "--applet", applet};
    if (keys) {
      for (const char* key : {"auth", "sign"}) {
        args.push_back(std::string("--") + key + "-key");
        args.push_back(dir + "/" + key + ".pem");
      }
    }
    for (const char* f :
         {"3F00DF005038", "3F00DF005039", "3F00DF00503A", "3F00DF00503B", "3F00DF00503C"}) {
      args.push_back("--file");
      args.push_back(std::string(f) + "=" + dir + "/" + f);
    }
    return args;
  }
};

TEST_F(ApiDescriptionPinE2E, PinPathsReplyAsDocumented) {
  ASSERT_NO_FATAL_FAILURE(startPaired({{"PATH", withFakeDialog(kFakePinZenity)},
                                       {"FAKE_DIALOG_DIR", dialogs_.path()},
                                       {"LANG", "fr_BE.UTF-8"}}));
  // No card: the certificates and the authentication wait their 9 s, then
  // the signature, while the refusals before the card go on.
  auto certificates = std::async(
      std::launch::async, [this] { return roundTrip(port_, request("GET", "/eid/certificates")); });
  auto waitingAuth = pinLater("/eid/authenticate");
  for (const std::string& path : kPinTestPaths) {
    SCOPED_TRACE(path);
    const std::string other = path == "/eid/certificates" ? "POST" : "GET";
    const std::string own = other == "GET" ? "POST" : "GET";
    exchange(path, "OPTIONS", {"Access-Control-Request-Private-Network: true"});
    exchange(path, other);
    exchange(port_, path, own, badHost(own, path));
    exchange(port_, path, other, badHost(other, path));
    exchange(port_, path, "OPTIONS", badHost("OPTIONS", path));
    if (path == "/eid/certificates") {
      exchange(port_, path, "GET",
               rawRequest("GET", path, port_,
                          {"Origin: https://other.example", "Authorization: Bearer " + token_}));
      exchange(
          port_, path, "GET",
          rawRequest("GET", path, port_,
                     {"Origin: " + kTestOrigin, "Authorization: Bearer " + std::string(48, '0')}));
      continue;
    }
    exchange(port_, path, "POST", post(port_, path, bodyOf(path), "https://other.example"));
    exchange(port_, path, "POST",
             rawRequest("POST", path, port_,
                        {"Origin: " + kTestOrigin, "Authorization: Bearer " + std::string(48, '0'),
                         "Content-Length: " + std::to_string(bodyOf(path).size())}) +
                 bodyOf(path));
    pin(path, R"({"challenge":"c2hvcnQ=","hash":"c2hvcnQ=","hashAlgorithm":"MD5"})");
  }
  for (auto* wait : {&certificates, &waitingAuth}) {
    const auto r = wait->get();
    ASSERT_TRUE(r);
    api_.check(wait == &certificates ? "/eid/certificates" : "/eid/authenticate",
               wait == &certificates ? "GET" : "POST", *r);
  }
  pin("/eid/sign", kHashBody);

  // While one path's PIN dialog is open, the other finds the dialog's place
  // taken; then the holder types the PIN.
  {
    VirtualCard card(cards_, 0, pinCard("rsa", "1.7"));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    for (const std::string& path : kSigningPaths) {
      SCOPED_TRACE(path);
      std::filesystem::remove(dialogs_.path() + "/answer");
      const std::size_t shown = dialogsShown();
      auto open = pinLater(path);
      ASSERT_TRUE(eventually([&] { return dialogsShown() > shown; }));
      const std::string other = path == "/eid/sign" ? "/eid/authenticate" : "/eid/sign";
      pin(other, bodyOf(other));
      answer(std::string("pin:") + kPin);
      const auto r = open.get();
      ASSERT_TRUE(r);
      api_.check(path, "POST", *r);
    }
  }

  // A 1.7 card (RSA) and a 1.8 card (EC): the holder types the PIN.
  answer(std::string("pin:") + kPin);
  for (const auto& [kind, applet] : {std::pair{"rsa", "1.7"}, std::pair{"ec", "1.8"}}) {
    SCOPED_TRACE(kind);
    VirtualCard card(cards_, 0, pinCard(kind, applet));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    exchange("/eid/certificates", "GET");
    for (const std::string& path : kSigningPaths) pin(path, bodyOf(path));
  }
  // A card whose keys do not sign; cancelled; an eID that refuses to be
  // read; a PIN that uses the last try.
  {
    VirtualCard card(cards_, 0, pinCard("rsa", "1.7", false));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    for (const std::string& path : kSigningPaths) pin(path, bodyOf(path));
    answer("cancel");
    pin("/eid/authenticate", kChallengeBody);
    pin("/eid/sign", kHashBody);
  }
  {
    VirtualCard card(cards_, 0, {"--read-status", "6982"});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    exchange("/eid/certificates", "GET");
    for (const std::string& path : kSigningPaths) pin(path, bodyOf(path));
  }
  {
    answer("pin:1111");
    VirtualCard card(cards_, 0, pinCard("ec", "1.8", true, "1"));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    pin("/eid/authenticate", kChallengeBody);
    pin("/eid/sign", kHashBody);
    answer(std::string("pin:") + kPin);

    // A service that has no dialog program to show.
    TempDir home, empty;
    int port = 0;
    const auto blind = startListening(home.path(), &port, {{"PATH", empty.path()}});
    ASSERT_TRUE(blind);
    const std::string token = readFile(configFolderIn(home.path()) + "/token");
    for (const std::string& path : kSigningPaths) {
      exchange(port, path, "POST",
               rawRequest("POST", path, port,
                          {"Origin: " + kTestOrigin, "Authorization: Bearer " + token,
                           "Content-Length: " + std::to_string(bodyOf(path).size())}) +
                   bodyOf(path));
    }
  }

  // A service without a smart-card service.
  TempDir home;
  int port = 0;
  const auto dev = startListening(
      home.path(), &port,
      {{"ORDIVEX_ALLOW_NO_TOKEN", "1"}, {"PCSCLITE_CSOCK_NAME", home.path() + "/no-pcscd.comm"}});
  ASSERT_TRUE(dev);
  exchange(port, "/eid/certificates", "GET",
           rawRequest("GET", "/eid/certificates", port, {"Origin: " + kTestOrigin}));
  for (const std::string& path : kSigningPaths) {
    exchange(port, path, "POST",
             rawRequest("POST", path, port,
                        {"Origin: " + kTestOrigin,
                         "Content-Length: " + std::to_string(bodyOf(path).size())}) +
                 bodyOf(path));
  }

  for (const std::string& missing : api_.unseen(kPinTestPaths)) {
    ADD_FAILURE() << "no reply showed " << missing;
  }
}

}  // namespace
}  // namespace ordivex::testing
