// Compiles a CUDA source to PTX with NVRTC (for machines without nvcc):
//   nvrtc_ptx <libnvrtc.so> <source.cu> <out.ptx> <include dir> <virtual architecture>
// The handful of NVRTC entry points used are declared here from NVIDIA's published API.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
using Program = void*;
using CreateFn = int (*)(Program*, const char*, const char*, int, const char* const*,
                         const char* const*);
using CompileFn = int (*)(Program, int, const char* const*);
using SizeFn = int (*)(Program, size_t*);
using TextFn = int (*)(Program, char*);
using DestroyFn = int (*)(Program*);

// Looks up an entry point and casts it to F unchecked, so F must match the library's real
// signature. A missing name ends the process with status 2, which is why callers use the result
// without a test.
template <class F>
F get(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    std::fprintf(stderr, "nvrtc_ptx: %s is missing from the library\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: nvrtc_ptx <libnvrtc.so> <source.cu> <out.ptx> <include dir> <arch>\n");
    return 2;
  }
  // RTLD_NOW binds the library's undefined functions here, so one with unmet dependencies fails
  // now and not in the middle of a compilation.
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "nvrtc_ptx: %s\n", dlerror());
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream src;
  src << in.rdbuf();
  // A failed open leaves its mark on `in`. An empty file sets the fail bit on `src` only, so it
  // passes on as an empty program.
  if (!in) {
    std::fprintf(stderr, "nvrtc_ptx: cannot read %s\n", argv[2]);
    return 2;
  }
  auto create = get<CreateFn>(lib, "nvrtcCreateProgram");
  auto compile = get<CompileFn>(lib, "nvrtcCompileProgram");
  auto log_size = get<SizeFn>(lib, "nvrtcGetProgramLogSize");
  auto log_text = get<TextFn>(lib, "nvrtcGetProgramLog");
  auto ptx_size = get<SizeFn>(lib, "nvrtcGetPTXSize");
  auto ptx_text = get<TextFn>(lib, "nvrtcGetPTX");
  auto destroy = get<DestroyFn>(lib, "nvrtcDestroyProgram");

  Program prog = nullptr;
  std::string code = src.str();
  if (int st = create(&prog, code.c_str(), argv[2], 0, nullptr, nullptr)) {
    std::fprintf(stderr, "nvrtc_ptx: nvrtcCreateProgram failed (%d)\n", st);
    return 1;
  }
  std::string inc = std::string("--include-path=") + argv[4];
  std::string arch = std::string("--gpu-architecture=") + argv[5];
  // These pointers borrow from `inc` and `arch`, which must stay alive and unchanged until compile
  // returns.
  const char* opts[] = {inc.c_str(), arch.c_str(), "--std=c++17"};
  // The status is tested only after the log is printed, so warnings of a successful compilation
  // are shown too.
  int st = compile(prog, 3, opts);
  size_t n = 0;
  log_size(prog, &n);
  // The size includes the terminating NUL, so 1 means an empty log.
  if (n > 1) {
    std::vector<char> log(n);
    log_text(prog, log.data());
    std::fprintf(stderr, "%s\n", log.data());
  }
  if (st != 0) {
    std::fprintf(stderr, "nvrtc_ptx: compilation failed (%d)\n", st);
    destroy(&prog);
    return 1;
  }
  ptx_size(prog, &n);
  std::vector<char> ptx(n);
  ptx_text(prog, ptx.data());
  destroy(&prog);
  std::ofstream out(argv[3], std::ios::binary);
  // With n = 101, 100 characters are written; the test for 0 keeps n - 1 from wrapping around.
  out.write(ptx.data(), static_cast<std::streamsize>(n > 0 ? n - 1 : 0));  // without the NUL
  return out ? 0 : 1;
}
