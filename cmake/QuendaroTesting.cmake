# Test helpers shared by every test folder.
#
# quendaro_add_gtest(NAME <name> SOURCES <files...> LIBS <libs...> [DESKTOP] [TIMEOUT <s>] [LABELS <labels...>])
#   Builds one GoogleTest program and registers it as one CTest test.
#   DESKTOP runs it inside a private X session (Xvfb, openbox, xcompmgr,
#   D-Bus session bus, private HOME and XDG folders): tests/harness/desktop-session.
#
# quendaro_add_desktop_test(NAME <name> COMMAND <cmd...> [TIMEOUT <s>] [LABELS ...])
#   Any command run inside the private X session.
set(QUENDARO_DESKTOP_SESSION "${CMAKE_SOURCE_DIR}/tests/harness/desktop-session")

function(quendaro_add_gtest)
  cmake_parse_arguments(T "DESKTOP" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    QUENDARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUENDARO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The layer is the folder under tests/; the sanitizer runs in CI build
  # only the unit layer, through the unit_tests target.
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/unit/")
    list(APPEND T_LABELS unit)
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${T_NAME})
  endif()
  if(T_DESKTOP)
    add_test(NAME ${T_NAME} COMMAND ${QUENDARO_DESKTOP_SESSION} $<TARGET_FILE:${T_NAME}>)
    list(APPEND T_LABELS desktop)
  else()
    add_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:${T_NAME}>)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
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
