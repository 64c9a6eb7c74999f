# The per-user installer for Windows (packaging/windows/ordivex.nsi), made by
# NSIS's makensis (Debian package nsis) in the Windows build:
#
#   ninja -C build-windows installer   # makes build-windows/ordivex-<version>-setup.exe
#
# The program goes in stripped of its debugging information.
find_program(ORDIVEX_MAKENSIS makensis)
if(NOT ORDIVEX_MAKENSIS)
  message(STATUS "makensis not found (Debian package nsis): no installer target")
  return()
endif()
set(ORDIVEX_SETUP ${PROJECT_BINARY_DIR}/ordivex-${PROJECT_VERSION}-setup.exe)
set(ORDIVEX_STRIPPED ${PROJECT_BINARY_DIR}/installer/ordivex.exe)
add_custom_command(OUTPUT ${ORDIVEX_SETUP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/installer
  COMMAND ${CMAKE_STRIP} -o ${ORDIVEX_STRIPPED} $<TARGET_FILE:ordivex>
  COMMAND ${ORDIVEX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=${ORDIVEX_STRIPPED}
          -DREADME=${PROJECT_SOURCE_DIR}/README.md -DOUTFILE=${ORDIVEX_SETUP}
          ${PROJECT_SOURCE_DIR}/packaging/windows/ordivex.nsi
  DEPENDS ordivex ${PROJECT_SOURCE_DIR}/packaging/windows/ordivex.nsi ${PROJECT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(installer DEPENDS ${ORDIVEX_SETUP})
