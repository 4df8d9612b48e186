# One library per folder: every .cc of the folder (not its subfolders, which
# are libraries of their own) goes into it.
function(pm_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} ${PM_LIBRARY_TYPE} ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# A program that only the tests run: linked by gold where the toolchain has it, with RUNPATH
# as GNU ld writes it.
function(pm_use_test_linker target)
  if(PM_HAVE_GOLD)
    target_link_options(${target} PRIVATE -fuse-ld=gold -Wl,--enable-new-dtags)
  endif()
endfunction()

# One test program per test folder: every tests/<folder>/*_test.cc goes into <prefix>_tests, with
# the tests' own main (tests/support/TestMain.cc). With PM_TEST_GROUPING=suite (the default, see
# below; cmake/PmSuiteTests.cmake), each GoogleTest suite is one CTest test <prefix>.<Suite>
# (`<prefix>_tests --gtest_filter=<Suite>.*`), whose output names each test and each failure.
# With PM_TEST_GROUPING=test, GoogleTest's discovery registers each test as
# <prefix>.<Suite>.<Name> in a process of its own (suites whose tests build on each other fail
# there). The tests are listed when CTest runs (PRE_TEST, again after each build of
# the program), not at build time: under a cross build the listing runs the program through
# CMAKE_CROSSCOMPILING_EMULATOR, which the Windows tree's wine only has ready in
# scripts/win-ctest.sh. Every test gets the properties below; pm_tests_properties adds more.
include(GoogleTest)
# The default is suite: a suite's tests ran in one process before they shared a program, and some
# rely on it (the product road's scenarios build on the one before, on a road SetUpTestSuite made
# once); and 2400 process starts cost about 0.7 CPU s each in the sanitizer tree, more under qemu.
set(PM_TEST_GROUPING suite CACHE STRING
  "One CTest test per GoogleTest suite (suite) or per test (test)")
set_property(CACHE PM_TEST_GROUPING PROPERTY STRINGS test suite)
set(PM_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/PmSuiteTests.cmake)
#
#   pm_add_tests(<prefix> [LIBS <lib>...] [EXCLUDE <file>...])
#
# EXCLUDE leaves files of the folder out, for a second program of the folder
# (pm_add_test_program): tests whose program must link something the folder's others must not
# have.
function(pm_add_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  pm_add_test_program(${prefix} FILES ${tests} LIBS ${ARG_LIBS})
endfunction()

# The test program <prefix>_tests of the listed files (relative to the folder or absolute),
# registered as pm_add_tests does.
function(pm_add_test_program prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;FILES" ${ARGN})
  # A test that starts its program again as a helper process does so through the same emulator.
  string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(tests ${ARG_FILES})
  set(exe ${prefix}_tests)
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock pm_test_main)
  pm_use_test_linker(${exe})
  if(TARGET pm_test_pch)
    target_precompile_headers(${exe} REUSE_FROM pm_test_pch)
  endif()
  # A listing under qemu or wine of a large program on a busy machine takes seconds.
  if(PM_TEST_GROUPING STREQUAL "suite")
    pm_add_suite_tests(${exe} ${prefix}.)
  else()
    # Without the printed parameter values in the names: some print addresses, and a name must
    # stay the same from one build to the next.
    gtest_discover_tests(${exe} TEST_PREFIX ${prefix}. DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 300 TEST_LIST ${exe}_TESTS NO_PRETTY_TYPES NO_PRETTY_VALUES)
  endif()
  # Every test of the program: a bound of its own; after it the stray-file check
  # (tests/CMakeLists.txt, FIXTURES_REQUIRED); the environment the tests read.
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
    "PM_TEST_SOURCE=${PROJECT_SOURCE_DIR}" "PM_TEST_TOOLS=${PROJECT_SOURCE_DIR}/tools"
    "PM_TEST_FIXTURES=${CMAKE_BINARY_DIR}/test-fixtures" "PM_TEST_EMULATOR=${emulator}")
  pm_tests_properties(${prefix} TIMEOUT 300 FIXTURES_REQUIRED pm_working_folders
    ENVIRONMENT ${env})
  if(NOT PM_TEST_GROUPING STREQUAL "suite")
    # The tests of a suite ran one after another in one process before they were tests of their
    # own, and some share what a machine has once (a port, a device, a file): never side by side.
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suite_locks.cmake")
    file(WRITE "${file}"
      "foreach(test IN LISTS ${exe}_TESTS)\n"
      "  if(test MATCHES [==[^([^.]+\\.[^.]+)\\.]==])\n"
      "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"\${CMAKE_MATCH_1}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# Properties of tests of pm_add_tests(<prefix>), set once CTest has listed them: of every test, or
# with MATCHING <regex> of those whose name (<prefix>.<Suite>.<Name>) matches. ENVIRONMENT takes
# its variables as a list; every other property one value.
#   pm_tests_properties(<prefix> [MATCHING <regex>] [ENVIRONMENT <var>=<value>...]
#                       [<property> <value>]...)
function(pm_tests_properties prefix)
  cmake_parse_arguments(ARG "" "MATCHING" "ENVIRONMENT" ${ARGN})
  set(exe ${prefix}_tests)
  get_property(counter DIRECTORY PROPERTY PM_TESTS_PROPERTIES_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(DIRECTORY PROPERTY PM_TESTS_PROPERTIES_COUNTER ${counter})
  set(args "")
  foreach(arg IN LISTS ARG_UNPARSED_ARGUMENTS)
    string(APPEND args " [==[${arg}]==]")
  endforeach()
  if(ARG_ENVIRONMENT)
    string(APPEND args " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties_${counter}.cmake")
  # Included by CTest after the discovered tests (TEST_INCLUDE_FILES keeps the order).
  # CTest reads the file without the project's policies: no if() on a constant.
  if(ARG_MATCHING)
    file(WRITE "${file}"
      "foreach(test IN LISTS ${exe}_TESTS)\n"
      "  if(test MATCHES [==[${ARG_MATCHING}]==])\n"
      "    set_tests_properties(\"\${test}\" PROPERTIES${args})\n"
      "  endif()\n"
      "endforeach()\n")
  else()
    file(WRITE "${file}"
      "foreach(test IN LISTS ${exe}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES${args})\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# One CTest test per GoogleTest suite of |exe|, listed when CTest runs (as gtest_discover_tests'
# PRE_TEST mode does: again once the program is newer than the list); the names in ${exe}_TESTS.
function(pm_add_suite_tests exe test_prefix)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites")
  set(executor "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND executor " [==[${word}]==]")
  endforeach()
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${exe}>\")\n"
    "  if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${exe}>\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include(\"${PM_SUITE_TESTS_SCRIPT}\")\n"
    "    pm_suite_tests_impl(\n"
    "      TEST_EXECUTABLE [==[$<TARGET_FILE:${exe}>]==]\n"
    "      TEST_EXECUTOR${executor}\n"
    "      TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      TEST_PREFIX [==[${test_prefix}]==]\n"
    "      TEST_LIST [==[${exe}_TESTS]==]\n"
    "      CTEST_FILE [==[${base}_tests.cmake]==]\n"
    "      TEST_DISCOVERY_TIMEOUT 300)\n"
    "  endif()\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
