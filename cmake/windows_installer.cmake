# The per-user installer for Windows (packaging/windows/ordivex.nsi), made by
# NSIS's makensis (Debian package nsis) in the Windows build:
#
#   ninja -C build-windows installer   # makes build-windows/ordivex-<version>-setup.exe
#
# The program goes in stripped of its debugging information.
find_program(ORDIVEX_MAKENSIS makensis)
if(NOT ORDIVEX_MAKENSIS)
  message(STATUS "makensis not found (Debian package nsis): no installer target")
else()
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
endif()

# The per-machine Windows Installer package (packaging/windows/ordivex.wxs),
# made by msitools' wixl (Debian package wixl):
#
#   ninja -C build-windows msi   # makes build-windows/ordivex-<version>.msi
#
# wixl takes the files' Source paths relative to the folder it runs in: the
# program and the README are put in a folder of their own first.
find_program(ORDIVEX_WIXL wixl)
if(NOT ORDIVEX_WIXL)
  message(STATUS "wixl not found (Debian package wixl): no msi target")
  return()
endif()
set(ORDIVEX_MSI ${PROJECT_BINARY_DIR}/ordivex-${PROJECT_VERSION}.msi)
set(ORDIVEX_MSI_FILES ${PROJECT_BINARY_DIR}/msi)
file(MAKE_DIRECTORY ${ORDIVEX_MSI_FILES})
add_custom_command(OUTPUT ${ORDIVEX_MSI}
  COMMAND ${CMAKE_STRIP} -o ${ORDIVEX_MSI_FILES}/ordivex.exe $<TARGET_FILE:ordivex>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${ORDIVEX_MSI_FILES}/README.md
  COMMAND ${ORDIVEX_WIXL} -a x64 -D VERSION=${PROJECT_VERSION} -D EXE=ordivex.exe
          -D README=README.md -o ${ORDIVEX_MSI} ${PROJECT_SOURCE_DIR}/packaging/windows/ordivex.wxs
  WORKING_DIRECTORY ${ORDIVEX_MSI_FILES}
  DEPENDS ordivex ${PROJECT_SOURCE_DIR}/packaging/windows/ordivex.wxs ${PROJECT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(msi DEPENDS ${ORDIVEX_MSI})
