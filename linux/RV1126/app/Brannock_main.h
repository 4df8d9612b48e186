// The Brannock program's entry: start-up, the main thread's message loop, and the orderly end.
#ifndef LINUX_RV1126_APP_BRANNOCK_MAIN_H_
#define LINUX_RV1126_APP_BRANNOCK_MAIN_H_

// The program's entry thread, once. Prepares the process and the kernel settings (under the root
// prefix), the media system, the player SDK and the pairing state, makes the calling thread the
// main thread, builds the controller and the four handler threads and runs the main loop until
// SIGINT or SIGTERM (or, in a build for this PC, a reboot request). Then stops everything in
// order and returns the exit status (BrannockExit.h). Blocks for the program's life. A build for
// this PC reaches hosts off the loopback only in the subnets named by PM_TEST_SUBNETS
// (common/PMTestSubnets.h).
int Brannock_main();

// The entry thread, during start-up. Refers to the five self-registering reader objects of the
// capture (so that the linker keeps them), logs them, and checks each in the registry it
// registers with: one that is missing is logged at error level by name.
void InitGloableVariable();

#endif  // LINUX_RV1126_APP_BRANNOCK_MAIN_H_
