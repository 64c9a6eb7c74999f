#include "doctor/doctor.h"

#include "base/exe_path.h"
#include "base/path_join.h"
#include "card/pcsc_api.h"
#include "config/config_path.h"
#include "config/loopback_cert.h"
#include "doctor/autostart_check.h"
#include "doctor/card_check.h"
#include "doctor/certificate_check.h"
#include "doctor/config_check.h"
#include "doctor/doctor_texts.h"
#include "doctor/https_check.h"
#include "doctor/service_check.h"
#include "doctor/system_check.h"
#include "doctor/time_limit.h"

namespace ordivex::doctor {

namespace {

void append(CheckResults& to, CheckResults more) {
  for (auto& r : more) to.push_back(std::move(r));
}

}  // namespace

bool isDoctorWord(std::string_view firstArg) {
  return firstArg == "doctor" || firstArg == "-doctor" || firstArg == "--doctor";
}

CheckResults runAllChecks(const Settings& settings) {
  CheckResults out;
  out.push_back(checkService(settings.listenPort));
  const std::string dir = configDir();
  out.push_back(checkHttps(settings.listenPort, out.back().status == Status::ok,
                           joinPath({dir, kCertificateFile})));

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
  append(out, checkDialogProgram());
  return out;
}

}  // namespace ordivex::doctor
