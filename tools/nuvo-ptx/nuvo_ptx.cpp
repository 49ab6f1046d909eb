// nuvo-ptx: CUDA-style kernel source to PTX through NVIDIA's NVRTC, for machines without
// nvcc (nuvo_add_algorithm uses it then).
//
//   nuvo-ptx [-I dir]... [-D name[=value]]... [-MF depfile] -o out.ptx source.cu
//
// NVRTC is found by the GPU layer's usual search (libnvrtc.so.12 on the library path).
// The depfile lists the source and every quoted include found below it, so a build
// recompiles when a kernel header changes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ombrix/nvrtc/safe/safe.hpp"

namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Quoted includes, resolved against the including file's folder and then the -I folders.
void collect_includes(const fs::path& file, const std::vector<std::string>& dirs,
                      std::set<fs::path>* seen) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::istringstream text(read_file(file));
  for (std::string line; std::getline(text, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, include_line)) continue;
    std::vector<fs::path> candidates{file.parent_path() / m[1].str()};
    for (const auto& d : dirs) candidates.push_back(fs::path(d) / m[1].str());
    for (const auto& c : candidates) {
      std::error_code ec;
      if (!fs::is_regular_file(c, ec)) continue;
      const fs::path found = fs::weakly_canonical(c);
      if (seen->insert(found).second) collect_includes(found, dirs, seen);
      break;
    }
  }
}

int usage() {
  std::cerr << "usage: nuvo-ptx [-I dir]... [-D name[=value]]... [-MF depfile] -o out.ptx source.cu\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> include_dirs, defines;
  std::string output, depfile, source;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const std::string& flag) -> std::string {
      if (a.size() > flag.size()) return a.substr(flag.size());
      if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
      return argv[++i];
    };
    try {
      if (a.rfind("-I", 0) == 0) include_dirs.push_back(value("-I"));
      else if (a.rfind("-D", 0) == 0) defines.push_back(value("-D"));
      else if (a == "-MF") depfile = value("-MF");
      else if (a == "-o") output = value("-o");
      else if (!a.empty() && a[0] == '-') return usage();
      else if (source.empty()) source = a;
      else return usage();
    } catch (const std::exception& e) {
      std::cerr << "nuvo-ptx: " << e.what() << "\n";
      return 2;
    }
  }
  if (source.empty() || output.empty()) return usage();
  try {
    ombrix::nvrtc::safe::CompileSettings settings;
    settings.include_paths = include_dirs;
    // The same architecture and language level as the nvcc build of the same kernels.
    settings.gpu_architecture = "compute_80";
    settings.extra_options = {"--std=c++17"};
    for (const auto& d : defines) settings.extra_options.push_back("-D" + d);
    auto program = ombrix::nvrtc::safe::Program::create(read_file(source), fs::path(source).filename().string());
    if (!program) {
      std::cerr << "nuvo-ptx: " << program.error() << "\n";
      return 1;
    }
    auto ptx = std::move(*program).compile_bytes(settings);
    if (!ptx) {
      std::cerr << "nuvo-ptx: " << source << ": " << ptx.error().log() << "\n"
                << "nuvo-ptx: " << ptx.error().nvrtc().to_string() << "\n";
      return 1;
    }
    std::vector<char> bytes = std::move(*ptx);
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    std::ofstream out(output, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + output);
    if (!depfile.empty()) {
      std::set<fs::path> seen;
      collect_includes(fs::weakly_canonical(source), include_dirs, &seen);
      std::ofstream dep(depfile);
      dep << output << ": " << fs::weakly_canonical(source).string();
      for (const auto& p : seen) dep << " \\\n  " << p.string();
      dep << "\n";
      if (!dep.flush()) throw std::runtime_error("cannot write " + depfile);
    }
  } catch (const std::exception& e) {
    std::cerr << "nuvo-ptx: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
