// The trusted finalize object the runner links in front of an algorithm's kernels, built for
// one run: the GPU fuel budget goes into the object's own bytes (read-only data in the
// simulated device's host object, an immediate in the PTX), so no module global holds it and
// nothing the plug-in can reach through the driver changes it. Also the check an
// algorithm's PTX passes before linking: the linker of a GPU would let a PTX input refer to
// the trusted object's names (an .extern of the fuel total), so such a PTX is refused here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvo_run {

enum class FinalizeForm { SimObject, Ptx };

// `object` (the file's bytes, PTX without a trailing NUL) with `budget` placed in it. The
// object must hold the budget's slot exactly once; otherwise the result is empty and `why`
// says what was found. PTX keeps its length (the slot has a fixed width).
std::vector<char> finalize_object_with_budget(std::vector<char> object, FinalizeForm form,
                                              std::uint64_t budget, std::string* why);

// The budget an object carries (~0 for an unset one), or false in `*found` when it holds no
// slot or several.
std::uint64_t finalize_object_budget(const std::vector<char>& object, FinalizeForm form, bool* found);

// Empty when the PTX text names none of the trusted finalize object's names; otherwise the
// refusal's message, naming the first one and its line. Names inside comments and strings
// do not count; any other use (a definition, an .extern, an operand) does.
std::string ptx_reserved_name_problem(std::string_view ptx);

}  // namespace nuvo_run
