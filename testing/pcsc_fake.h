// A scripted smart-card service for the unit tests of the card thread:
// readers and cards that come and go at given times, cards that answer like
// an eID's file system (or as told, command by command, with delays), and
// failures per call. Runs in the test's process: neither root nor pcscd.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "card/pcsc_api.h"

namespace ordivex::testing {

// A card put in a fake reader.
struct FakeCard {
  std::string atr;
  // The files, by their path from the master file as a SELECT by path
  // carries it; a SELECT of another path answers 6A82.
  std::map<std::string, std::string> files;
  // Answers by command, both in upper-case hexadecimal, before the files.
  std::map<std::string, std::string> answers;
  // The wait before each answer, and the waits for given commands (hex).
  std::chrono::milliseconds delay{0};
  std::map<std::string, std::chrono::milliseconds> delays;
  // From the Nth command on (1 for the first), the card answers nothing and
  // stays in: the call ends only when the card or reader goes. 0: never.
  int silentFrom = 0;
  // The Nth command takes the card out unanswered. 0: never.
  int removeAt = 0;
  // Every READ BINARY is answered with this status word and no data. 0: as
  // the file says.
  unsigned readStatus = 0;
  // How many times the card is found reset (by another program, or by the
  // system waking) when a connection uses it: each time, every call on the
  // connection fails with `resetAnswer` until it reconnects.
  int resets = 0;
  pcsc::Result resetAnswer = pcsc::Result::resetCard;
};

// The ATR of a Belgian eID (T=0).
std::string eidAtr();
// A file path as the SELECT carries it: 3F00 DF01 and the file identifier.
std::string eidPath(std::uint16_t fileId);
// An eID with identity and address files: holder "Peeters", "Jan", living
// at "Grote Markt 1".
FakeCard fakeEid();
// A card that is not an eID: every SELECT answers 6A82.
FakeCard fakeOtherCard();
// The hexadecimal text of the SELECT of an eID file ("00A4080C063F00DF014031").
std::string selectHexOf(std::uint16_t fileId);

// What the holder does on a PIN pad reader's keypad when it asks for the
// PIN: types these digits then OK, cancels, or types nothing in time.
struct PadEntry {
  enum class Kind { typed, cancel, timeout };
  Kind kind = Kind::typed;
  std::string digits;
};

// The control codes of a fake reader's features: pcsc-lite's, as its CCID
// driver gives them (SCARD_CTL_CODE(0x330000 + the feature's tag)).
inline constexpr DWORD kFakeVerifyPinDirect = 0x42000000u + 0x330000u + 0x06u;
inline constexpr DWORD kFakeModifyPinDirect = 0x42000000u + 0x330000u + 0x07u;
inline constexpr DWORD kFakeIfdPinProperties = 0x42000000u + 0x330000u + 0x0Au;
inline constexpr DWORD kFakeGetTlvProperties = 0x42000000u + 0x330000u + 0x12u;
inline constexpr DWORD kFakeCcidEscCommand = 0x42000000u + 0x330000u + 0x13u;

class FakePcsc final : public pcsc::Api {
 public:
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;
  enum class Call {
    establish,
    listReaders,
    waitForChange,
    connect,
    reconnect,
    beginTransaction,
    transmit,
    control
  };

  FakePcsc();
  ~FakePcsc() override;
  FakePcsc(const FakePcsc&) = delete;
  FakePcsc& operator=(const FakePcsc&) = delete;

  // The script: each step `at` from now (zero: at once).
  void attachReader(const std::string& name, Ms at = Ms(0));
  // A reader with a PIN pad, on which the holder does each of `entries` in
  // turn, one per PIN asked for; with none left, they type nothing.
  void attachPinPadReader(const std::string& name, std::vector<PadEntry> entries, Ms at = Ms(0));
  void detachReader(const std::string& name, Ms at = Ms(0));
  void insertCard(const std::string& reader, FakeCard card, Ms at = Ms(0));
  void removeCard(const std::string& reader, Ms at = Ms(0));
  // The smart-card service stops: the contexts and connections made so far
  // fail with SCARD_E_NO_SERVICE from then on, and no new context can be
  // had until it starts again.
  void stopService(Ms at = Ms(0));
  void startService(Ms at = Ms(0));
  // The contexts made so far fail with `result` from then on (as after
  // sleep on macOS); new ones work.
  void breakContexts(pcsc::Result result, Ms at = Ms(0));
  // The next `times` calls of a kind fail with `result`.
  void failNext(Call call, pcsc::Result result, int times = 1);
  void setReportsReaderChanges(bool reports);
  // As Windows' smart-card service, which runs only while a reader is
  // attached: with none, establish() fails with SCARD_E_NO_SERVICE, and
  // the last reader's removal stops it (its contexts then fail with
  // SCARD_E_SERVICE_STOPPED). Off by default, as pcscd.
  void setServiceOnlyWithReaders(bool only);
  // While held, cancel() blocks until released; cancelsHeld() counts the
  // callers blocked there.
  void holdCancels(bool hold);
  int cancelsHeld() const;
  // Ends everything that blocks: silent cards, held cancels.
  void close();

  // The commands the cards in a reader received, hexadecimal; a command
  // that took the card out ends with " removed", one left unanswered with
  // " silent".
  std::vector<std::string> commands(const std::string& reader) const;
  int contextsEstablished() const;
  // Calls of cancel so far.
  int cancels() const;
  // Calls of a kind so far, the failed ones included.
  int calls(Call call) const;
  // Calls of waitForChange asleep now: they found nothing to report and
  // sleep until a change, a cancel or their time-out.
  int waitsAsleep() const;

  Expected<std::unique_ptr<pcsc::ApiContext>, pcsc::Result> establish() override;
  bool reportsReaderChanges() const override;
  bool noServiceMeansNoReader() const override;

 private:
  class Context;
  class Connection;
  struct ContextState {
    std::optional<pcsc::Result> dead;
    bool waiting = false;
    bool cancelled = false;
  };
  struct Slot {  // a card in a reader
    FakeCard card;
    int id = 0;
    int commands = 0;
    int resetsLeft = 0;
  };
  struct Reader {
    std::string name;
    std::optional<Slot> slot;
    unsigned events = 0;  // insertions and removals
    bool pinPad = false;
    std::deque<PadEntry> pad;
  };
  struct Step {
    Clock::time_point at;
    std::function<void()> apply;  // under mutex_
  };

  void schedule(Ms at, std::function<void()> apply);
  void applyDue();  // mutex_ held
  // The contexts made so far, and their connections, fail with `result`
  // from then on. mutex_ held.
  void failContexts(pcsc::Result result);
  Clock::time_point nextStep() const;
  // The failure to answer a call, if one is due; counts the call.
  std::optional<pcsc::Result> injected(Call call, bool counted = true);
  Reader* reader(const std::string& name);
  const Reader* reader(const std::string& name) const;
  DWORD stateOf(const std::string& name, std::string& atr) const;
  std::string answer(Slot& slot, const std::string& command);

  // For Context and Connection, mutex_ held.
  Expected<std::vector<std::string>, pcsc::Result> listReaders(ContextState& c);
  Expected<bool, pcsc::Result> waitForChange(ContextState& c, std::vector<pcsc::ReaderState>& rs,
                                             Ms timeout);
  void cancel(ContextState& c);
  Expected<std::string, pcsc::Result> transmit(ContextState& c, const std::string& readerName,
                                               int cardId, std::string_view command);
  Expected<std::string, pcsc::Result> control(ContextState& c, const std::string& readerName,
                                              int cardId, DWORD code, std::string_view input);
  std::optional<pcsc::Result> cardGone(ContextState& c, const std::string& readerName, int cardId);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reader> readers_;  // in the order attached
  std::vector<Step> steps_;
  std::vector<std::shared_ptr<ContextState>> contexts_;
  std::map<Call, std::deque<pcsc::Result>> failures_;
  std::map<std::string, std::vector<std::string>> log_;
  std::map<int, std::string> selected_;  // by card
  bool serviceUp_ = true;
  bool reportsReaderChanges_ = true;
  bool serviceOnlyWithReaders_ = false;
  std::map<Call, int> calls_;
  bool holdCancels_ = false;
  bool closed_ = false;
  int cancelsHeld_ = 0;
  int waitsAsleep_ = 0;
  unsigned readerChanges_ = 0;
  int nextCardId_ = 1;
  int established_ = 0;
  int cancels_ = 0;
};

}  // namespace ordivex::testing
