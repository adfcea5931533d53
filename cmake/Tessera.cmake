# Helpers shared by every component's CMakeLists.

# Warnings for the project's own code: on, and errors.
function(tessera_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# GoogleTest is built from Debian's source package with whatever compiler this build
# uses, so the same tests run natively, with -m32 and under Wine.
macro(tessera_add_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
endmacro()

# tessera_test(NAME SOURCES... [LIBS libs...] [LABELS labels...])
# One test program. On the host each test case is its own ctest entry; programs that
# run under Wine or qemu are one entry each (their start-up costs more than the tests).
# LABELS tags its entries (the label "threaded" selects what the tsan preset runs).
# TIMEOUT (seconds) bounds each entry: for tests whose check is that work of a hostile
# size finishes at all (a quadratic algorithm would not, in that time).
# In the core-only build (TESSERA_CORE_ONLY) a program not named in TESSERA_CORE_TESTS is
# defined, so that what its directory says of it still holds, but neither built nor run.
function(tessera_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  tessera_warnings(${name})
  if(TESSERA_CORE_ONLY AND NOT name IN_LIST TESSERA_CORE_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under qemu-aarch64 (7.2) threads that hand work to each other through condition
    # variables thousands of times, tests that end a process while it has threads (death
    # tests, fatal errors) and signals to a sleeping thread stall in its emulation; the
    # comparisons with the host kernel's memory calls would compare with qemu's own mmap
    # layer; and the log tests start a probe program that only qemu can run. The arm64
    # build leaves those cases to the x86 presets.
    if(TESSERA_TARGET STREQUAL "arm64")
      list(APPEND properties ENVIRONMENT
           "GTEST_FILTER=-*DeathTest*:*Threads*:*Interrupted*:FatalErrors.*:Log.*:*KMemoryLinuxTest*")
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(properties)
      set_tests_properties(${name} PROPERTIES ${properties})
    endif()
  elseif(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# tessera_include_view(target folder): lets target and its users include the folder's
# headers as "<folder name>/header.h", and nothing else. The include directory handed out
# is a directory of the build tree holding a single link to the folder, so a library that
# does not link the target cannot find its headers: this is how the engine's floors, and
# the settings store below both the engine and the audio libraries, keep their
# dependencies pointing one way.
function(tessera_include_view target folder)
  get_filename_component(name ${folder} NAME)
  set(view ${CMAKE_BINARY_DIR}/include-views/${name})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${folder} ${view}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${view})
endfunction()
