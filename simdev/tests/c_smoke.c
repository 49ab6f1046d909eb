/* Drives the driver stand-in through its C symbols only, as a C program would: dlopen, dlsym
 * with our own C prototypes, then init, device, primary context, allocation, a round-trip
 * copy, a kernel launch from the test module, events and error names.
 * Usage: c_smoke <path of libcuda.so.1> <path of the test kernel module> */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Loads the library named on the command line, looks up each entry point into a local function
   pointer and then walks through one complete session with it. No CUDA header is used, so the
   types here and the prototypes in main are all the compiler knows of the interface and must match
   the library's binary interface. A missing library or symbol ends the program at once with 1,
   while later failures are printed and counted so the remaining steps still run. The exit code is
   0 only when that count stays zero. */
typedef int CUresult;
typedef int CUdevice;
/* Device addresses are 64-bit integers, not host pointers; another width would break the calls
   that take or fill one. */
typedef uint64_t CUdeviceptr;
typedef void* CUcontext;
typedef void* CUmodule;
typedef void* CUfunction;
typedef void* CUstream;
typedef void* CUevent;

/* SYM reads this by name, so it must be set before the first lookup. */
static void* lib;
static int failures;

/* Declares a pointer named like the symbol in the calling scope, so it cannot be wrapped in
   do/while as the other macros are. On a missing symbol it returns from the enclosing function. */
#define SYM(ret, name, params)                                \
  typedef ret(*name##_t) params;                              \
  name##_t name = (name##_t)dlsym(lib, #name);                \
  if (!name) {                                                \
    fprintf(stderr, "missing symbol %s\n", #name);            \
    return 1;                                                 \
  }

/* Evaluates the call once and keeps its code for the message. Execution goes on after a failure,
   so one broken call can cause several messages. */
#define CHECK(expr)                                                       \
  do {                                                                    \
    CUresult r_ = (expr);                                                 \
    if (r_ != 0) {                                                        \
      fprintf(stderr, "%s:%d: %s returned %d\n", __FILE__, __LINE__, #expr, r_); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

#define EXPECT(cond)                                                        \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond);   \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <libcuda.so.1> <module.so>\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves the library's undefined functions here, so an incomplete build fails at load
     and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope, leaving dlsym
     as the way in. */
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  SYM(CUresult, cuInit, (unsigned));
  SYM(CUresult, cuDeviceGetCount, (int*));
  SYM(CUresult, cuDeviceGet, (CUdevice*, int));
  SYM(CUresult, cuDeviceGetName, (char*, int, CUdevice));
  SYM(CUresult, cuDeviceGetAttribute, (int*, int, CUdevice));
  SYM(CUresult, cuDevicePrimaryCtxRetain, (CUcontext*, CUdevice));
  /* The _v2 suffix is part of the exported name; the CUDA header normally hides it behind a macro. */
  SYM(CUresult, cuDevicePrimaryCtxRelease_v2, (CUdevice));
  SYM(CUresult, cuCtxSetCurrent, (CUcontext));
  SYM(CUresult, cuCtxGetCurrent, (CUcontext*));
  SYM(CUresult, cuMemAlloc_v2, (CUdeviceptr*, size_t));
  SYM(CUresult, cuMemFree_v2, (CUdeviceptr));
  SYM(CUresult, cuMemcpyHtoD_v2, (CUdeviceptr, const void*, size_t));
  SYM(CUresult, cuMemcpyDtoH_v2, (void*, CUdeviceptr, size_t));
  SYM(CUresult, cuModuleLoad, (CUmodule*, const char*));
  SYM(CUresult, cuModuleGetFunction, (CUfunction*, CUmodule, const char*));
  SYM(CUresult, cuModuleUnload, (CUmodule));
  SYM(CUresult, cuLaunchKernel,
      (CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
       CUstream, void**, void**));
  SYM(CUresult, cuEventCreate, (CUevent*, unsigned));
  SYM(CUresult, cuEventRecord, (CUevent, CUstream));
  SYM(CUresult, cuEventSynchronize, (CUevent));
  SYM(CUresult, cuEventElapsedTime, (float*, CUevent, CUevent));
  SYM(CUresult, cuEventDestroy_v2, (CUevent));
  SYM(CUresult, cuGetErrorName, (CUresult, const char**));
  SYM(CUresult, cuGetErrorString, (CUresult, const char**));

  /* Starts non-null, so the check below proves that the call stored NULL: initialisation alone
     makes no context current. */
  CUcontext none = (CUcontext)1;
  CHECK(cuInit(0));
  CHECK(cuCtxGetCurrent(&none));
  EXPECT(none == NULL);
  int count = 0;
  CHECK(cuDeviceGetCount(&count));
  EXPECT(count >= 1);
  CUdevice dev = -1;
  CHECK(cuDeviceGet(&dev, 0));
  char name[128] = {0};
  CHECK(cuDeviceGetName(name, sizeof name, dev));
  EXPECT(name[0] != 0);
  int warp = 0;
  /* Without the header's enum the attribute is passed as its plain number. */
  CHECK(cuDeviceGetAttribute(&warp, 10, dev));
  EXPECT(warp == 32);

  CUcontext ctx = NULL;
  CHECK(cuDevicePrimaryCtxRetain(&ctx, dev));
  /* Allocation, copies and module loading all work on the current context, so this must come
     first. */
  CHECK(cuCtxSetCurrent(ctx));

  /* An enum constant is a true constant in C, so the arrays have a fixed size. */
  enum { N = 1000 };
  float x[N], y[N], out[N];
  for (int i = 0; i < N; ++i) {
    x[i] = (float)i;
    y[i] = 1.0f;
  }
  CUdeviceptr dx = 0, dy = 0;
  CHECK(cuMemAlloc_v2(&dx, sizeof x));
  CHECK(cuMemAlloc_v2(&dy, sizeof y));
  CHECK(cuMemcpyHtoD_v2(dx, x, sizeof x));
  /* A round trip before any kernel runs, so a copy error is not mistaken for a kernel error. */
  CHECK(cuMemcpyDtoH_v2(out, dx, sizeof x));
  EXPECT(memcmp(out, x, sizeof x) == 0);
  CHECK(cuMemcpyHtoD_v2(dy, y, sizeof y));

  CUmodule mod = NULL;
  CUfunction fn = NULL;
  CHECK(cuModuleLoad(&mod, argv[2]));
  CHECK(cuModuleGetFunction(&fn, mod, "saxpy"));
  float a = 2.0f;
  unsigned n = N;
  void* params[] = {&a, &dx, &dy, &n};
  CUevent start = NULL, stop = NULL;
  CHECK(cuEventCreate(&start, 0));
  CHECK(cuEventCreate(&stop, 0));
  CHECK(cuEventRecord(start, NULL));
  /* Rounded up to 8 blocks, or 1024 threads for 1000 elements; n is passed so the kernel can leave
     out the extra 24. */
  CHECK(cuLaunchKernel(fn, (N + 127) / 128, 1, 1, 128, 1, 1, 0, NULL, params, NULL));
  CHECK(cuEventRecord(stop, NULL));
  /* The elapsed time is only available once both events have completed; start was recorded earlier
     on the same stream, so waiting for stop covers both. */
  CHECK(cuEventSynchronize(stop));
  float ms = -1.0f;
  CHECK(cuEventElapsedTime(&ms, start, stop));
  EXPECT(ms >= 0.0f);
  CHECK(cuMemcpyDtoH_v2(out, dy, sizeof y));
  /* The results are whole numbers up to 1999, exact in float, so plain equality works: i = 3 gives
     7. */
  for (int i = 0; i < N; ++i) EXPECT(out[i] == 2.0f * (float)i + 1.0f);

  const char* s = NULL;
  CHECK(cuGetErrorName(1, &s));
  EXPECT(s && strcmp(s, "CUDA_ERROR_INVALID_VALUE") == 0);
  CHECK(cuGetErrorString(1, &s));
  EXPECT(s && strcmp(s, "invalid argument") == 0);
  /* An unknown code must return 1 and also clear s, which still points to the previous text. The
     && makes sure s is read after the call. */
  EXPECT(cuGetErrorName(123456, &s) == 1 && s == NULL);

  /* Everything made in the context is released before the context itself. */
  CHECK(cuEventDestroy_v2(start));
  CHECK(cuEventDestroy_v2(stop));
  CHECK(cuModuleUnload(mod));
  CHECK(cuMemFree_v2(dx));
  CHECK(cuMemFree_v2(dy));
  CHECK(cuDevicePrimaryCtxRelease_v2(dev));
  if (failures) fprintf(stderr, "%d failure(s)\n", failures);
  return failures ? 1 : 0;
}
