# One library per folder: every .cc of the folder (not its subfolders, which
# are libraries of their own) goes into it.
function(pm_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} ${PM_LIBRARY_TYPE} ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The python3 interpreter the tests judge with (PM_TEST_PYTHON3, read by pmtest::FindPython3): the
# one behind the python3 on PATH, asked once here. That python3 may be a version manager's shim
# (pyenv's runs some forty processes before the interpreter), which each test program would
# otherwise run again, for seconds on a busy machine.
find_program(PM_PYTHON3_ON_PATH python3)
set(PM_TEST_PYTHON3 "")
if(PM_PYTHON3_ON_PATH)
  execute_process(COMMAND ${PM_PYTHON3_ON_PATH} -c "import sys; sys.stdout.write(sys.executable)"
    OUTPUT_VARIABLE PM_TEST_PYTHON3 RESULT_VARIABLE python3_result ERROR_QUIET)
  if(NOT python3_result EQUAL 0 OR NOT IS_ABSOLUTE "${PM_TEST_PYTHON3}")
    set(PM_TEST_PYTHON3 "")
  endif()
endif()

# A program that only the tests run: linked by gold where the toolchain has it, with RUNPATH
# as GNU ld writes it.
function(pm_use_test_linker target)
  if(PM_HAVE_GOLD)
    target_link_options(${target} PRIVATE -fuse-ld=gold -Wl,--enable-new-dtags)
  endif()
endfunction()

# One test program per test folder: every tests/<folder>/*_test.cc goes into <prefix>_tests, with
# the tests' own main (tests/support/TestMain.cc). Each file is still one CTest test,
# <prefix>_<unit>, that runs the program with a filter selecting that file's tests: the tests of
# a file run in one process of their own as before, and `ctest -R <prefix>_<unit>` finds them
# (cmake/PmFileTests.cmake, which also adds the check <prefix>_tests_every_test_once). The
# filters are found when CTest runs (again after each build of the program), not at build time:
# under a cross build the listing runs the program through CMAKE_CROSSCOMPILING_EMULATOR, which
# the Windows tree's wine only has ready in scripts/win-ctest.sh. Every test gets the properties
# below; pm_tests_properties adds more.
set(PM_FILE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/PmFileTests.cmake)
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

# The test program of the listed files (relative to the folder or absolute), <prefix>_tests or
# PROGRAM, its files' tests registered as pm_add_tests does, named <prefix>_<unit>.
#   pm_add_test_program(<prefix> [PROGRAM <name>] FILES <file>... [LIBS <lib>...])
function(pm_add_test_program prefix)
  cmake_parse_arguments(ARG "" "PROGRAM" "LIBS;FILES" ${ARGN})
  # A test that starts its program again as a helper process does so through the same emulator.
  string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(exe ${prefix}_tests)
  if(ARG_PROGRAM)
    set(exe ${ARG_PROGRAM})
  endif()
  set(sources "")
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND sources "${file}")
  endforeach()
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock pm_test_main)
  pm_use_test_linker(${exe})
  if(TARGET pm_test_pch)
    target_precompile_headers(${exe} REUSE_FROM pm_test_pch)
  endif()
  if(PM_UNITY_TESTS)
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PM_UNITY_TESTS})
  endif()
  # The names, known now, for pm_tests_properties.
  set(names "")
  foreach(file IN LISTS sources)
    get_filename_component(unit "${file}" NAME_WE)
    list(APPEND names ${prefix}_${unit})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PM_TEST_NAMES_${prefix} ${names})
  # Every test of the program: a bound of its own; after it the stray-file check
  # (tests/CMakeLists.txt, FIXTURES_REQUIRED); the environment the tests read.
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
    "PM_TEST_SOURCE=${PROJECT_SOURCE_DIR}" "PM_TEST_TOOLS=${PROJECT_SOURCE_DIR}/tools"
    "PM_TEST_FIXTURES=${CMAKE_BINARY_DIR}/test-fixtures" "PM_TEST_EMULATOR=${emulator}"
    "PM_TEST_PYTHON3=${PM_TEST_PYTHON3}")
  set(properties "TIMEOUT 300 FIXTURES_REQUIRED pm_working_folders ENVIRONMENT [==[${env}]==]")

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${exe}_files")
  set(executor "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND executor " [==[${word}]==]")
  endforeach()
  set(not_built "")
  foreach(name IN LISTS names)
    string(APPEND not_built "  add_test([==[${name}]==] ${exe}_NOT_BUILT)\n")
  endforeach()
  # A listing under qemu or wine of a large program on a busy machine takes seconds.
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${exe}>\")\n"
    "  if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${exe}>\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"${PM_FILE_TESTS_SCRIPT}\")\n"
    "    include(\"${PM_FILE_TESTS_SCRIPT}\")\n"
    "    pm_file_tests_impl(\n"
    "      TEST_EXECUTABLE [==[$<TARGET_FILE:${exe}>]==]\n"
    "      TEST_EXECUTOR${executor}\n"
    "      TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      TEST_PREFIX [==[${prefix}]==]\n"
    "      TEST_SOURCES [==[${sources}]==]\n"
    "      TEST_PROPERTIES [=[${properties}]=]\n"
    "      TEST_LIST [==[${exe}_TESTS]==]\n"
    "      CTEST_FILE [==[${base}_tests.cmake]==]\n"
    "      TEST_DISCOVERY_TIMEOUT 300\n"
    "      CMAKE_PROGRAM [==[${CMAKE_COMMAND}]==])\n"
    "  endif()\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "${not_built}"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# Properties of the tests of pm_add_tests(<prefix>) (and pm_add_test_program(<prefix>)) of this
# folder, set once CTest has listed them: of every test, or with MATCHING <regex> of those whose
# name (<prefix>_<unit>) matches. One value per property (the environment every test has is
# pm_add_test_program's).
#   pm_tests_properties(<prefix> [MATCHING <regex>] [<property> <value>]...)
function(pm_tests_properties prefix)
  cmake_parse_arguments(ARG "" "MATCHING" "" ${ARGN})
  get_property(names GLOBAL PROPERTY PM_TEST_NAMES_${prefix})
  if(ARG_MATCHING)
    list(FILTER names INCLUDE REGEX "${ARG_MATCHING}")
  endif()
  if(NOT names)
    message(FATAL_ERROR "pm_tests_properties: no test of ${prefix} matches")
  endif()
  get_property(counter DIRECTORY PROPERTY PM_TESTS_PROPERTIES_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(DIRECTORY PROPERTY PM_TESTS_PROPERTIES_COUNTER ${counter})
  set(tests "")
  foreach(name IN LISTS names)
    string(APPEND tests " [==[${name}]==]")
  endforeach()
  set(args "")
  foreach(arg IN LISTS ARG_UNPARSED_ARGUMENTS)
    string(APPEND args " [==[${arg}]==]")
  endforeach()
  # Included by CTest after the tests' own files (TEST_INCLUDE_FILES keeps the order).
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${prefix}_properties_${counter}.cmake")
  file(WRITE "${file}" "set_tests_properties(${tests} PROPERTIES${args})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
