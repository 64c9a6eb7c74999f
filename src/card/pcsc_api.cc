/*
 * Implements the Api, ApiContext and ApiCard interfaces by forwarding to the PC/SC wrappers
 * Context, Card and Transaction. A caller starts at systemPcsc(), establishes a context and
 * connects to a reader through it; both steps hand over an object that the caller owns, or pass on
 * the wrapper's error. The one state added here is the transaction that a card object holds
 * between beginTransaction() and endTransaction().
 */
#include "card/pcsc_api.h"

#include <optional>
#include <utility>

#include "card/pnp_notification.h"

namespace ordivex::pcsc {

namespace {

class SystemCard final : public ApiCard {
 public:
  explicit SystemCard(Card card) : card_(std::move(card)) {}
  // The transaction ends before the card is disconnected.
  ~SystemCard() override { transaction_.reset(); }

  Expected<std::string, Result> transmit(std::string_view command) override {
    return card_.transmit(command);
  }
  Expected<void, Result> reconnect() override { return card_.reconnect(); }
  Expected<std::string, Result> control(DWORD code, std::string_view input) override {
    return card_.control(code, input);
  }
  Expected<void, Result> beginTransaction() override {
    auto t = Transaction::begin(card_);
    if (!t) return failure(t.error());
    // Reached only once the new transaction has begun, so a failed begin leaves transaction_ as it
    // was.
    transaction_.emplace(std::move(*t));
    return {};
  }
  // Resetting an empty optional does nothing, so a call without a begin, or a second call, has no
  // effect.
  void endTransaction() override { transaction_.reset(); }

 private:
  Card card_;
  std::optional<Transaction> transaction_;
};

class SystemContext final : public ApiContext {
 public:
  explicit SystemContext(Context context) : context_(std::move(context)) {}

  Expected<std::vector<std::string>, Result> listReaders() override {
    return context_.listReaders();
  }
  Expected<bool, Result> waitForChange(std::vector<ReaderState>& readers,
                                       std::chrono::milliseconds timeout) override {
    return context_.waitForChange(readers, timeout);
  }
  void cancel() override { context_.cancel(); }
  Expected<std::unique_ptr<ApiCard>, Result> connect(const std::string& reader) override {
    auto card = Card::connect(context_, reader);
    if (!card) return failure(card.error());
    return std::unique_ptr<ApiCard>(std::make_unique<SystemCard>(std::move(*card)));
  }

 private:
  Context context_;
};

class SystemApi final : public Api {
 public:
  Expected<std::unique_ptr<ApiContext>, Result> establish() override {
    auto context = Context::establish();
    if (!context) return failure(context.error());
    return std::unique_ptr<ApiContext>(std::make_unique<SystemContext>(std::move(*context)));
  }
  bool reportsReaderChanges() const override { return pnpNotificationWorks(); }
  // The qualified name is needed: the bare one would find this method and recurse without end.
  bool noServiceMeansNoReader() const override { return ordivex::noServiceMeansNoReader(); }
};

}  // namespace

Api& systemPcsc() {
  // Built on the first call, once even when several threads make it together.
  static SystemApi api;
  return api;
}

}  // namespace ordivex::pcsc
