// The trusted finalize object the runner links in front of an algorithm's kernels, built for
// one run: the GPU fuel budget and the address of the running total the checks keep go into
// the object's own bytes (read-only data in the simulated device's host object, immediates in
// the PTX), so no module global holds either and nothing the plug-in can reach through the
// driver by name changes them. Also the check an algorithm's PTX passes before linking: the
// linker of a GPU would let a PTX input refer to the trusted object's names (an .extern of
// the fuel total), so such a PTX is refused here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix/driver/safe/core.hpp"

namespace nuvo_run {

enum class FinalizeForm { SimObject, Ptx };

// What the runner places in the object. Unplaced, an object has budget ~0 (never runs out)
// and total address 0 (its module global keeps the total).
struct FinalizeSettings {
  std::uint64_t budget = ~std::uint64_t{0};
  std::uint64_t total_address = 0;
  bool operator==(const FinalizeSettings&) const = default;
};

// `object` (the file's bytes, PTX without a trailing NUL) with `settings` placed in it. The
// object must hold each slot exactly once; otherwise the result is empty and `why` says what
// was found. The size never changes (the slots have a fixed width).
std::vector<char> finalize_object_for_run(std::vector<char> object, FinalizeForm form,
                                          const FinalizeSettings& settings, std::string* why);

// The settings an object carries; nothing (and `why`) when a slot is missing or repeated.
std::optional<FinalizeSettings> finalize_object_settings(const std::vector<char>& object, FinalizeForm form,
                                                         std::string* why);

// Empty when the PTX text names none of the trusted finalize object's names; otherwise the
// refusal's message, naming the first one and its line. Names inside comments and strings
// do not count; any other use (a definition, an .extern, an operand) does.
std::string ptx_reserved_name_problem(std::string_view ptx);

// The 8 bytes of device memory that hold the fuel checks' running total for one run: the
// runner's own allocation (made with the driver, past the plug-in's layer), zeroed, whose
// address only the finalize object is given. Freed with the object; must not outlive the
// context.
class FuelTotalSlot {
 public:
  static ombrix::driver::DriverResult<FuelTotalSlot> allocate();
  FuelTotalSlot(FuelTotalSlot&& o) noexcept : address_(o.address_) { o.address_ = 0; }
  FuelTotalSlot& operator=(FuelTotalSlot&&) = delete;
  ~FuelTotalSlot();
  std::uint64_t address() const { return address_; }
  ombrix::driver::DriverResult<std::uint64_t> read() const;

 private:
  explicit FuelTotalSlot(std::uint64_t address) : address_(address) {}
  std::uint64_t address_;
};

}  // namespace nuvo_run
