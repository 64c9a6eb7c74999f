// The texts of the command words "install" and "uninstall": the labels of
// their fatal lines and their result lines, with the certificate's trust
// (autostart_texts.cc).
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// A certificate file that holds no PEM certificate.
inline constexpr std::string_view kNotPemCertificate = "pas un certificat PEM";

// The command words "install" and "uninstall": the labels of their fatal
// lines, the line after a successful uninstall, and a certificate step
// that failed.
inline constexpr std::string_view kInstallLabel = "installation du démarrage auto";
inline constexpr std::string_view kUninstallLabel = "retrait du démarrage auto";
inline constexpr std::string_view kTrustLabel = "approbation du certificat";
inline constexpr std::string_view kUntrustLabel = "retrait du certificat";
inline constexpr std::string_view kUninstalledLine =
    "[ordivex] \u2705 démarrage automatique retiré.";
// uninstall found no start at login to take away.
inline constexpr std::string_view kNothingUninstalledLine =
    "[ordivex] démarrage automatique : rien à retirer (il n'était pas installé).";

// The start at login installed: a systemd user unit (`running`: the service
// runs now), an XDG autostart entry, the Run key's entry on Windows, or a
// launch agent in one of its states after the load.
std::string systemdInstalledLine(std::string_view unit, bool running);
std::string xdgInstalledLine(std::string_view entry);
std::string runKeyInstalledLine(std::string_view runEntry);
enum class AgentState { notPrinted, running, notRunning };
std::string launchAgentInstalledLine(std::string_view plist, AgentState state);

// "install --all-users" and "uninstall --all-users": the machine-wide start
// at login of every user (macOS), its result lines, and why it was refused.
inline constexpr std::string_view kAllUsersWord = "--all-users";
std::string allUsersInstalledLine(std::string_view place);
inline constexpr std::string_view kAllUsersUninstalledLine =
    "[ordivex] \u2705 démarrage automatique retiré pour tous les utilisateurs.";
inline constexpr std::string_view kAllUsersNeedsRoot =
    "--all-users : à lancer en administrateur (sudo)";
inline constexpr std::string_view kAllUsersByPackage =
    "--all-users : sous Linux, le paquet Debian démarre ordivex pour tous les utilisateurs "
    "(systemctl --global enable ordivex.service)";
inline constexpr std::string_view kAllUsersByMsi =
    "--all-users : sous Windows, le paquet MSI démarre ordivex pour tous les utilisateurs "
    "(msiexec /i ordivex-<version>.msi)";

// The certificate's trust: the file is missing, certutil is missing, the
// NSS database or the keychain trusts it or no longer does.
std::string certificateMissingLine(std::string_view crt);
inline constexpr std::string_view kNoCertutilLine =
    "[ordivex] certificat non approuvé : certutil absent (paquet libnss3-tools) ; Chromium ne "
    "s'y fiera pas en https (http reste possible).";
std::string nssTrustedLine(std::string_view db, std::string_view crt);
std::string nssUncheckedLine(std::string_view db);
std::string nssUntrustedLine(std::string_view db);
std::string keychainTrustedLine(std::string_view keychain, std::string_view crt);
std::string keychainUntrustedLine(std::string_view crt);
// uninstall took the certificate out of the keychain, with its trust.
std::string keychainRemovedLine(std::string_view keychain, std::string_view crt);
// The service's log while its certificate is not trusted where browsers need
// it, and when it could not have a new one trusted.
std::string certificateNotTrustedLogLine(std::string_view crt);
std::string renewedTrustFailedLine(std::string_view crt, std::string_view failure);
// install on a Mac outside the person's graphical session (ssh): what to do.
std::string launchAgentNoSessionLine(std::string_view plist);

// "[ordivex] <label> : <failure>".
std::string labelledFailureLine(std::string_view label, std::string_view failure);

}  // namespace ordivex
