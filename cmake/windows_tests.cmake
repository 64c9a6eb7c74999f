# The Windows checks, from the Linux build (included by the top-level
# CMakeLists.txt):
#
# - the Linux end of the PC/SC bridge (winscard_bridge_server) and the
#   native pcsc_probe, the baseline of the bridged one;
# - the Windows programs, cross-built with MinGW-w64 in the build's windows/
#   folder (tests/windows, configured with cmake/mingw-w64-x86_64.cmake), when
#   x86_64-w64-mingw32-g++-posix is installed (not in the sanitizer build);
# - ctest entries (label `windows`) that run them under Wine, in a Wine
#   prefix kept in the build's wine/ folder. Each reports skipped (77) when
#   MinGW-w64 or Wine is missing.
#
# Off by default: a developer's build builds the service for this machine
# alone. scripts/test.sh turns it on (-DORDIVEX_WINDOWS_TESTS=ON), as does
# anyone who changes Windows code.
option(ORDIVEX_WINDOWS_TESTS "Cross-build the Windows checks with MinGW-w64 and run them under Wine"
       OFF)
if(NOT ORDIVEX_WINDOWS_TESTS OR APPLE OR WIN32)
  return()
endif()

add_executable(winscard_bridge_server testing/winscard_bridge/bridge_server.cc)
target_link_libraries(winscard_bridge_server PRIVATE ${ORDIVEX_PCSC_LIBRARY} Threads::Threads)
add_executable(pcsc_probe testing/winscard_bridge/pcsc_probe.cc)
target_link_libraries(pcsc_probe PRIVATE ${ORDIVEX_PCSC_LIBRARY} Threads::Threads)

set(ORDIVEX_WINDOWS_BIN ${PROJECT_BINARY_DIR}/windows/bin)
set(ORDIVEX_WINDOWS_SERVICE ${PROJECT_BINARY_DIR}/windows-service)
set(ORDIVEX_WINDOWS_SETUP ${ORDIVEX_WINDOWS_SERVICE}/ordivex-${PROJECT_VERSION}-setup.exe)
set(ORDIVEX_WINDOWS_MSI ${ORDIVEX_WINDOWS_SERVICE}/ordivex-${PROJECT_VERSION}.msi)
find_program(ORDIVEX_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(ORDIVEX_SANITIZE)
  # The sanitizers are for the Linux code: the Windows programs are built
  # once, in the plain build.
  message(STATUS "Sanitizer build: the Windows checks are skipped")
elseif(ORDIVEX_MINGW_CXX)
  include(ExternalProject)
  set(ORDIVEX_WINDOWS_ARGS
      --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE})
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND ORDIVEX_WINDOWS_ARGS -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
         -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  ExternalProject_Add(windows_programs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/windows
    BINARY_DIR ${PROJECT_BINARY_DIR}/windows
    CMAKE_ARGS ${ORDIVEX_WINDOWS_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${ORDIVEX_WINDOWS_BIN}/pcsc_probe.exe ${ORDIVEX_WINDOWS_BIN}/winscard.dll)
  # The service itself for Windows, with its unit tests and, where NSIS is,
  # its installer: built on every build, with warnings as errors, so that no
  # change breaks the Windows version unseen.
  set(ORDIVEX_WINDOWS_TARGETS ordivex unit_tests pin_dialog_probe)
  find_program(ORDIVEX_MAKENSIS makensis)
  if(ORDIVEX_MAKENSIS)
    list(APPEND ORDIVEX_WINDOWS_TARGETS installer)
  endif()
  find_program(ORDIVEX_WIXL wixl)
  if(ORDIVEX_WIXL)
    list(APPEND ORDIVEX_WINDOWS_TARGETS msi)
  endif()
  ExternalProject_Add(windows_service
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/windows-service
    CMAKE_ARGS ${ORDIVEX_WINDOWS_ARGS} -DORDIVEX_SITE_DOMAIN=${ORDIVEX_SITE_DOMAIN}
               -DORDIVEX_AGENT_LABEL=${ORDIVEX_AGENT_LABEL}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${ORDIVEX_WINDOWS_TARGETS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe ${ORDIVEX_WINDOWS_SERVICE}/unit_tests.exe
                     ${ORDIVEX_WINDOWS_SERVICE}/pin_dialog_probe.exe
                     ${ORDIVEX_WINDOWS_SETUP} ${ORDIVEX_WINDOWS_MSI})
else()
  message(STATUS "x86_64-w64-mingw32-g++-posix not found: the Windows checks will be skipped")
endif()

if(NOT ORDIVEX_TESTS)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(bridge_protocol_test testing/winscard_bridge/bridge_protocol_test.cc)
target_link_libraries(bridge_protocol_test PRIVATE GTest::gtest_main)
gtest_discover_tests(bridge_protocol_test DISCOVERY_MODE PRE_TEST)

set(ORDIVEX_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh
    --prefix ${PROJECT_BINARY_DIR}/wine/prefix)
set(ORDIVEX_WINDOWS_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests/windows)

# The wire format read and written by the Windows build.
add_test(NAME windows_bridge_protocol
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/skip_unless.sh ${ORDIVEX_WINDOWS_BIN}/bridge_protocol_test.exe
          ${ORDIVEX_WINE_RUN} ${ORDIVEX_WINDOWS_BIN}/bridge_protocol_test.exe)
# The service's unit tests, built for Windows, in one run.
add_test(NAME windows_unit_tests
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/skip_unless.sh ${ORDIVEX_WINDOWS_SERVICE}/unit_tests.exe
          ${ORDIVEX_WINE_RUN} ${ORDIVEX_WINDOWS_SERVICE}/unit_tests.exe)
# A Beast server built for Windows answers curl from Linux.
add_test(NAME windows_beast_http
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/beast_http_test.sh ${ORDIVEX_WINDOWS_BIN}/beast_probe.exe
          ${ORDIVEX_WINE_RUN})
# The identity file read by a Windows program through the bridge, the real
# pcscd and the virtual card; then ordivex.exe's replies to the card paths,
# byte for byte those of the Linux ordivex on the same card.
add_test(NAME windows_card_read
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/card_read_test.sh
          --windows-bin ${ORDIVEX_WINDOWS_BIN}
          --bridge-server $<TARGET_FILE:winscard_bridge_server>
          --virtual-eid $<TARGET_FILE:virtual_eid>
          --native-probe $<TARGET_FILE:pcsc_probe>
          --prefix ${PROJECT_BINARY_DIR}/wine/prefix
          --service-exe ${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe
          --linux-service $<TARGET_FILE:ordivex>)
# A comctl32 version 6 task dialog on a virtual display, answered by keys.
# Its Wine prefix is its own: Wine's desktop takes the display of the server
# that started it, and the other checks start theirs without one.
add_test(NAME windows_taskdialog_xvfb
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/taskdialog_xvfb_test.sh
          ${ORDIVEX_WINDOWS_BIN}/taskdialog_probe.exe ${PROJECT_BINARY_DIR}/wine/display-prefix
          ${PROJECT_BINARY_DIR})
# The service's own approval dialog, answered by a key and by a click, in
# the same prefix (one of the two at a time).
add_test(NAME windows_pair_dialog_xvfb
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/pair_dialog_xvfb_test.sh
          ${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe ${PROJECT_BINARY_DIR}/wine/display-prefix
          ${PROJECT_BINARY_DIR} ${ORDIVEX_WINDOWS_BIN}/window_texts_probe.exe)
# The service's PIN dialog, answered by keys, in the same prefix.
add_test(NAME windows_pin_dialog_xvfb
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/pin_dialog_xvfb_test.sh
          ${ORDIVEX_WINDOWS_SERVICE}/pin_dialog_probe.exe ${PROJECT_BINARY_DIR}/wine/display-prefix
          ${PROJECT_BINARY_DIR})
set_tests_properties(windows_bridge_protocol windows_unit_tests windows_beast_http
                     windows_card_read windows_taskdialog_xvfb windows_pair_dialog_xvfb
                     windows_pin_dialog_xvfb
  PROPERTIES SKIP_RETURN_CODE 77 LABELS windows TIMEOUT 300)
set_tests_properties(windows_taskdialog_xvfb windows_pair_dialog_xvfb windows_pin_dialog_xvfb
  PROPERTIES RESOURCE_LOCK wine_display_prefix)
set_tests_properties(windows_card_read PROPERTIES LABELS "windows;pcscd")
# ordivex.exe on a desk with no reader, whose smart-card service is then not
# running (the bridge answers as Windows does): no reader yet, not no service.
add_test(NAME windows_no_reader
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/no_reader_test.sh
          --windows-bin ${ORDIVEX_WINDOWS_BIN}
          --bridge-server $<TARGET_FILE:winscard_bridge_server>
          --service-exe ${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe
          --prefix ${PROJECT_BINARY_DIR}/wine/prefix)
set_tests_properties(windows_no_reader PROPERTIES
  SKIP_RETURN_CODE 77 LABELS "windows;pcscd" TIMEOUT 300)

# The end-to-end HTTP tests against ordivex.exe under Wine: the Linux test
# programs start the Windows service through wine_run.sh (the seam of
# tests/service_process.h) and talk to it over loopback TCP as to the Linux
# one. Each entry is one run of a test program; the tests that cannot apply
# under Wine are left out by name, with the reason beside each.
set(ORDIVEX_WINDOWS_E2E_ENV
    ORDIVEX_TEST_BINARY=${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe
    "ORDIVEX_TEST_WRAPPER=${ORDIVEX_WINDOWS_TESTS_DIR}/wine_run.sh --prefix ${PROJECT_BINARY_DIR}/wine/prefix")
set(ORDIVEX_WINDOWS_HTTP_EXCLUDED
    # The configuration folder is %APPDATA% of the Wine prefix, which every
    # test shares, not the test's own $HOME/.config: the test cannot put its
    # origins file there nor find the token file.
    HttpStartupE2E.ReportLinesAndOriginsFile
    # The fatal line holds Windows' own reason for a port in use (the system's
    # message text, which Wine does not have), not the POSIX one the test
    # compares.
    HttpListenE2E.ListenFailuresAreOneFatalLine
    # Sets RLIMIT_NOFILE on the process, which Windows has no equivalent of:
    # Winsock sockets are no file descriptors.
    HttpListenE2E.AcceptFailuresBackOffAndRecover)
set(ORDIVEX_WINDOWS_ORIGIN_FORM_EXCLUDED
    # Writes its origins file in the test's $HOME/.config (see above).
    OriginFormE2E.OneWarningPerOriginNoBrowserSends)
set(ORDIVEX_WINDOWS_HOSTILE_CLIENT_EXCLUDED
    # Runs the Linux build with shortened time-outs (no Windows one is built)
    # and a zenity stand-in for the dialog, and counts the service's threads
    # in /proc, which under Wine holds Wine's own threads too.
    HostileClientE2E.TimeOutsEndStalledConnectionsButNotHandlers
    HostileClientE2E.ClientThatNeverReadsIsClosedAfterTheSendTimeOut
    HostileClientE2E.ConnectionCapClosesTheOldestIdleOrWaits
    HostileClientE2E.SlowClientsGiveWayAtTheCap
    HostileClientE2E.KeptAliveConnectionIsServedBeforeAndAfterItsBufferGoesBack
    # Counts the service's threads in /proc, which under Wine holds Wine's
    # own threads too.
    HostileClientE2E.TwoThousandIdleConnectionsHoldNoThread
    # RLIMIT_AS is POSIX; under it Wine itself cannot start.
    HostileClientE2E.ConnectionsNeedNoThread
    # The squatter on [::1] is a Linux socket with SO_REUSEADDR beside
    # Wine's; what the Windows listener does there is the same code as for
    # 127.0.0.1, and its bind failure text is Winsock's.
    HostileClientE2E.Ipv6LoopbackIsServedOrItsSquatterNamed
    # SIGPIPE is POSIX: a Windows write to a closed pipe fails, it never
    # raises a signal.
    HostileClientE2E.LogToAClosedPipeDoesNotKillTheService)
# The token tests (tests/token_e2e_test.cc) do not run here: each reads or
# writes the token file in its own $HOME/.config, while the Windows service
# keeps it in %APPDATA% of the Wine prefix, one folder for every test at
# once; they get their token approved by a zenity stand-in, where Windows
# shows its task dialog in its own process (tested under Xvfb); and they
# expect the Linux reply without pcscd. The bearer check itself is the same
# code on every system, run by the unit tests under Wine.
foreach(suite http origin_form hostile_client)
  string(TOUPPER ${suite} upper)
  list(JOIN ORDIVEX_WINDOWS_${upper}_EXCLUDED ":" excluded)
  add_test(NAME windows_${suite}_e2e
    COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/skip_unless.sh ${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe
            ${CMAKE_COMMAND} -E env ${ORDIVEX_WINDOWS_E2E_ENV}
            $<TARGET_FILE:${suite}_e2e_tests> --gtest_filter=-${excluded})
  set_tests_properties(windows_${suite}_e2e PROPERTIES
    SKIP_RETURN_CODE 77 LABELS windows TIMEOUT 300)
endforeach()

# install and uninstall: the per-user Run entry under Wine, and the result
# lines. The Run key is the prefix's: one test at a time writes it.
add_test(NAME windows_autostart
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/autostart_test.sh ${ORDIVEX_WINDOWS_SERVICE}/ordivex.exe
          ${PROJECT_BINARY_DIR}/wine/prefix)
set_tests_properties(windows_autostart PROPERTIES
  SKIP_RETURN_CODE 77 LABELS windows TIMEOUT 120 RESOURCE_LOCK windows_run_key)

# The NSIS installer, silent, in the dialog checks' prefix and never beside
# them: it ends every ordivex.exe of the prefix's user, which would end the
# other tests' services in the shared one.
add_test(NAME windows_installer
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/installer_test.sh ${ORDIVEX_WINDOWS_SETUP}
          ${PROJECT_BINARY_DIR}/wine/display-prefix)
set_tests_properties(windows_installer PROPERTIES
  SKIP_RETURN_CODE 77 LABELS windows TIMEOUT 180 RESOURCE_LOCK wine_display_prefix)

# The per-machine package, silent (msiexec /qn): an older version first, then
# this one over it in place, then the uninstall; the files in Program Files,
# the Run value of HKLM, the policy values of its properties, and the
# service reading them. Same prefix and lock as the NSIS installer's check.
add_test(NAME windows_msi
  COMMAND ${ORDIVEX_WINDOWS_TESTS_DIR}/msi_test.sh ${ORDIVEX_WINDOWS_MSI}
          ${PROJECT_SOURCE_DIR}/packaging/windows/ordivex.wxs ${PROJECT_BINARY_DIR}/wine/display-prefix)
set_tests_properties(windows_msi PROPERTIES
  SKIP_RETURN_CODE 77 LABELS windows TIMEOUT 240 RESOURCE_LOCK wine_display_prefix)
