// What the runner checks before it lets the loader at a plug-in: the path names a regular
// file (a FIFO would block the open forever) holding an ELF shared object for this
// runner's machine. The loader's own message for a foreign object ("cannot open shared
// object file: No such file or directory") names nothing of what is wrong.
#pragma once

#include <cstddef>
#include <string>

namespace nuvo_run {

// Empty when `path` is a plug-in this runner can load; otherwise what was found, e.g.
// "'p.so' is an AArch64 shared object; this runner is x86-64".
std::string plugin_file_problem(const std::string& path);

// The same judgement on the first bytes of a file (at least 64 for a full answer).
std::string elf_problem(const unsigned char* head, std::size_t size);

// The name of this runner's machine ("x86-64", "AArch64").
const char* host_machine_name();

}  // namespace nuvo_run
