# Helpers for the three kinds of target: a deliverable module (a shared library with the system's
# exact file name), a program (an executable named "X.exe") and a subsystem's one test binary.

# qm_module(<target> <file name> SOURCES ... [LIBS ...])
# Builds a shared library whose file is exactly <file name> (for example "Pellory.dll").
function(qm_module target filename)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${CMAKE_SOURCE_DIR}/cmake/empty_module.cpp)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  string(REGEX MATCH "\\.[^.]*$" ext "${filename}")
  string(REGEX REPLACE "\\.[^.]*$" "" base "${filename}")
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${base}" SUFFIX "${ext}"
                                             NO_SONAME ON)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# qm_program(<target> <file name> SOURCES ... [LIBS ...])
function(qm_program target filename)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  string(REGEX MATCH "\\.[^.]*$" ext "${filename}")
  string(REGEX REPLACE "\\.[^.]*$" "" base "${filename}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${base}" SUFFIX "${ext}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

# qm_test(<target> SOURCES ... [LIBS ...] [DEPENDS targets...])
# One test binary per subsystem. DEPENDS names modules or programs the tests load or start, so they
# are built first. Tests find built files through QM_BIN_DIR.
function(qm_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} qm_testing GTest::gtest GTest::gtest_main
                                          Threads::Threads)
  target_compile_definitions(${target} PRIVATE QM_BIN_DIR="${QM_BIN_DIR}"
                                               QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 900)
endfunction()

# Test-only modules and programs (fakes, probes, test conduits) land in <build>/testbin, apart from
# the deliverables in <build>/bin that the machine maker installs. Tests find both through
# qm::testing::BuiltFile.
set(QM_TESTBIN_DIR ${CMAKE_BINARY_DIR}/testbin)
function(qm_test_module target filename)
  qm_module(${target} ${filename} ${ARGN})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QM_TESTBIN_DIR})
endfunction()
function(qm_test_program target filename)
  qm_program(${target} ${filename} ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QM_TESTBIN_DIR})
endfunction()
