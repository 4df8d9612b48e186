# Run by CTest (cmake -P semantics, through include()) before the tests of a program registered by
# pm_add_tests with PM_TEST_GROUPING=suite: lists the program's GoogleTest suites and writes
# CTEST_FILE, which adds one test <prefix><Suite> per suite (`<program> --gtest_filter=<Suite>.*`)
# and sets the list variable TEST_LIST to their names. One process per suite: under an emulator
# a process start costs far more than most tests take. No skip expression: a suite with one
# skipped test would pass as skipped whatever its other tests did.
function(pm_suite_tests_impl)
  cmake_parse_arguments(ARG "" "TEST_EXECUTABLE;TEST_WORKING_DIR;TEST_PREFIX;TEST_LIST;CTEST_FILE;TEST_DISCOVERY_TIMEOUT"
    "TEST_EXECUTOR" ${ARGN})
  execute_process(COMMAND ${ARG_TEST_EXECUTOR} "${ARG_TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_TEST_WORKING_DIR}" TIMEOUT ${ARG_TEST_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ARG_TEST_EXECUTABLE} failed (${result}):\n${output}")
  endif()
  string(REPLACE "\r" "" output "${output}")
  # A suite's line starts in the first column and ends its name with a dot (a typed suite's is
  # followed by "  # TypeParam = ..."); its tests' lines are indented. Bracket arguments below
  # keep a name's ; [ ] as they are; GoogleTest's names have no "]==]".
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(content "")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      # Disabled suites stay out, as GoogleTest leaves them out of a run.
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        continue()
      endif()
      set(name "${ARG_TEST_PREFIX}${suite}")
      set(command "")
      foreach(word IN LISTS ARG_TEST_EXECUTOR)
        string(APPEND command " [==[${word}]==]")
      endforeach()
      string(APPEND content
        "add_test([==[${name}]==]${command} [==[${ARG_TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_TEST_WORKING_DIR}]==])\n")
      list(APPEND names "${name}")
    endif()
  endforeach()
  string(APPEND content "set(${ARG_TEST_LIST} [==[${names}]==])\n")
  file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()
