/* Built without optimisation once per instrumentation form: prints the stack a small
 * recursive function takes per call, then recurses 100,000 deep. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern int64_t __fuel_remaining;

static char* volatile deepest;

__attribute__((noinline)) static long down(long n, long acc) {
  char here;
  deepest = &here;
  if (n == 0) return acc;
  return down(n - 1, acc + (n & 3)) + 1;
}

int main(void) {
  __fuel_remaining = INT64_C(1) << 60;
  down(0, 0);
  char* one = deepest;
  down(1, 0);
  printf("frame=%ld\n", (long)(one - deepest));
  printf("deep=%ld\n", down(100000, 0));
  return 0;
}
