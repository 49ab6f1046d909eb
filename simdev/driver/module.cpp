// Modules (host shared objects whose kernels are CPU functions), functions, kernel launch and
// the occupancy queries.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "impl.hpp"
#include "state.hpp"

namespace sim {
namespace {

// cuModuleLoadData receives only a pointer, so an image's length is known only from what it
// says of itself. The identification bytes are compared one at a time, stopping at the first
// that differs: a text (PTX, which ends with a NUL that no identification byte equals) or a
// short buffer is never read past the byte that shows it is not an ELF image.
bool has_elf_identification(const unsigned char* p) {
  // These seven bytes stand in e_ident order, so index i is both the position in the image and the
  // expected value.
  const unsigned char ident[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3,
                                 ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
  for (size_t i = 0; i < sizeof ident; ++i)
    if (p[i] != ident[i]) return false;
  return true;
}

// No module is anywhere near this large; an image claiming more is malformed.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// End of [offset, offset + count * entry) if it lies inside [first, kMaxImageBytes], else 0.
uint64_t range_end(uint64_t offset, uint64_t count, uint64_t entry, uint64_t first) {
  // Checking the offset against the limit first keeps the subtraction in the next check from going
  // below zero, and dividing there instead of multiplying keeps count * entry from wrapping. For
  // example, three 56-byte program headers at offset 64 end at 64 + 168 = 232.
  if (offset < first || offset > kMaxImageBytes) return 0;
  if (entry != 0 && count > (kMaxImageBytes - offset) / entry) return 0;
  // An empty range at offset 0 also yields 0, so callers that allow empty ranges must test the
  // length before they take 0 as a failure.
  return offset + count * entry;
}

// Size of a 64-bit shared object held in memory, or 0 when its header is not one or its
// tables and contents do not fit the size it declares. The section header table comes
// last in what linkers write, so with sections the image ends there and every table,
// segment and section must lie before that end; without sections it ends with the
// furthest segment. Every offset and length is checked before anything is read through it.
uint64_t elf_image_size(const unsigned char* p) {
  Elf64_Ehdr eh;
  // Headers are copied out with memcpy because the caller's pointer carries no alignment promise.
  // The whole 64-byte header must be readable once the identification bytes have matched.
  std::memcpy(&eh, p, sizeof eh);
  if (eh.e_type != ET_DYN || eh.e_version != EV_CURRENT || eh.e_ehsize != sizeof eh) return 0;
  // The entry sizes must match exactly, because the loops below step through the tables by the
  // size of these structs and not by what the header says.
  if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Elf64_Phdr)) return 0;  // nothing to load
  if (eh.e_shnum != 0 && eh.e_shentsize != sizeof(Elf64_Shdr)) return 0;
  // From these values on, ELF keeps the real counts in section header 0, so the header fields
  // could no longer be used as loop bounds.
  if (eh.e_shnum >= SHN_LORESERVE || eh.e_phnum == PN_XNUM) return 0;  // extended numbering
  const uint64_t ph_end = range_end(eh.e_phoff, eh.e_phnum, sizeof(Elf64_Phdr), sizeof eh);
  if (ph_end == 0) return 0;
  uint64_t size = 0;
  if (eh.e_shnum != 0) {
    size = range_end(eh.e_shoff, eh.e_shnum, sizeof(Elf64_Shdr), sizeof eh);
    // From here on a nonzero size means that a section table exists and marks the end of the
    // image. A table at offset 15000 with 30 entries of 64 bytes gives 15000 + 1920 = 16920.
    if (size == 0 || ph_end > size) return 0;
  }
  // Starting from the end of the program header table keeps that table inside the result even when
  // all segments end before it.
  uint64_t furthest = ph_end;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, p + eh.e_phoff + uint64_t{i} * sizeof ph, sizeof ph);
    // The file size of the segment counts, not its memory size: the zero-filled tail of a data
    // segment takes no bytes in the image.
    const uint64_t end = range_end(ph.p_offset, 1, ph.p_filesz, 0);
    if (end == 0 && ph.p_filesz != 0) return 0;
    // Without a section table size is still 0, so a segment is then bounded by kMaxImageBytes
    // alone.
    if (size != 0 && end > size) return 0;
    furthest = std::max(furthest, end);
  }
  if (size == 0) return furthest;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, p + eh.e_shoff + uint64_t{i} * sizeof sh, sizeof sh);
    // A NOBITS section such as .bss states a size but has no bytes in the file, so testing it
    // could reject a good image. NULL entries describe nothing.
    if (sh.sh_type == SHT_NOBITS || sh.sh_type == SHT_NULL) continue;
    const uint64_t end = range_end(sh.sh_offset, 1, sh.sh_size, 0);
    if ((end == 0 && sh.sh_size != 0) || end > size) return 0;
  }
  return size;
}

// Used on the start of a file, where it checks just the kind of object; the finer structure is
// left to dlopen, which can see the file's real length. The buffer must hold a full Elf64_Ehdr.
bool is_shared_object(const unsigned char* p) {
  if (!has_elf_identification(p)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, p, sizeof eh);
  return eh.e_type == ET_DYN;
}

// Takes over dl and memfd, which cuModuleUnload later closes; memfd is -1 when the module came
// from a file path. Each module gets its own serial, drawn atomically so that concurrent loads
// cannot share one. A queued launch compares it to tell its module from a later one at the same
// address.
unsigned finish_load(CUmodule* out, Context* c, void* dl, int memfd) {
  static std::atomic<uint64_t> serials{1};
  auto* m = new Module;
  m->ctx = c;
  m->serial = serials.fetch_add(1);
  m->dl = dl;
  m->memfd = memfd;
  modules().add(m);
  *out = reinterpret_cast<CUmodule>(m);
  return kSuccess;
}

// Owns memfd from the moment of the call: it is closed here on failure and kept in the Module on
// success. RTLD_NOW makes an unresolved symbol fail the load instead of a later kernel call, and
// RTLD_LOCAL keeps the symbols private, so two modules can export kernels of the same name.
unsigned load_path(CUmodule* out, Context* c, const char* path, int memfd) {
  void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    if (memfd >= 0) close(memfd);
    return kInvalidImage;
  }
  return finish_load(out, c, dl, memfd);
}

// The context is checked before the arguments, so a call without one reports that error even when
// its pointers are null. Link images are recognised before the ELF test, because they take a
// different route to their shared objects.
unsigned load_data(CUmodule* out, const void* image) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return st;
  if (!out || !image) return kInvalidValue;
  const auto* p = static_cast<const unsigned char*>(image);
  if (is_link_image(p)) {
    std::vector<LinkedObject> objects;
    if (unsigned st = open_link_image(p, objects)) return st;
    // The first object becomes the module's own handle and descriptor, and the rest are kept in
    // its linked list. This relies on a successful open_link_image having produced at least one
    // object.
    const unsigned st = finish_load(out, c, objects[0].dl, objects[0].memfd);
    reinterpret_cast<Module*>(*out)->linked.assign(objects.begin() + 1, objects.end());
    return st;
  }
  // PTX text, cubins, fat binaries and anything else that is not a host shared object cannot
  // run here: the simulated device has no PTX compiler.
  if (!has_elf_identification(p)) return kInvalidImage;
  const size_t size = elf_image_size(p);
  if (size == 0) return kInvalidImage;
  // dlopen takes a path, not a buffer, so the image is copied into an anonymous memory file and
  // opened through its /proc/self/fd name. The close-on-exec flag keeps the descriptor out of
  // programs this process starts.
  int fd = memfd_create("simdev-module", MFD_CLOEXEC);
  if (fd < 0) return kOutOfMemory;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from where the last call stopped.
  // A result of 0 counts as failure, since otherwise the loop could spin without progress.
  while (done < size) {
    ssize_t w = write(fd, p + done, size - done);
    if (w <= 0) {
      close(fd);
      return kOutOfMemory;
    }
    done += static_cast<size_t>(w);
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // The descriptor stays open for the life of the module. glibc hands back an already loaded
  // object when the path string is the same, so a reused descriptor number could return the wrong
  // module.
  return load_path(out, c, path, fd);
}

Function* as_function(CUfunction h) { return reinterpret_cast<Function*>(h); }

// Functions stay valid while their module is loaded; after cuModuleUnload they are refused.
unsigned check_function(Function* f) {
  if (!initialized()) return kNotInitialized;
  // Only a handle cuModuleGetFunction gave out is looked into.
  if (!f || !functions().has(f)) return kInvalidHandle;
  if (!modules().has(f->module)) return kInvalidHandle;
  return kSuccess;
}

// Everything a queued kernel needs after the launch call has returned. The params entries point
// into storage, so storage must not be resized once they are filled in.
struct LaunchJob {
  const nuvo_sim_kernel_info* info;
  nuvo_sim_launch launch;
  std::vector<unsigned char> storage;
  std::vector<void*> params;
};

// Adapts the plain callback of simdev_parallel_for to the kernel's entry point. Every range of one
// launch gets the same parameter array and launch record.
void run_blocks(void* ctx, uint64_t b, uint64_t e) {
  auto* job = static_cast<LaunchJob*>(ctx);
  job->info->entry(job->params.data(), &job->launch, b, e);
}

}  // namespace

// All checks and the copying of parameters happen before anything is queued, so a refused launch
// leaves the stream without new work.
unsigned launch(Function* f, const unsigned grid[3], const unsigned block[3], unsigned shared,
                CUstream hstream, void** params, void** extra) {
  if (unsigned st = check_function(f)) return st;
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(hstream, &s)) return st;
  for (int i = 0; i < 3; ++i)
    if (grid[i] == 0 || block[i] == 0) return kInvalidValue;
  if (grid[1] > 65535 || grid[2] > 65535 || grid[0] > 2147483647u) return kInvalidValue;
  // The limits per axis are not enough alone: a 64 x 32 x 1 block passes each of them but has 2048
  // threads and is refused.
  if (block[0] > 1024 || block[1] > 1024 || block[2] > 64 ||
      uint64_t{block[0]} * block[1] * block[2] > 1024)
    return kInvalidValue;
  // The limit belongs to the function and can be raised with cuFuncSetAttribute, up to the
  // device's opt-in maximum.
  if (shared > static_cast<unsigned>(f->max_dynamic_shared)) return kInvalidValue;

  const nuvo_sim_kernel_info* info = f->info;
  auto job = std::make_shared<LaunchJob>();
  job->info = info;
  for (int i = 0; i < 3; ++i) {
    job->launch.grid[i] = grid[i];
    job->launch.block[i] = block[i];
  }
  job->launch.shared_bytes = shared;

  // The parameter values are copied now, as a GPU driver does, so the caller may reuse them.
  std::vector<size_t> offsets(info->param_count);
  size_t total = 0;
  // Lays the parameters out like the members of a C struct: each offset is rounded up to its
  // alignment, and an alignment of 0 counts as 1 to avoid dividing by zero. Sizes 4, 8, 4 with
  // equal alignments give offsets 0, 8, 16 and a total of 20.
  for (uint32_t i = 0; i < info->param_count; ++i) {
    size_t a = info->param_align[i] ? info->param_align[i] : 1;
    total = (total + a - 1) / a * a;
    offsets[i] = total;
    total += info->param_size[i];
  }
  // The 16 extra bytes mean the buffer is not empty even for a kernel without parameters.
  job->storage.resize(total + 16);
  if (params && extra) return kInvalidValue;
  // A kernel without parameters skips both forms, so it may be launched with params and extra both
  // null.
  if (info->param_count > 0) {
    if (params) {
      for (uint32_t i = 0; i < info->param_count; ++i) {
        if (!params[i]) return kInvalidValue;
        std::memcpy(job->storage.data() + offsets[i], params[i], info->param_size[i]);
      }
    } else if (extra) {
      // { CU_LAUNCH_PARAM_BUFFER_POINTER, buf, CU_LAUNCH_PARAM_BUFFER_SIZE, &size, END }
      const void* buf = nullptr;
      size_t size = 0;
      // The list alternates keys and values and ends at a null key. Keys are small integers stored
      // in pointer slots, while the value for key 2 is a pointer to the size, not the size itself.
      for (size_t i = 0; extra[i] != nullptr; i += 2) {
        auto key = reinterpret_cast<uintptr_t>(extra[i]);
        if (key == 1)
          buf = extra[i + 1];
        else if (key == 2)
          size = *static_cast<size_t*>(extra[i + 1]);
        else
          return kInvalidValue;
      }
      // The packed buffer must follow the layout computed above, since it is copied whole and read
      // through the same offsets. A longer buffer is accepted and its tail ignored.
      if (!buf || size < total) return kInvalidValue;
      std::memcpy(job->storage.data(), buf, total);
    } else {
      return kInvalidValue;
    }
  }
  // The pointers are taken only now, when storage has its final size and can no longer move.
  job->params.resize(info->param_count);
  for (uint32_t i = 0; i < info->param_count; ++i)
    job->params[i] = job->storage.data() + offsets[i];

  // With the grid limits checked above the product stays below 2^63, so it cannot overflow.
  uint64_t blocks = uint64_t{grid[0]} * grid[1] * grid[2];
  // A captured launch replayed after its module was unloaded would run unmapped code: the
  // replay rechecks that the module is still the one loaded and is refused otherwise.
  Module* m = f->module;
  const uint64_t serial = m->serial;
  // The closure holds a shared_ptr to the job, which keeps the parameter copies alive until the
  // stream drops the closure, including across replays.
  s->enqueue([job, blocks] { simdev_parallel_for(blocks, run_blocks, job.get()); },
             [m, serial] {
               std::lock_guard<std::mutex> l(modules().mu);
               // The lookup must come first: m is dereferenced for its serial only once it is
               // known to be live, and the lock keeps it from being removed between the two tests.
               return modules().live.count(m) == 1 && m->serial == serial;
             });
  return kSuccess;
}

}  // namespace sim

namespace sim::impl {

CUresult cuModuleLoad(CUmodule* out, const char* path) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (!out || !path) return R(kInvalidValue);
  std::ifstream in(path, std::ios::binary);
  if (!in) return R(kFileNotFound);
  // Reading the header first lets a missing file and a file of the wrong kind give different
  // errors, where dlopen would return null for both. A file shorter than the header fails the
  // gcount test.
  unsigned char head[sizeof(Elf64_Ehdr)] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || !is_shared_object(head))
    return R(kInvalidImage);
  return R(load_path(out, c, path, -1));
}

CUresult cuModuleLoadData(CUmodule* out, const void* image) { return R(load_data(out, image)); }

CUresult cuModuleLoadDataEx(CUmodule* out, const void* image, unsigned int n, CUjit_option* opts,
                            void** values) {
  // With n equal to 0 both arrays may be null; otherwise both are required even though their
  // contents are not used.
  if (n > 0 && (!opts || !values)) return R(kInvalidValue);
  return R(load_data(out, image));  // JIT options have nothing to act on here
}

CUresult cuModuleUnload(CUmodule h) {
  if (!initialized()) return R(kNotInitialized);
  auto* m = reinterpret_cast<Module*>(h);
  if (!m || !modules().has(m)) return R(kInvalidHandle);
  m->ctx->synchronize();  // no kernel of the module may still be running
  // The module leaves the registry before its code is unmapped, so captured launches and function
  // handles are already refused by the time dlclose runs.
  modules().remove(m);
  release_module_extras(m);
  {
    std::lock_guard<std::mutex> l(m->mu);
    // The handles are withdrawn under the module's lock, the same one cuModuleGetFunction holds
    // while it adds to this map.
    for (auto& [name, f] : m->functions) functions().remove(f.get());
  }
  dlclose(m->dl);
  if (m->memfd >= 0) close(m->memfd);
  // Function objects stay allocated (stale handles are refused, not dereferenced into code).
  retire(m);
  m->dl = nullptr;
  return R(kSuccess);
}

CUresult cuModuleGetFunction(CUfunction* out, CUmodule h, const char* name) {
  if (!initialized()) return R(kNotInitialized);
  auto* m = reinterpret_cast<Module*>(h);
  if (!out || !name) return R(kInvalidValue);
  if (!m || !modules().has(m)) return R(kInvalidHandle);
  // Held over both lookup and insertion, so two threads asking for the same new name get one
  // Function. Later calls return that same handle, and attributes set through it persist.
  std::lock_guard<std::mutex> l(m->mu);
  auto it = m->functions.find(name);
  if (it == m->functions.end()) {
    std::string sym = std::string(NUVO_SIM_KERNEL_PREFIX) + name;
    auto* info = static_cast<const nuvo_sim_kernel_info*>(find_module_symbol(m, sym.c_str()));
    if (!info) return R(kNotFound);
    // The record comes from separately built code, so its ABI version is compared before the
    // parameter count is relied on. That count is bounded here, before launch sizes its arrays
    // from it.
    if (info->abi_version != NUVO_SIM_ABI_VERSION || info->param_count > NUVO_SIM_MAX_PARAMS)
      return R(kInvalidImage);
    auto f = std::make_unique<Function>();
    f->module = m;
    f->name = name;
    f->info = info;
    // The map owns the Function through a unique_ptr, so its address, which serves as the public
    // handle, does not change when the map grows.
    it = m->functions.emplace(name, std::move(f)).first;
    functions().add(it->second.get());
  }
  *out = reinterpret_cast<CUfunction>(it->second.get());
  return R(kSuccess);
}

// Largest dynamic shared memory a function may opt in to, asked of device 0. The value starts at
// 0, so a query that stores nothing gives a limit of 0.
static int optin_shared() {
  int v = 0;
  cuDeviceGetAttribute(&v, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, 0);
  return v;
}

CUresult cuFuncGetAttribute(int* v, CUfunction_attribute a, CUfunction h) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!v) return R(kInvalidValue);
  // The version is encoded as major * 10 + minor, so 8.9 is reported as 89.
  int cc = config().cc_major * 10 + config().cc_minor;
  switch (a) {
    case CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK: *v = 1024; break;
    case CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES: *v = 0; break;
    case CU_FUNC_ATTRIBUTE_CONST_SIZE_BYTES: *v = 0; break;
    case CU_FUNC_ATTRIBUTE_LOCAL_SIZE_BYTES: *v = 0; break;
    case CU_FUNC_ATTRIBUTE_NUM_REGS: *v = 32; break;
    case CU_FUNC_ATTRIBUTE_PTX_VERSION: *v = cc; break;
    case CU_FUNC_ATTRIBUTE_BINARY_VERSION: *v = cc; break;
    case CU_FUNC_ATTRIBUTE_CACHE_MODE_CA: *v = 0; break;
    case CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES: *v = f->max_dynamic_shared; break;
    case CU_FUNC_ATTRIBUTE_PREFERRED_SHARED_MEMORY_CARVEOUT: *v = f->carveout; break;
    // The cluster attributes share one array, indexed by their distance from the first. This
    // depends on their enum values being consecutive and on the array covering the whole range.
    case CU_FUNC_ATTRIBUTE_CLUSTER_SIZE_MUST_BE_SET:
    case CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_WIDTH:
    case CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_HEIGHT:
    case CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_DEPTH:
    case CU_FUNC_ATTRIBUTE_NON_PORTABLE_CLUSTER_SIZE_ALLOWED:
    case CU_FUNC_ATTRIBUTE_CLUSTER_SCHEDULING_POLICY_PREFERENCE:
      *v = f->cluster_attrs[a - CU_FUNC_ATTRIBUTE_CLUSTER_SIZE_MUST_BE_SET];
      break;
    default: return R(kInvalidValue);
  }
  return R(kSuccess);
}

CUresult cuFuncSetAttribute(CUfunction h, CUfunction_attribute a, int v) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  switch (a) {
    case CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES:
      // The value stored here is the limit that launch and the occupancy queries later apply to
      // this function.
      if (v < 0 || v > optin_shared()) return R(kInvalidValue);
      f->max_dynamic_shared = v;
      return R(kSuccess);
    case CU_FUNC_ATTRIBUTE_PREFERRED_SHARED_MEMORY_CARVEOUT:
      // The carveout is a percentage, with -1 meaning no preference.
      if (v < -1 || v > 100) return R(kInvalidValue);
      f->carveout = v;
      return R(kSuccess);
    // CLUSTER_SIZE_MUST_BE_SET can be read but is absent from this list, so an attempt to set it
    // ends in the default case.
    case CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_WIDTH:
    case CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_HEIGHT:
    case CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_DEPTH:
    case CU_FUNC_ATTRIBUTE_NON_PORTABLE_CLUSTER_SIZE_ALLOWED:
    case CU_FUNC_ATTRIBUTE_CLUSTER_SCHEDULING_POLICY_PREFERENCE:
      if (v < 0) return R(kInvalidValue);
      f->cluster_attrs[a - CU_FUNC_ATTRIBUTE_CLUSTER_SIZE_MUST_BE_SET] = v;
      return R(kSuccess);
    default: return R(kInvalidValue);  // read-only attributes
  }
}

CUresult cuFuncSetCacheConfig(CUfunction h, CUfunc_cache cfg) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (cfg < 0 || cfg > 3) return R(kInvalidValue);
  f->cache_config = cfg;
  return R(kSuccess);
}

// The returned text belongs to the Function object, so the caller must not free it.
CUresult cuFuncGetName(const char** name, CUfunction h) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!name) return R(kInvalidValue);
  *name = f->name.c_str();
  return R(kSuccess);
}

CUresult cuFuncGetModule(CUmodule* out, CUfunction h) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!out) return R(kInvalidValue);
  *out = reinterpret_cast<CUmodule>(f->module);
  return R(kSuccess);
}

CUresult cuLaunchKernel(CUfunction h, unsigned int gx, unsigned int gy, unsigned int gz,
                        unsigned int bx, unsigned int by, unsigned int bz, unsigned int shared,
                        CUstream stream, void** params, void** extra) {
  const unsigned grid[3] = {gx, gy, gz};
  const unsigned block[3] = {bx, by, bz};
  return R(launch(as_function(h), grid, block, shared, stream, params, extra));
}

CUresult cuLaunchKernelEx(const CUlaunchConfig* cfg, CUfunction h, void** params, void** extra) {
  // The configuration is read before launch makes its own checks, so a null one is refused here,
  // ahead of any test of the function handle.
  if (!cfg) return R(kInvalidValue);
  const unsigned grid[3] = {cfg->gridDimX, cfg->gridDimY, cfg->gridDimZ};
  const unsigned block[3] = {cfg->blockDimX, cfg->blockDimY, cfg->blockDimZ};
  return R(launch(as_function(h), grid, block, cfg->sharedMemBytes, cfg->hStream, params, extra));
}

// ---- occupancy: a 2048-thread, 32-block, 64-warp multiprocessor with the device's shared
// memory; each block reserves 1 KiB of shared memory, as the published devices do. ----

namespace {
// Blocks that fit on one multiprocessor at once: the smallest of the warp, block and shared memory
// limits. A block of 100 threads needs 4 warps of 32, so 64 / 4 = 16 fit; one of 32 threads would
// allow 64 by warps but is held to 32.
int blocks_per_sm(int block_size, size_t smem) {
  if (block_size <= 0 || block_size > 1024) return 0;
  int warps = (block_size + 31) / 32;
  int by_warps = 64 / warps;
  int by_blocks = 32;
  int n = std::min(by_warps, by_blocks);
  // With no dynamic shared memory requested this limit is skipped. Otherwise, a request of 15360
  // bytes costs 16384 with the reserve, so a total of 163840 bytes would hold 10 blocks.
  if (smem > 0) {
    int sm_total = 0;
    cuDeviceGetAttribute(&sm_total, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_MULTIPROCESSOR, 0);
    size_t per_block = smem + 1024;
    n = std::min<int>(n, static_cast<int>(static_cast<size_t>(sm_total) / per_block));
  }
  return n;
}
}  // namespace

CUresult cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* n, CUfunction h, int bs,
                                                              size_t smem, unsigned int flags) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!n || bs <= 0 || flags > 1) return R(kInvalidValue);
  // A block that is too large is a valid question with the answer 0, while a size of zero or less
  // is an error. A shared memory request above the function's limit also gives 0.
  if (bs > 1024) {
    *n = 0;
    return R(kSuccess);
  }
  *n = smem > static_cast<size_t>(f->max_dynamic_shared) ? 0 : blocks_per_sm(bs, smem);
  return R(kSuccess);
}

CUresult cuOccupancyMaxActiveBlocksPerMultiprocessor(int* n, CUfunction h, int bs, size_t smem) {
  return cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(n, h, bs, smem, 0);
}

// Tries block sizes from large to small and keeps the one that puts the most threads on a
// multiprocessor. A limit of zero or less means 1024.
CUresult cuOccupancyMaxPotentialBlockSizeWithFlags(int* min_grid, int* block, CUfunction h,
                                                   CUoccupancyB2DSize smem_of, size_t smem,
                                                   int limit, unsigned int flags) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!min_grid || !block || flags > 1) return R(kInvalidValue);
  int max_bs = limit > 0 ? std::min(limit, 1024) : 1024;
  int best_bs = 0, best_threads = -1, best_blocks = 0;
  // The start is rounded up to a whole warp and then clipped to the limit. With limit 100 and no
  // shared memory the candidates are 100, 96, 64 and 32, giving 1600, 2016, 2048 and 1024 threads,
  // so 64 wins.
  for (int bs = (max_bs + 31) / 32 * 32; bs >= 32; bs -= 32) {
    int b = std::min(bs, max_bs);
    // When a callback is given it replaces the fixed size, because the need for shared memory may
    // depend on the block size.
    size_t s = smem_of ? smem_of(b) : smem;
    if (s > static_cast<size_t>(f->max_dynamic_shared)) continue;
    int blocks = blocks_per_sm(b, s);
    int threads = blocks * b;
    // The strict comparison keeps the larger block on a tie: without a limit or shared memory,
    // 1024 already reaches 2048 threads and stays. Starting best_threads at -1 lets even a size
    // that fits zero blocks be recorded.
    if (threads > best_threads) {
      best_threads = threads;
      best_bs = b;
      best_blocks = blocks;
    }
  }
  // Reached only when every candidate asked for more shared memory than the function allows.
  if (best_bs == 0) {
    *min_grid = 0;
    *block = 0;
    return R(kSuccess);
  }
  *min_grid = best_blocks * config().sms;
  *block = best_bs;
  return R(kSuccess);
}

CUresult cuOccupancyMaxPotentialBlockSize(int* min_grid, int* block, CUfunction h,
                                          CUoccupancyB2DSize smem_of, size_t smem, int limit) {
  return cuOccupancyMaxPotentialBlockSizeWithFlags(min_grid, block, h, smem_of, smem, limit, 0);
}

CUresult cuOccupancyAvailableDynamicSMemPerBlock(size_t* out, CUfunction h, int blocks, int bs) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!out || blocks <= 0 || bs <= 0 || bs > 1024) return R(kInvalidValue);
  // Passing 0 for shared memory tests the warp and block limits alone. If those already rule out
  // this many blocks, no amount of memory would help.
  if (blocks > blocks_per_sm(bs, 0)) {
    *out = 0;
    return R(kSuccess);
  }
  int sm_total = 0;
  cuDeviceGetAttribute(&sm_total, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_MULTIPROCESSOR, 0);
  // Reverses the shared memory rule of blocks_per_sm: an equal share per block, less the 1 KiB
  // reserve. With 163840 bytes and 4 blocks that is 40960 - 1024 = 39936, then capped at the
  // opt-in maximum.
  size_t per = static_cast<size_t>(sm_total) / static_cast<size_t>(blocks);
  // The values are unsigned, so a share no larger than the reserve must become 0 instead of
  // wrapping.
  per = per > 1024 ? per - 1024 : 0;
  *out = std::min<size_t>(per, static_cast<size_t>(optin_shared()));
  return R(kSuccess);
}

namespace {
// Blocks per cluster, from the first cluster dimension attribute in the list; 2 x 2 x 1 gives 4.
// Without such an attribute the result is 1, which makes clusters count as single blocks.
unsigned cluster_size_of(const CUlaunchConfig* cfg) {
  for (unsigned i = 0; i < cfg->numAttrs; ++i)
    if (cfg->attrs && cfg->attrs[i].id == CU_LAUNCH_ATTRIBUTE_CLUSTER_DIMENSION) {
      const auto& d = cfg->attrs[i].value.clusterDim;
      return d.x * d.y * d.z;
    }
  return 1;
}
}  // namespace

CUresult cuOccupancyMaxActiveClusters(int* n, CUfunction h, const CUlaunchConfig* cfg) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!n || !cfg) return R(kInvalidValue);
  unsigned bs = cfg->blockDimX * cfg->blockDimY * cfg->blockDimZ;
  unsigned cs = cluster_size_of(cfg);
  // Refusing a cluster size of 0 also protects the division below.
  if (bs == 0 || bs > 1024 || cs == 0 || cs > 16) return R(kInvalidValue);
  // The total over the device is divided by the cluster size and rounded down. Blocks of 256
  // threads without shared memory fit 8 at a time, so with 10 multiprocessors and clusters of 4
  // the answer is 80 / 4 = 20.
  int per_sm = blocks_per_sm(static_cast<int>(bs), cfg->sharedMemBytes);
  *n = per_sm * config().sms / static_cast<int>(cs);
  return R(kSuccess);
}

// The answer depends on one function attribute: 16 once non-portable cluster sizes have been
// allowed through cuFuncSetAttribute, else 8. The configuration must be given, but its contents do
// not affect the result.
CUresult cuOccupancyMaxPotentialClusterSize(int* n, CUfunction h, const CUlaunchConfig* cfg) {
  Function* f = as_function(h);
  if (unsigned st = check_function(f)) return R(st);
  if (!n || !cfg) return R(kInvalidValue);
  *n = f->cluster_attrs[CU_FUNC_ATTRIBUTE_NON_PORTABLE_CLUSTER_SIZE_ALLOWED -
                        CU_FUNC_ATTRIBUTE_CLUSTER_SIZE_MUST_BE_SET]
           ? 16
           : 8;
  return R(kSuccess);
}

}  // namespace sim::impl
