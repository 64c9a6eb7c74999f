/*
 * Runs the checks one after another and gathers their lines into a single list in report order.
 * The port settled first goes to the service and https checks, and the service's outcome tells the
 * https check whether anything answered. The configuration folder's path is shared by the port
 * lookup and the https, configuration and certificate checks. A failed check adds its line and the
 * later ones still run.
 */
#include "doctor/doctor.h"

#include "base/exe_path.h"
#include "base/path_join.h"
#include "card/pcsc_api.h"
#include "config/config_folder.h"
#include "config/config_path.h"
#include "config/loopback_cert.h"
#include "config/port_file.h"
#include "doctor/autostart_check.h"
#include "doctor/card_check.h"
#include "doctor/certificate_check.h"
#include "doctor/config_check.h"
#include "doctor/doctor_texts.h"
#include "doctor/https_check.h"
#include "doctor/port_check.h"
#include "doctor/service_check.h"
#include "doctor/system_check.h"
#include "doctor/time_limit.h"

namespace ordivex::doctor {

namespace {

// Takes `more` by value so that its results can be moved, not copied, into the report.
void append(CheckResults& to, CheckResults more) {
  for (auto& r : more) to.push_back(std::move(r));
}

}  // namespace

bool isDoctorWord(std::string_view firstArg) {
  return firstArg == "doctor" || firstArg == "-doctor" || firstArg == "--doctor";
}

CheckResults runAllChecks(const Settings& settings) {
  CheckResults out;
  const std::string dir = configDir();
  // Without ORDIVEX_PORT, this user's port of the range, and who holds the
  // others.
  std::int64_t port = settings.listenPort;
  std::optional<CheckResult> ports;
  if (!settings.portFromEnvironment) {
    const PortSurvey survey = surveyPorts(listenerOwner);
    Warnings unused;
    // Warnings raised while looking for the remembered port are dropped; checkConfig reports on
    // the folder further down.
    const ConfigFolder folder(dir, unused, Repair::none);
    port = usersPort(survey, readRememberedPort(folder, unused));
    ports = judgePorts(survey);
  }
  out.push_back(checkService(port));
  // Read before the ports line is added, since out.back() would then be that line and not the
  // service's.
  const bool answered = out.back().status == Status::ok;
  if (ports) out.push_back(std::move(*ports));
  out.push_back(checkHttps(port, answered, joinPath({dir, kCertificateFile})));

  const Expected<std::string> exe = executablePath();
  if (exe) {
    append(out, checkAutostart(*exe));
  } else {
    out.push_back(
        failed("autostart", exePathUnknownLine(exe.error().text), std::string(kFullPathAdvice)));
  }

  append(out, checkConfig(settings, dir));

  // Its program run has its own limit.
  append(out, checkPcscStart());
  // Establishing, listing and each card's SELECT, bounded together: a
  // smart-card service or card that hangs ends the group, not doctor.
  append(out, withTimeLimit(
                  [] { return checkCards(pcsc::systemPcsc()); }, 2 * kProbeLimit,
                  {failed("pcsc", pcscTimeoutLine(2 * kProbeLimit.count() / 1000), pcscAdvice())}));

  append(out, checkCertificate(dir));
  append(out, checkDialogProgram(settings.listenPort));
  return out;
}

}  // namespace ordivex::doctor
