/*
 * Judges from the first bytes of a file whether it is an ELF shared object for the machine this
 * runner was built for, and words what it found instead. plugin_file_problem opens the path, reads
 * one header's worth of bytes and passes them to elf_problem; an empty string from either means no
 * problem was found.
 */
#include "elf_check.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvo_run {
namespace {

#if defined(__x86_64__)
constexpr unsigned kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kHostMachine = EM_AARCH64;
#else
#error "the runner knows the ELF machine of x86-64 and AArch64 hosts only"
#endif

std::string machine_name(unsigned m) {
  switch (m) {
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_386: return "32-bit x86";
    case EM_ARM: return "32-bit ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "64-bit PowerPC";
    case EM_S390: return "IBM Z";
    default: return "machine " + std::to_string(m);
  }
}

std::string type_name(unsigned t) {
  switch (t) {
    case ET_DYN: return "shared object";
    case ET_EXEC: return "executable";
    case ET_REL: return "relocatable object (.o)";
    case ET_CORE: return "core file";
    default: return "ELF file of type " + std::to_string(t);
  }
}

}  // namespace

const char* host_machine_name() {
#if defined(__x86_64__)
  return "x86-64";
#else
  return "AArch64";
#endif
}

std::string elf_problem(const unsigned char* h, std::size_t size) {
  if (size < SELFMAG || std::memcmp(h, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  // The class and data bytes tested next lie within EI_NIDENT, so this check must come first.
  if (size < EI_NIDENT) return "a truncated ELF file";
  if (h[EI_CLASS] != ELFCLASS64) return "a 32-bit ELF file; this runner loads 64-bit shared objects";
  if (h[EI_DATA] != ELFDATA2LSB) return "a big-endian ELF file; this runner is little-endian";
  if (size < sizeof(Elf64_Ehdr)) return "a truncated ELF file";
  Elf64_Ehdr eh;
  // Copied because `h` need not be aligned for the struct. The fields can be used unswapped, as
  // big-endian files were refused above.
  std::memcpy(&eh, h, sizeof eh);
  const std::string machine = machine_name(eh.e_machine);
  const bool vowel = std::strchr("AEIOUx8", machine[0]) != nullptr;  // "an x86-64", "an AArch64"
  const std::string what = (vowel ? "an " : "a ") + machine + " " + type_name(eh.e_type);
  if (eh.e_machine != kHostMachine)
    return what + "; this runner is " + host_machine_name();
  if (eh.e_type != ET_DYN) return what + ", not a shared object";
  return {};
}

std::string plugin_file_problem(const std::string& path) {
  if (path.empty()) return "the plug-in path is empty";
  // With O_NONBLOCK, opening a FIFO returns at once, and the S_ISREG test below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "cannot open the plug-in '" + path + "': " + std::strerror(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "the plug-in '" + path + "' is not a regular file";
  }
  unsigned char head[sizeof(Elf64_Ehdr)] = {};
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated; a short file leaves `got` small
  // and elf_problem judges that many bytes.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (std::string p = elf_problem(head, got); !p.empty())
    return "the plug-in '" + path + "' is " + p;
  return {};
}

}  // namespace nuvo_run
