/*
 * Prints a flushed start banner, then returns Brannock_main's result as the exit status.
 */
#include <stdio.h>

#include "linux/RV1126/app/Brannock_main.h"

int main() {
  printf("========== starting brannock ==========\r\n");
  fflush(stdout);
  return Brannock_main();
}
