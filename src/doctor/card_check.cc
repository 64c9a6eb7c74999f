#include "doctor/card_check.h"

#include <cstdio>

#include "card/card_reader.h"

namespace ordivex::doctor {

namespace {

std::string quoted(const std::string& reader) { return "lecteur « " + reader + " »"; }

CheckResult cardLine(pcsc::ApiContext& context, const pcsc::ReaderState& state) {
  const std::string who = quoted(state.name);
  if (!state.cardPresent()) {
    return skipped("card", who + " : pas de carte", "insérez-en une pour la vérifier");
  }
  const std::string atr = state.atr.empty() ? "ATR inconnu" : "ATR " + hexBytes(state.atr);
  auto card = context.connect(state.name);
  if (!card) {
    return failed("card",
                  who + " : carte présente (" + atr + ") mais connexion impossible (" +
                      std::string(pcsc::resultName(card.error())) + ")",
                  "retirez la carte et remettez-la");
  }
  const CardResult<unsigned> sw = identitySelectStatus(**card);
  if (!sw) {
    return failed("card", who + " : carte (" + atr + ") sans réponse (" + sw.error().detail + ")",
                  "retirez la carte et remettez-la ; si cela persiste, essayez un autre lecteur");
  }
  if (*sw != 0x9000) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", *sw & 0xFFFF);
    return failed(
        "card",
        who + " : la carte (" + atr + ") n'est pas une carte eID belge (SELECT " + hex + ")",
        "insérez une carte d'identité belge");
  }
  return passed("card", who + " : carte eID belge (" + atr + ")");
}

}  // namespace

std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

CheckResults checkCards(pcsc::Api& api) {
  CheckResults out;
  auto context = api.establish();
  if (!context) {
    out.push_back(failed("pcsc",
                         "le service de cartes à puce ne répond pas (" +
                             std::string(pcsc::resultName(context.error())) + ")",
                         pcscAdvice()));
    return out;
  }
  out.push_back(passed("pcsc", "le service de cartes à puce répond"));
  auto names = (*context)->listReaders();
  if (!names || names->empty()) {
    if (!names && names.error() != pcsc::Result::noReaders) {
      out.push_back(failed(
          "readers",
          "liste des lecteurs impossible (" + std::string(pcsc::resultName(names.error())) + ")",
          pcscAdvice()));
    } else {
      out.push_back(failed("readers", "aucun lecteur de cartes",
                           "branchez un lecteur de cartes (ou rebranchez-le)"));
    }
    return out;
  }
  std::vector<pcsc::ReaderState> states;
  for (const auto& n : *names) {
    pcsc::ReaderState s;
    s.name = n;
    states.push_back(std::move(s));
  }
  if (auto looked = (*context)->waitForChange(states, std::chrono::milliseconds(0)); !looked) {
    if (looked.error() != pcsc::Result::timeout) {
      out.push_back(failed(
          "readers",
          "état des lecteurs illisible (" + std::string(pcsc::resultName(looked.error())) + ")",
          pcscAdvice()));
      return out;
    }
  }
  std::string list;
  for (const auto& n : *names) list += (list.empty() ? "" : ", ") + ("« " + n + " »");
  out.push_back(passed("readers", std::to_string(names->size()) + " lecteur(s) : " + list));
  for (const auto& s : states) out.push_back(cardLine(**context, s));
  return out;
}

}  // namespace ordivex::doctor
