# Test helpers shared by every test folder.
#
# A test's CTest name is <layer>.<room>.<case>: the layer and room come from
# the folder, tests/<layer>/<room>/, and every GoogleTest case is a test of
# its own, so `ctest -R` runs one case.
#
# quendaro_add_gtest(NAME <name> SOURCES <files...> LIBS <libs...> [DESKTOP] [TIMEOUT <s>] [LABELS <labels...>])
#   Builds one GoogleTest program and registers each of its cases as
#   <layer>.<room>.<Suite>.<Case>, with TIMEOUT per case. DESKTOP runs each
#   case inside its own private X session (Xvfb, openbox, xcompmgr, D-Bus
#   session bus, private HOME and XDG folders): tests/harness/desktop-session.
#   The program joins the build target <layer>_<room>_tests (and unit_tests
#   for the unit layer).
#
# quendaro_add_desktop_test(NAME <name> COMMAND <cmd...> [TIMEOUT <s>] [LABELS ...])
#   Any command run inside the private X session.
#
# quendaro_add_fuzz_test(NAME <name> SECONDS <s> TARGET <fuzz.cpp> CORPUS <seed dir> SOURCES <files...>)
#   A libFuzzer target run for a bounded time on a copy of its seed corpus.
#   libFuzzer needs clang; the target is built by the test itself so the
#   main build stays on g++. Without clang++ there is no such test.
include(GoogleTest)
set(QUENDARO_DESKTOP_SESSION "${CMAKE_SOURCE_DIR}/tests/harness/desktop-session")

# <layer>.<room> of the current folder under tests/.
function(quendaro_test_prefix out)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "." prefix "${rel}")
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

function(quendaro_add_gtest)
  cmake_parse_arguments(T "DESKTOP" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    QUENDARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUENDARO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  quendaro_test_prefix(prefix)
  string(REPLACE "." "_" group "${prefix}_tests")
  if(NOT TARGET ${group})
    add_custom_target(${group})
  endif()
  add_dependencies(${group} ${T_NAME})
  # The sanitizer runs in CI build only the unit layer, through the
  # unit_tests target; the cases of programs not built there are listed
  # as <name>_NOT_BUILT without labels, so `ctest -L unit` leaves them out.
  if(prefix MATCHES "^unit\\.")
    list(APPEND T_LABELS unit)
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${T_NAME})
  endif()
  if(T_DESKTOP)
    # Runs each case, and the listing of the cases, through the harness.
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${QUENDARO_DESKTOP_SESSION}")
    list(APPEND T_LABELS desktop)
  endif()
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${prefix}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

function(quendaro_add_desktop_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${QUENDARO_DESKTOP_SESSION} ${T_COMMAND}
           WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  list(APPEND T_LABELS desktop)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

function(quendaro_add_fuzz_test)
  cmake_parse_arguments(F "" "NAME;SECONDS;TARGET;CORPUS" "SOURCES" ${ARGN})
  find_program(QUENDARO_CLANGXX clang++)
  if(NOT QUENDARO_CLANGXX)
    return()
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-fuzz.sh ${CMAKE_SOURCE_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/fuzz ${F_SECONDS} ${F_TARGET} ${F_CORPUS} ${F_SOURCES})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 240 LABELS fuzz)
endfunction()

# quendaro_add_room(<name> LIBS <libs...>)
#   A room of src/ is one static library, quendaro_<name>, of every .cpp/.c
#   file in its folder (main.cpp excepted). Headers are included as
#   "<room>/<file>.hpp" from src/.
function(quendaro_add_room name)
  cmake_parse_arguments(R "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(quendaro_${name} STATIC ${sources})
    set(vis PUBLIC)
  else()
    add_library(quendaro_${name} INTERFACE)
    set(vis INTERFACE)
  endif()
  target_include_directories(quendaro_${name} ${vis} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quendaro_${name} ${vis} ${R_LIBS} Threads::Threads)
endfunction()
