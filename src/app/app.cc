#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_texts.h"
#include "app/log_file.h"
#include "app/startup_report.h"
#include "app/stop_signals.h"
#include "app/usage.h"
#include "autostart/autostart.h"
#include "autostart/cert_trust.h"
#include "autostart/trust_at_start.h"
#include "base/log.h"
#include "base/path_join.h"
#include "base/process_setup.h"
#include "card/card_service.h"
#include "config/config.h"
#include "config/port_file.h"
#include "dialog/pin_dialog.h"
#include "doctor/doctor.h"
#include "doctor/report.h"
#include "endpoints/pin_flow.h"
#include "endpoints/routes.h"
#include "transport/http_server.h"
#include "transport/port_choice.h"

namespace ordivex {

namespace {

// Without ORDIVEX_PORT, the service takes its user's port of the range
// (port_choice.h) and remembers it when it is not the first: the report's
// lines about it.
std::vector<std::string> takeUsersPort(Config& config) {
  std::vector<std::string> lines;
  if (config.settings.portFromEnvironment) return lines;
  const PortChoice choice = choosePort(config.rememberedPort, probePort);
  config.settings.listenPort = choice.port;
  // The first port looked at was free (or is this user's): nothing to say
  // or remember.
  if (choice.othersBefore.empty()) return lines;
  std::string held;
  for (const auto& [port, holder] : choice.othersBefore) {
    if (!held.empty()) held += ", ";
    held += std::to_string(port) + " (" + (holder.empty() ? std::string("?") : holder) + ")";
  }
  const bool allHeld = choice.othersBefore.size() == kLastPort - kFirstPort + 1u;
  if (!allHeld) lines.push_back(portOfThisUserLine(choice.port, held));
  if (!allHeld && config.folderTrusted && config.rememberedPort != choice.port) {
    if (auto kept = rememberPort(config.configDir, choice.port); !kept) {
      lines.push_back(
          portNotRememberedLine(joinPath({config.configDir, "port"}), kept.error().text));
    }
  }
  return lines;
}

}  // namespace

int ordivexMain(int argc, char** argv, const ServerLimits& limits) {
  prepareStandardStreams();
  if (const auto status = answerInfoWord(argc, argv)) return *status;
  Settings settings = settingsFromEnvironment();

  // A command word ends the process before the service start; further
  // arguments (but "--all-users" after it), and a first argument that is no
  // command word, are ignored.
  if (argc > 1) {
    if (const auto word = commandWord(argv[1])) {
      return runCommandWord(*word, argc > 2 && allUsersWord(argv[2]));
    }
    if (doctor::isDoctorWord(argv[1])) {
      runDoctor(settings, argc > 2 && std::string_view(argv[2]) == "--json");
    }
  }

  // A log line to a standard error whose reader has gone is dropped; it
  // does not end the service.
  survivePipeSignals();
  raiseOpenFileLimit();
  tuneAllocator();
  startLogFile();
  Expected<Config> config = loadConfig(std::move(settings));
  if (!config) logFatal(std::string(kLogTokenImpossible) + config.error().text);
  std::shared_ptr<TlsContext> tls;
  if (config->tls.cert) {
    Expected<std::shared_ptr<TlsContext>> made =
        makeTlsContext(config->tls.cert->certificatePem, config->tls.cert->privateKeyPem);
    if (made) {
      tls = std::move(*made);
    } else {
      config->tls.offReason = made.error().text;
      config->tls.cert.reset();
    }
  }
  const std::vector<std::string> portLines = takeUsersPort(*config);
  printStartup(*config, portLines);
  handleStopSignals();  // before any other thread starts
  // Where the start at login was set up for every user, the service trusts
  // its certificate itself; else a certificate made now (the first, or one
  // renewed) is trusted as install trusts it, and one that is not trusted
  // where browsers need it is said.
  if (trustAtStartAsked()) {
    startTrustAtStart();
  } else {
    keepCertificateTrusted(config->tls);
  }

  // Both live until the process ends: run never returns, and the fatal line
  // ends the process without unwinding this frame.
  Service service;
  service.settings = std::move(config->settings);
  service.pairingToken = std::move(config->pairingToken);
  // One card thread makes every PC/SC call of the service.
  CardService cards;
  service.cardRead = [&cards](std::chrono::milliseconds allowed) {
    return decodedRecord(cards.request(kRecordFiles, allowed));
  };
  service.cardFiles = [&cards](EidFileSet files, std::chrono::milliseconds allowed) {
    return std::shared_ptr<CardWait<EidFiles>>(cards.request(files, allowed));
  };
  service.readerFeed = &cards;
  service.approve = [](std::string_view origin) { return startApproval(origin); };
  // The certificates and the PIN operations, each on a job's thread with
  // a context of its own; a transaction per step keeps them and the card
  // thread's reads apart.
  service.certificatesRead = [](std::chrono::milliseconds allowed, const JobGone& gone) {
    return readCertificates(pcsc::systemPcsc(), allowed, gone);
  };
  service.pinRun = [](const PinJob& job, const JobGone& gone) {
    PinFlowParts parts;
    parts.api = &pcsc::systemPcsc();
    parts.ask = [](const PinPrompt& prompt, const JobGone& g) { return askPin(prompt, g); };
    parts.tellBlocked = [](std::string_view holder, const JobGone& g) {
      tellPinBlocked(holder, g);
    };
    parts.showPad = [](const PinPrompt& prompt) { return showPinPadNotice(prompt); };
    parts.padLanguage = padLanguageOf(deskLanguage());
    return runPinFlow(job, parts, gone);
  };
  run(service, limits, tls.get());
}

void runDoctor(const Settings& settings, bool json) {
  const doctor::CheckResults results = doctor::runAllChecks(settings);
  const std::string text = json ? doctor::formatJson(results) : doctor::formatText(results);
  std::fwrite(text.data(), 1, text.size(), stdout);
  const int status = std::fflush(stdout) == 0 ? doctor::exitStatus(results) : 1;
  // A probe given up on may still hold its thread in a call that never
  // returns: end without waiting for it.
  std::_Exit(status);
}

void run(const Service& service, const ServerLimits& limits, TlsContext* tls) {
  const Router router = buildRouter(service);
  logFatal(serve(service.settings.listenPort, router, limits, tls).text);
}

}  // namespace ordivex
