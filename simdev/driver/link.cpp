// The linker (cuLink*) and module globals (cuModuleGetGlobal) of the simulated device.
//
// A GPU links several compiled objects into one image whose kernels and globals share one
// symbol namespace; a name defined twice is a link error. Here an object is a host shared
// object (a simulated-device module), so the linker reads the names each object exports
// (kernel records "nuvo_sim_kernel_<name>" and exported data objects), refuses a second
// definition of any of them, and completes into a link image: a small header followed by
// the objects' bytes. cuModuleLoadData recognises that image and opens every object as one
// module; a kernel or global is looked up in the objects in link order.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "impl.hpp"
#include "state.hpp"

namespace sim {
namespace {

#if defined(__x86_64__)
constexpr unsigned kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kHostMachine = EM_AARCH64;
#else
#error "the simulated device knows the ELF machine of x86-64 and AArch64 hosts only"
#endif

constexpr char kImageMagic[8] = {'N', 'U', 'V', 'O', 'L', 'N', 'K', '\0'};
constexpr std::uint32_t kImageVersion = 1;

struct ImageHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t count;
  std::uint64_t total_size;
};
struct ImageEntry {
  std::uint64_t name_size;
  std::uint64_t size;
};
constexpr std::size_t pad8(std::size_t n) { return (n + 7) / 8 * 8; }

struct LinkInput {
  std::string name;
  std::vector<unsigned char> bytes;
  std::vector<std::string> symbols;  // kernels and exported globals it defines
};

// Where a log option asks the driver to write, and where to report how much it wrote.
struct LogSink {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  void** size_slot = nullptr;
};

}  // namespace

// The state behind a CUlinkState handle.
struct LinkState {
  LogSink error_log, info_log;
  std::vector<LinkInput> inputs;
  std::vector<unsigned char> image;
  bool completed = false;
};

namespace {

Handles<LinkState>& links() {
  static Handles<LinkState> h;
  return h;
}

void write_log(const LogSink& sink, const std::string& text) {
  if (sink.buffer && sink.capacity > 0) {
    const std::size_t n = std::min(text.size(), sink.capacity - 1);
    std::memcpy(sink.buffer, text.data(), n);
    sink.buffer[n] = '\0';
    if (sink.size_slot) *sink.size_slot = reinterpret_cast<void*>(static_cast<std::uintptr_t>(n + 1));
  } else if (sink.size_slot) {
    *sink.size_slot = reinterpret_cast<void*>(std::uintptr_t{0});
  }
}

unsigned link_error(LinkState* s, unsigned status, const std::string& text) {
  write_log(s->error_log, "error   : " + text);
  return status;
}

// Reads the log options of cuLinkCreate (the value of a size option is the size itself;
// the driver writes the used size back into the same slot, so the arrays must stay valid
// until cuLinkDestroy). Other options have nothing to act on here and are accepted.
unsigned read_options(unsigned n, CUjit_option* options, void** values, LinkState* s) {
  if (n > 0 && (!options || !values)) return kInvalidValue;
  for (unsigned i = 0; i < n; ++i) {
    if (options[i] < 0 || options[i] >= CU_JIT_NUM_OPTIONS) return kInvalidValue;
    const auto as_size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(values[i]));
    switch (options[i]) {
      case CU_JIT_ERROR_LOG_BUFFER: s->error_log.buffer = static_cast<char*>(values[i]); break;
      case CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES:
        s->error_log.capacity = as_size;
        s->error_log.size_slot = &values[i];
        break;
      case CU_JIT_INFO_LOG_BUFFER: s->info_log.buffer = static_cast<char*>(values[i]); break;
      case CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES:
        s->info_log.capacity = as_size;
        s->info_log.size_slot = &values[i];
        break;
      default: break;
    }
  }
  return kSuccess;
}

// The names a shared object image defines for the module namespace: "<kernel>" for every
// exported kernel record and the names of its other exported data objects. Empty `why`
// when the image is a readable shared object of this machine; otherwise what is wrong.
std::vector<std::string> exported_names(const std::vector<unsigned char>& b, std::string* why) {
  std::vector<std::string> names;
  const std::size_t size = b.size();
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) {
    *why = "not an ELF object (the simulated device links host shared objects, not PTX or cubins)";
    return names;
  }
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != kHostMachine) {
    *why = "an ELF object for another machine";
    return names;
  }
  if (eh.e_type != ET_DYN) {
    *why = "an ELF object that is not a shared object";
    return names;
  }
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > size ||
      size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > size - eh.e_shoff) {
    *why = "a shared object whose section table lies outside its bytes";
    return names;
  }
  auto section = [&](unsigned i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, b.data() + eh.e_shoff + size_t{i} * sizeof sh, sizeof sh);
    return sh;
  };
  auto inside = [&](const Elf64_Shdr& sh) {
    return sh.sh_offset <= size && sh.sh_size <= size - sh.sh_offset;
  };
  const std::size_t prefix = std::strlen(NUVO_SIM_KERNEL_PREFIX);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    if (sh.sh_link >= eh.e_shnum || !inside(sh)) {
      *why = "a shared object with a damaged symbol table";
      return {};
    }
    const Elf64_Shdr strtab = section(sh.sh_link);
    if (!inside(strtab)) {
      *why = "a shared object with a damaged symbol table";
      return {};
    }
    const char* strings = reinterpret_cast<const char*>(b.data() + strtab.sh_offset);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, b.data() + sh.sh_offset + off, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) != STB_GLOBAL ||
          ELF64_ST_TYPE(sym.st_info) != STT_OBJECT ||
          ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT || sym.st_name >= strtab.sh_size)
        continue;
      const char* s = strings + sym.st_name;
      const std::size_t len = strnlen(s, strtab.sh_size - sym.st_name);
      std::string name(s, len);
      if (name.compare(0, prefix, NUVO_SIM_KERNEL_PREFIX) == 0) name.erase(0, prefix);
      names.push_back(std::move(name));
    }
  }
  return names;
}

unsigned add_input(LinkState* s, CUjitInputType type, std::vector<unsigned char> bytes,
                   std::string name) {
  switch (type) {
    case CU_JIT_INPUT_CUBIN:
    case CU_JIT_INPUT_OBJECT:
    case CU_JIT_INPUT_LIBRARY: break;
    case CU_JIT_INPUT_PTX:
    case CU_JIT_INPUT_FATBINARY:
      return link_error(s, kInvalidImage,
                        "'" + name + "': the simulated device cannot compile PTX or fat binaries");
    default: return link_error(s, kInvalidValue, "'" + name + "': unknown input type");
  }
  std::string why;
  LinkInput in{std::move(name), std::move(bytes), {}};
  in.symbols = exported_names(in.bytes, &why);
  if (!why.empty()) return link_error(s, kInvalidImage, "'" + in.name + "': " + why);
  s->inputs.push_back(std::move(in));
  return kSuccess;
}

LinkState* as_link(CUlinkState h) {
  auto* s = reinterpret_cast<LinkState*>(h);
  return s && links().has(s) ? s : nullptr;
}

}  // namespace

// ---- the link image, read back by cuModuleLoadData (module.cpp) ----

// Compared one byte at a time, stopping at the first that differs, so a short buffer (or a
// text, whose NUL matches no magic byte before the last) is never read past what shows it
// is no link image.
bool is_link_image(const void* image) {
  const auto* p = static_cast<const unsigned char*>(image);
  for (std::size_t i = 0; i < sizeof kImageMagic; ++i)
    if (p[i] != static_cast<unsigned char>(kImageMagic[i])) return false;
  return true;
}

unsigned open_link_image(const void* image, std::vector<LinkedObject>& out) {
  const auto* p = static_cast<const unsigned char*>(image);
  ImageHeader h;
  std::memcpy(&h, p, sizeof h);
  if (h.version != kImageVersion || h.count == 0 || h.total_size < sizeof h) return kInvalidImage;
  auto close_all = [&] {
    for (LinkedObject& o : out) {
      dlclose(o.dl);
      close(o.memfd);
    }
    out.clear();
  };
  std::size_t at = sizeof h;
  for (std::uint32_t i = 0; i < h.count; ++i) {
    ImageEntry e;
    if (at + sizeof e > h.total_size) return close_all(), kInvalidImage;
    std::memcpy(&e, p + at, sizeof e);
    at += sizeof e + pad8(e.name_size);
    if (e.size > h.total_size || at > h.total_size - e.size) return close_all(), kInvalidImage;
    const int fd = memfd_create("simdev-linked-module", MFD_CLOEXEC);
    if (fd < 0) return close_all(), kOutOfMemory;
    for (std::size_t done = 0; done < e.size;) {
      const ssize_t w = write(fd, p + at + done, e.size - done);
      if (w <= 0) {
        close(fd);
        return close_all(), kOutOfMemory;
      }
      done += static_cast<std::size_t>(w);
    }
    at += pad8(e.size);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
      close(fd);
      return close_all(), kInvalidImage;
    }
    out.push_back({dl, fd});
  }
  return kSuccess;
}

void* find_module_symbol(Module* m, const char* symbol) {
  if (void* p = dlsym(m->dl, symbol)) return p;
  for (const LinkedObject& o : m->linked)
    if (void* p = dlsym(o.dl, symbol)) return p;
  return nullptr;
}

void release_module_extras(Module* m) {
  for (std::uint64_t base : m->globals) simdev_mem_unregister(base, SIMDEV_MEM_GLOBAL, nullptr, nullptr);
  m->globals.clear();
  for (const LinkedObject& o : m->linked) {
    dlclose(o.dl);
    close(o.memfd);
  }
  m->linked.clear();
}

}  // namespace sim

namespace sim::impl {

CUresult cuLinkCreate_v2(unsigned int n, CUjit_option* options, void** values, CUlinkState* out) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (!out) return R(kInvalidValue);
  auto s = std::make_unique<LinkState>();
  if (unsigned st = read_options(n, options, values, s.get())) return R(st);
  write_log(s->error_log, "");
  write_log(s->info_log, "");
  links().add(s.get());
  *out = reinterpret_cast<CUlinkState>(s.release());
  return R(kSuccess);
}

CUresult cuLinkAddData_v2(CUlinkState h, CUjitInputType type, void* data, size_t size,
                          const char* name, unsigned int n, CUjit_option* options, void** values) {
  if (!initialized()) return R(kNotInitialized);
  LinkState* s = as_link(h);
  if (!s) return R(kInvalidHandle);
  if (!data || size == 0 || (n > 0 && (!options || !values))) return R(kInvalidValue);
  if (s->completed) return R(link_error(s, kIllegalState, "the link is already complete"));
  const auto* p = static_cast<const unsigned char*>(data);
  const std::string label = name && *name ? name : "<data " + std::to_string(s->inputs.size()) + ">";
  return R(add_input(s, type, std::vector<unsigned char>(p, p + size), label));
}

CUresult cuLinkAddFile_v2(CUlinkState h, CUjitInputType type, const char* path, unsigned int n,
                          CUjit_option* options, void** values) {
  if (!initialized()) return R(kNotInitialized);
  LinkState* s = as_link(h);
  if (!s) return R(kInvalidHandle);
  if (!path || (n > 0 && (!options || !values))) return R(kInvalidValue);
  if (s->completed) return R(link_error(s, kIllegalState, "the link is already complete"));
  // O_NONBLOCK: a FIFO must not block the open; only regular files are read.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return R(link_error(s, kFileNotFound, "'" + std::string(path) + "': cannot open"));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return R(link_error(s, kFileNotFound, "'" + std::string(path) + "': not a regular file"));
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = read(fd, bytes.data() + done, bytes.size() - done);
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  close(fd);
  if (done != bytes.size() || bytes.empty())
    return R(link_error(s, kInvalidImage, "'" + std::string(path) + "': cannot be read whole"));
  return R(add_input(s, type, std::move(bytes), path));
}

CUresult cuLinkComplete(CUlinkState h, void** image_out, size_t* size_out) {
  if (!initialized()) return R(kNotInitialized);
  LinkState* s = as_link(h);
  if (!s) return R(kInvalidHandle);
  if (!image_out || !size_out) return R(kInvalidValue);
  if (s->inputs.empty()) return R(link_error(s, kInvalidValue, "nothing to link"));
  // One namespace: the first definition of a name owns it, a second is refused.
  // Every duplicate is named, so one failed link shows all that must change.
  std::map<std::string, const std::string*> owner;
  std::string duplicates;
  for (const LinkInput& in : s->inputs)
    for (const std::string& name : in.symbols) {
      auto [it, fresh] = owner.emplace(name, &in.name);
      if (!fresh)
        duplicates += std::string(duplicates.empty() ? "" : "\nerror   : ") +
                      "duplicate definition of '" + name + "' in '" + in.name +
                      "' (first defined in '" + *it->second + "')";
    }
  if (!duplicates.empty()) return R(link_error(s, kInvalidImage, duplicates));
  std::size_t total = sizeof(ImageHeader);
  for (const LinkInput& in : s->inputs)
    total += sizeof(ImageEntry) + pad8(in.name.size()) + pad8(in.bytes.size());
  std::vector<unsigned char> image(total, 0);
  ImageHeader hdr{};
  std::memcpy(hdr.magic, kImageMagic, sizeof kImageMagic);
  hdr.version = kImageVersion;
  hdr.count = static_cast<std::uint32_t>(s->inputs.size());
  hdr.total_size = total;
  std::memcpy(image.data(), &hdr, sizeof hdr);
  std::size_t at = sizeof hdr;
  std::string info = "info    : linked";
  for (const LinkInput& in : s->inputs) {
    const ImageEntry e{in.name.size(), in.bytes.size()};
    std::memcpy(image.data() + at, &e, sizeof e);
    at += sizeof e;
    std::memcpy(image.data() + at, in.name.data(), in.name.size());
    at += pad8(in.name.size());
    std::memcpy(image.data() + at, in.bytes.data(), in.bytes.size());
    at += pad8(in.bytes.size());
    info += " '" + in.name + "'";
  }
  s->image = std::move(image);
  s->completed = true;
  write_log(s->info_log, info);
  // The image stays owned by the link state until cuLinkDestroy, as on a GPU.
  *image_out = s->image.data();
  *size_out = s->image.size();
  return R(kSuccess);
}

CUresult cuLinkDestroy(CUlinkState h) {
  if (!initialized()) return R(kNotInitialized);
  auto* s = reinterpret_cast<LinkState*>(h);
  if (!s || !links().remove(s)) return R(kInvalidHandle);
  delete s;
  return R(kSuccess);
}

CUresult cuModuleGetGlobal_v2(CUdeviceptr* dptr, size_t* bytes, CUmodule h, const char* name) {
  if (!initialized()) return R(kNotInitialized);
  auto* m = reinterpret_cast<Module*>(h);
  if (!name) return R(kInvalidValue);
  if (!m || !modules().has(m)) return R(kInvalidHandle);
  // Kernel records are not globals of the module's code.
  if (std::strncmp(name, NUVO_SIM_KERNEL_PREFIX, std::strlen(NUVO_SIM_KERNEL_PREFIX)) == 0)
    return R(kNotFound);
  std::lock_guard<std::mutex> l(m->mu);
  void* addr = find_module_symbol(m, name);
  if (!addr) return R(kNotFound);
  Dl_info info{};
  void* entry = nullptr;
  const bool found = dladdr1(addr, &info, &entry, RTLD_DL_SYMENT) != 0;
  const auto* sym = static_cast<const ElfW(Sym)*>(entry);
  if (!found || !sym ||
      ELF64_ST_TYPE(sym->st_info) != STT_OBJECT || sym->st_size == 0)
    return R(kNotFound);
  // Only the module's own objects define its globals, not the libraries they depend on.
  bool own = false;
  auto defines = [&](void* dl) {
    struct link_map* lm = nullptr;
    return dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm &&
           reinterpret_cast<void*>(lm->l_addr) == info.dli_fbase;
  };
  own = defines(m->dl);
  for (const LinkedObject& o : m->linked) own = own || defines(o.dl);
  if (!own) return R(kNotFound);
  const auto base = reinterpret_cast<std::uint64_t>(addr);
  // Registered once so that copies to and from it pass the device-range checks.
  if (std::find(m->globals.begin(), m->globals.end(), base) == m->globals.end()) {
    if (!simdev_mem_register(base, sym->st_size, SIMDEV_MEM_GLOBAL)) return R(kInvalidValue);
    m->globals.push_back(base);
  }
  if (dptr) *dptr = base;
  if (bytes) *bytes = sym->st_size;
  return R(kSuccess);
}

}  // namespace sim::impl
