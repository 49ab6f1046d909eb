/*
 * Builds the file names to try for a library and the fault text for when none of them loads.
 * Nothing here opens a library: a caller tries the names in order, then passes the list it tried
 * to panic_no_lib_found. No state is kept between calls.
 */
#include "ombrix/lib.hpp"

namespace ombrix {

void panic(const std::string& message) { throw Panic(message); }

std::vector<std::string> get_lib_name_candidates(std::string_view lib_name) {
  // The string_view constants are copied into std::string first, because operator+ does not join
  // the two types before C++26. For "cuda", pre is "libcuda", and the entry using maj, min and
  // "_0" becomes "libcuda64_126_0.so".
  const std::string pre = std::string(kLibPrefix) + std::string(lib_name);
  const std::string so(kLibSuffix);
  const std::string w(kPointerWidth), maj(kCudaMajor), min(kCudaMinor);
  // Vendors have shipped these libraries under all of these names over the years; the
  // plain and versioned Linux names come last so that an explicit 64-bit name wins.
  return {
      pre + so,
      pre + w + so,
      pre + w + "_" + maj + so,
      pre + w + "_" + maj + min + so,
      pre + w + "_" + maj + min + "_0" + so,
      pre + w + "_" + maj + "0_" + min + so,
      pre + w + "_10" + so,
      pre + w + "_" + maj + "0_0" + so,
      pre + w + "_9" + so,
      pre + so + "." + maj,
      pre + so + ".11",
      pre + so + ".10",
      pre + so + ".1",
  };
}

std::string no_lib_found_message(std::string_view lib_name,
                                 const std::vector<std::string>& candidates) {
  std::string msg = "Unable to dynamically load the \"";
  msg += lib_name;
  msg += "\" shared library - searched for library names: [";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The separator goes before each name but the first, so an empty list prints as "[]".
    if (i != 0) msg += ", ";
    msg += '"';
    msg += candidates[i];
    msg += '"';
  }
  msg +=
      "]. Ensure that `LD_LIBRARY_PATH` has the correct path to the installed library. If the "
      "shared library is present on the system under a different name than one of those "
      "listed above, please open a GitHub issue.";
  return msg;
}

void panic_no_lib_found(std::string_view lib_name, const std::vector<std::string>& candidates) {
  // Throws the text no_lib_found_message returns, so both report identical wording.
  throw Panic(no_lib_found_message(lib_name, candidates));
}

}  // namespace ombrix
