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

# One test program per test file: tests/<folder>/<unit>_test.cc becomes
# <prefix>_<unit>_test, registered with CTest. Under a cross build CTest runs
# it through CMAKE_CROSSCOMPILING_EMULATOR.
function(pm_add_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  # A test that starts itself again as a helper process does so through the same emulator.
  string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(src ${tests})
    get_filename_component(unit ${src} NAME_WE)
    set(exe ${prefix}_${unit})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock gtest_main)
    pm_use_test_linker(${exe})
    if(TARGET pm_test_pch)
      target_precompile_headers(${exe} REUSE_FROM pm_test_pch)
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    # FIXTURES_REQUIRED: the stray-file check (tests/CMakeLists.txt) runs after the tests.
    set_tests_properties(${exe} PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED pm_working_folders
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;PM_TEST_SOURCE=${PROJECT_SOURCE_DIR};PM_TEST_TOOLS=${PROJECT_SOURCE_DIR}/tools;PM_TEST_FIXTURES=${CMAKE_BINARY_DIR}/test-fixtures;PM_TEST_EMULATOR=${emulator}")
  endforeach()
endfunction()
