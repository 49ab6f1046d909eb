// What every algorithm offers the plug-in boundary, in C++ terms:
//
//   nuvo_result solve_challenge(const Challenge*, SolutionCallback,      // or nuvo::Error
//                               const HyperParameters* /* null: absent */,
//                               ombrix::Handle<CudaModule>, ombrix::Handle<CudaStream>,
//                               const nuvo_device_properties*);
//   void help();   // writes the help text to standard output; a failed write faults
//
// An algorithm defines the two in its own namespace and registers them, once per
// plug-in, with NUVO_ALGORITHM(its::namespace) at file scope of one of its sources: the
// boundary (entry_point, help) is compiled around them. solve_challenge may return the
// result word or a nuvo::Error (empty: success).
//
// solve_challenge owns the two handles and must give them up on every path, faults
// included: the boundary releases them only when the algorithm was never called.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "nuvo/device_properties.h"
#include "nuvo/error.hpp"
#include "nuvo/plugin.h"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace nuvo_challenges::vector_search {
struct Challenge;
}

namespace nuvo {

// JSON values as the reader produces them; objects are ordered maps with ascending
// byte-wise key order (std::less on std::string compares bytes as unsigned char).
using Json = nlohmann::json;
using HyperParameters = Json::object_t;
static_assert(std::is_same_v<HyperParameters::key_compare, std::less<>> ||
              std::is_same_v<HyperParameters::key_compare, std::less<std::string>>);

using ombrix::Handle;
using ombrix::driver::safe::CudaModule;
using ombrix::driver::safe::CudaStream;

// The host's solution callback: its object and its operations table (both borrowed).
struct SolutionCallback {
  void* self = nullptr;
  const nuvo_solution_ops* ops = nullptr;

  // Offers one solution to the host; an empty Error means accepted.
  Error submit(const void* solution, std::size_t size) const {
    if (!ops || !ops->submit) return Error::make("the host gave no solution callback");
    return Error(reinterpret_cast<nuvo_error*>(ops->submit(self, solution, size)));
  }
};

}  // namespace nuvo

// The two functions the boundary calls; NUVO_ALGORITHM defines them.
namespace nuvo::boundary {
nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            SolutionCallback solution, const HyperParameters* hyperparameters,
                            Handle<CudaModule> module, Handle<CudaStream> stream,
                            const nuvo_device_properties* device_properties);
void help();
}  // namespace nuvo::boundary

namespace nuvo::detail {
inline nuvo_result into_result(nuvo_result r) noexcept { return r; }
inline nuvo_result into_result(Error e) noexcept { return std::move(e).into_result(); }
}  // namespace nuvo::detail

// Binds the boundary to the solve_challenge and help of namespace `ns`.
#define NUVO_ALGORITHM(ns)                                                                 \
  nuvo_result nuvo::boundary::solve_challenge(                                             \
      const ::nuvo_challenges::vector_search::Challenge* challenge,                        \
      ::nuvo::SolutionCallback solution, const ::nuvo::HyperParameters* hyperparameters,   \
      ::nuvo::Handle<::nuvo::CudaModule> module, ::nuvo::Handle<::nuvo::CudaStream> stream, \
      const ::nuvo_device_properties* device_properties) {                                 \
    return ::nuvo::detail::into_result(ns::solve_challenge(                                \
        challenge, solution, hyperparameters, std::move(module), std::move(stream),        \
        device_properties));                                                               \
  }                                                                                        \
  void nuvo::boundary::help() { ns::help(); }                                              \
  static_assert(true, "NUVO_ALGORITHM(ns) is used at file scope, followed by a semicolon")
