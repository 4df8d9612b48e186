# Run by CTest (through include(), with cmake -P semantics) before the tests of a program of
# pm_add_test_program: lists the program's tests with the source file of each (GoogleTest's JSON
# listing), and writes CTEST_FILE, which adds one test <prefix>_<unit> per source file of the
# program: `<program> --gtest_filter=<that file's tests>`, `<Suite>.*` for a suite that lies
# wholly in the file, the full names otherwise. The tests of one file thus run in one process, as
# they did when each file was a program of its own (some suites build on the one before).
#
# It also adds the test <program>_every_test_once, which fails when a test of the program is
# selected by no file's filter (a test defined in a header, or in a file the program was not
# given) or by more than one (two files defining the same name): such a test would silently not
# run, or run twice.
#
# The listing is written to a file named relative to TEST_WORKING_DIR: under the Windows tree's
# wine an absolute path of this machine is not one the program can open as it stands, a relative
# one is (wine maps the working folder), and under qemu both work.
# The name of the source among ARG_TEST_SOURCES (of the caller) that instantiates the
# parameterised suite |suite|, in |out|; empty when none does.
macro(pm_file_tests_instantiating_unit suite out)
  set(${out} "")
  if("${suite}" MATCHES "^([A-Za-z0-9_]+)/([A-Za-z0-9_]+)(/[0-9]+)?$")
    set(pattern "INSTANTIATE_(TYPED_)?TEST_(SUITE|CASE)_P\\([ \t\r\n]*${CMAKE_MATCH_1}[ \t\r\n]*,[ \t\r\n]*${CMAKE_MATCH_2}[ \t\r\n]*[,)]")
    foreach(src IN LISTS ARG_TEST_SOURCES)
      if(NOT DEFINED text_of_${src})
        file(READ "${src}" text_of_${src})
      endif()
      if("${text_of_${src}}" MATCHES "${pattern}")
        get_filename_component(${out} "${src}" NAME)
        break()
      endif()
    endforeach()
  endif()
endmacro()

function(pm_file_tests_impl)
  cmake_parse_arguments(ARG "" "TEST_EXECUTABLE;TEST_WORKING_DIR;TEST_PREFIX;TEST_LIST;CTEST_FILE;TEST_DISCOVERY_TIMEOUT;TEST_PROPERTIES;CMAKE_PROGRAM"
    "TEST_EXECUTOR;TEST_SOURCES" ${ARGN})
  get_filename_component(program "${ARG_TEST_EXECUTABLE}" NAME_WE)
  set(listing "${program}_listing.json")
  file(REMOVE "${ARG_TEST_WORKING_DIR}/${listing}")
  execute_process(COMMAND ${ARG_TEST_EXECUTOR} "${ARG_TEST_EXECUTABLE}" --gtest_list_tests
    "--gtest_output=json:${listing}"
    WORKING_DIRECTORY "${ARG_TEST_WORKING_DIR}" TIMEOUT ${ARG_TEST_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${ARG_TEST_WORKING_DIR}/${listing}")
    message(FATAL_ERROR "Listing the tests of ${ARG_TEST_EXECUTABLE} failed (${result}):\n${output}")
  endif()
  file(READ "${ARG_TEST_WORKING_DIR}/${listing}" json)

  # units: the program's files by name (the listing's "file" is the path the compiler was given,
  # which a compiler cache may have made relative).
  set(units "")
  foreach(src IN LISTS ARG_TEST_SOURCES)
    get_filename_component(name "${src}" NAME)
    list(APPEND units "${name}")
    set(filter_${name} "")
  endforeach()

  # Each suite's text alone is parsed for its tests: string(JSON) parses the whole text it is
  # given at each call.
  set(problems "")
  string(JSON suite_count LENGTH "${json}" testsuites)
  if(suite_count GREATER 0)
    math(EXPR last_suite "${suite_count} - 1")
    foreach(i RANGE ${last_suite})
      string(JSON suite_json GET "${json}" testsuites ${i})
      string(JSON suite GET "${suite_json}" name)
      string(JSON test_count LENGTH "${suite_json}" testsuite)
      if(test_count EQUAL 0)
        continue()
      endif()
      math(EXPR last_test "${test_count} - 1")
      set(suite_units "")
      set(suite_tests "")
      foreach(j RANGE ${last_test})
        string(JSON test_json GET "${suite_json}" testsuite ${j})
        string(JSON test GET "${test_json}" name)
        string(JSON file GET "${test_json}" file)
        string(REPLACE "\\" "/" file "${file}")
        get_filename_component(unit "${file}" NAME)
        # (list(FIND): CTest reads this without the project's policies, IN_LIST needs one.)
        list(FIND units "${unit}" index)
        if(index EQUAL -1)
          # A typed or value-parameterised suite written in a header is the file's that
          # instantiates it (GoogleTest gives the header's name): "<Prefix>/<Suite>[/<n>]".
          pm_file_tests_instantiating_unit("${suite}" unit)
          list(FIND units "${unit}" index)
        endif()
        if(index EQUAL -1)
          string(APPEND problems "${suite}.${test} (${file}) is selected by no file's filter\n")
          continue()
        endif()
        list(APPEND suite_units "${unit}")
        list(APPEND suite_tests "${unit}|${test}")
      endforeach()
      list(REMOVE_DUPLICATES suite_units)
      list(LENGTH suite_units unit_count)
      if(unit_count EQUAL 1)
        list(APPEND filter_${suite_units} "${suite}.*")
      else()
        # A suite split over files: each file's tests by their full names. Two tests of one name
        # are then both selected by each filter that names it.
        foreach(entry IN LISTS suite_tests)
          string(REGEX MATCH "^([^|]*)\\|(.*)$" unused "${entry}")
          set(unit "${CMAKE_MATCH_1}")
          set(name "${suite}.${CMAKE_MATCH_2}")
          if(DEFINED seen_${name})
            string(APPEND problems "${name} is selected by the filters of ${seen_${name}} and ${unit}\n")
          else()
            set(seen_${name} "${unit}")
          endif()
          list(APPEND filter_${unit} "${name}")
        endforeach()
      endif()
    endforeach()
  endif()

  set(command "")
  foreach(word IN LISTS ARG_TEST_EXECUTOR)
    string(APPEND command " [==[${word}]==]")
  endforeach()
  set(content "")
  set(names "")
  foreach(unit IN LISTS units)
    get_filename_component(stem "${unit}" NAME_WE)
    set(name "${ARG_TEST_PREFIX}_${stem}")
    if(filter_${unit})
      list(JOIN filter_${unit} ":" filter)
    else()
      # An empty filter would select every test; a file without tests runs none, as before.
      set(filter "-*")
    endif()
    string(APPEND content
      "add_test([==[${name}]==]${command} [==[${ARG_TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_TEST_WORKING_DIR}]==] ${ARG_TEST_PROPERTIES})\n")
    list(APPEND names "${name}")
  endforeach()
  # The check: a script of its own that prints what it found and fails, or passes.
  set(check_script "${ARG_CTEST_FILE}.check.cmake")
  if(problems)
    file(WRITE "${check_script}" "message(FATAL_ERROR [==[Tests of ${program}:\n${problems}]==])\n")
  else()
    file(WRITE "${check_script}" "")
  endif()
  string(APPEND content
    "add_test([==[${program}_every_test_once]==] [==[${ARG_CMAKE_PROGRAM}]==] -P [==[${check_script}]==])\n")
  string(APPEND content "set(${ARG_TEST_LIST} [==[${names}]==])\n")
  file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()
