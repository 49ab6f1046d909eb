/* A host written in plain C: loads the plug-in, wraps two objects of its own in handles,
 * calls entry_point with absent hyperparameters and then with a malformed text, reads
 * the errors and their causes, and checks that the handles were released. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nuvo/device_properties.h"
#include "nuvo/plugin.h"

struct object {
  nuvo_handle_block block;
  const char* name;
};

static char order[64];

static void destroy(nuvo_handle_block* b) {
  strcat(order, ((struct object*)b)->name);
}
static void deallocate(nuvo_handle_block* b) { free(b); }

static nuvo_handle_block* make(const char* name) {
  struct object* o = malloc(sizeof *o);
  o->block.strong = 1;
  o->block.weak = 1;
  o->block.destroy = destroy;
  o->block.deallocate = deallocate;
  o->name = name;
  return &o->block;
}

static int expect_error(nuvo_result r, const char* message) {
  if (r == NUVO_OK) {
    fprintf(stderr, "expected an error\n");
    return 1;
  }
  nuvo_error* e = nuvo_result_error(r);
  size_t len = 0;
  const char* m = e->ops->message(e, &len);
  int bad = len != strlen(message) || memcmp(m, message, len) != 0 || m[len] != '\0' ||
            e->ops->source(e) != NULL;
  if (bad) fprintf(stderr, "unexpected error message '%s'\n", m);
  e->ops->release(e);
  return bad;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  nuvo_entry_point_fn ep = (nuvo_entry_point_fn)dlsym(lib, "entry_point");
  int64_t* mem = (int64_t*)dlsym(lib, "__curr_memory_usage");
  int64_t* fuel = (int64_t*)dlsym(lib, "__fuel_remaining");
  if (!ep || !mem || !fuel) return 1;
  __atomic_store_n(fuel, (int64_t)1 << 60, __ATOMIC_RELAXED); /* the host sets the budget */
  int failures = 0;

  nuvo_text absent = {NUVO_TEXT_ABSENT, NULL, 0};
  /* The device record is plain C too; the plug-in passes it on unread. */
  nuvo_device_properties device;
  memset(&device, 0, sizeof device);
  strcpy(device.name, "C host device");
  device.compute_capability_major = 8;
  failures += expect_error(ep(NULL, NULL, NULL, &absent, make("M"), make("S"), &device),
                           "This algorithm is no longer compatible.");
  failures += strcmp(order, "SM") != 0;

  order[0] = '\0';
  nuvo_text bad = {16, malloc(16), 3};
  memcpy(bad.data, "{,}", 3);
  int64_t before = __atomic_load_n(mem, __ATOMIC_RELAXED);
  failures += expect_error(ep(NULL, NULL, NULL, &bad, make("M"), make("S"), NULL),
                           "Panic occurred calling solve_challenge");
  failures += strcmp(order, "MS") != 0;
  failures += __atomic_load_n(mem, __ATOMIC_RELAXED) != before - 16;

  printf("c host: %s\n", failures ? "FAILED" : "OK");
  return failures != 0;
}
