# For a build with cmake/mingw-w64-x86_64.cmake: lets find_package(Boost
# CONFIG ...) and find_package(GTest) find the Windows builds of the two
# libraries the project takes from Debian's Linux packages. Include it right
# after project().
#
# - Boost: the headers of libboost-dev serve MinGW as well, but Boost's own
#   package file would put all of /usr/include on the path, whose C library
#   headers must never mix with MinGW's. Only the boost folder is put on it,
#   through a link in the build folder.
# - GoogleTest: libgtest-dev ships its sources in /usr/src/googletest; they
#   are built here with the MinGW compiler (gtest and gtest_main).
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

set(ORDIVEX_MINGW_PACKAGES ${CMAKE_BINARY_DIR}/mingw-packages)
file(MAKE_DIRECTORY ${ORDIVEX_MINGW_PACKAGES}/include ${ORDIVEX_MINGW_PACKAGES}/Boost
     ${ORDIVEX_MINGW_PACKAGES}/GTest)
file(CREATE_LINK /usr/include/boost ${ORDIVEX_MINGW_PACKAGES}/include/boost SYMBOLIC)

file(STRINGS /usr/include/boost/version.hpp ORDIVEX_BOOST_VERSION_LINE
     REGEX "^#define BOOST_VERSION [0-9]+$")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" ORDIVEX_BOOST_VERSION "${ORDIVEX_BOOST_VERSION_LINE}")
math(EXPR ORDIVEX_BOOST_MAJOR "${ORDIVEX_BOOST_VERSION} / 100000")
math(EXPR ORDIVEX_BOOST_MINOR "${ORDIVEX_BOOST_VERSION} / 100 % 1000")
math(EXPR ORDIVEX_BOOST_PATCH "${ORDIVEX_BOOST_VERSION} % 100")
file(WRITE ${ORDIVEX_MINGW_PACKAGES}/Boost/BoostConfig.cmake "\
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${ORDIVEX_MINGW_PACKAGES}/include)
endif()
set(Boost_FOUND TRUE)
set(Boost_headers_FOUND TRUE)
")
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${ORDIVEX_MINGW_PACKAGES}/Boost/BoostConfigVersion.cmake
  VERSION ${ORDIVEX_BOOST_MAJOR}.${ORDIVEX_BOOST_MINOR}.${ORDIVEX_BOOST_PATCH}
  COMPATIBILITY AnyNewerVersion)
set(Boost_DIR ${ORDIVEX_MINGW_PACKAGES}/Boost CACHE PATH "Boost headers for MinGW" FORCE)

# GoogleTest's sources are built once, in the folder that first finds them,
# without the project's warning options.
file(WRITE ${ORDIVEX_MINGW_PACKAGES}/GTest/GTestConfig.cmake "\
if(NOT TARGET GTest::gtest)
  get_directory_property(ordivex_saved_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS \"\")
  set(BUILD_GMOCK OFF CACHE BOOL \"\" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL \"\" FORCE)
  add_subdirectory(/usr/src/googletest \${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS \"\${ordivex_saved_options}\")
endif()
set(GTest_FOUND TRUE)
")
set(GTest_DIR ${ORDIVEX_MINGW_PACKAGES}/GTest CACHE PATH "GoogleTest built for MinGW" FORCE)
