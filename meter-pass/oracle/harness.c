/* The differential test's unmetered main: sets the fuel budget from the command line, runs
 * the metered program's main and prints the counters it left. Budgets too small for the
 * program end it earlier, at the commit that runs out (status 87, the signature line). */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern int64_t __fuel_remaining;
extern uint64_t __runtime_signature;
extern int64_t __curr_memory_usage;
extern int64_t __max_memory_usage;
extern uint64_t __total_memory_usage;

int oracle_program_main(int argc, char** argv);

static int64_t budget;
static int status = -1;

/* The figures are printed by a destructor of this executable, which runs after every exit
 * handler the program's load-time code registered: metered code those handlers reach (a
 * virtual destructor, say) is part of the total. After running out there is no total. */
__attribute__((destructor)) static void print_figures(void) {
  if (__fuel_remaining < 0) return;
  printf("\n@oracle status=%d fuel=%" PRId64 " left=%" PRId64 " sig=%016" PRIx64
         " curr=%" PRId64 " peak=%" PRId64 " total=%" PRIu64 "\n",
         status, budget - __fuel_remaining, __fuel_remaining, __runtime_signature,
         __curr_memory_usage, __max_memory_usage, __total_memory_usage);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <fuel budget>\n", argv[0]);
    return 2;
  }
  budget = strtoll(argv[1], NULL, 10);
  __fuel_remaining = budget;
  char* program_argv[] = {argv[0], NULL};
  status = oracle_program_main(1, program_argv);
  return 0;
}
