# Run by CTest after the test programs (the fixture "pm_working_folders"): fails when a test left
# the player's default log, "RERireza.log", in the folder it ran in. A test's player writes under
# the test's temporary folder (tests/support/PlayerLog.h) or nowhere; the default is relative and,
# with a test program started from the source tree, would land there. The files found are
# removed, so that the next run judges only itself.
#   cmake -DROOT=<build tree> -P StrayPlayerLogs.cmake
file(GLOB_RECURSE stray LIST_DIRECTORIES false "${ROOT}/RERireza.log")
if(stray)
  file(REMOVE ${stray})
  list(JOIN stray "\n  " listed)
  message(FATAL_ERROR "a test left the player's log in its working folder (removed now):\n  ${listed}")
endif()
