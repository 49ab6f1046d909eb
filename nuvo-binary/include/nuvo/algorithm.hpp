// What every algorithm module offers the plug-in boundary, in C++ terms:
//
//   nuvo_result solve_challenge(const Challenge*, SolutionCallback,
//                               const HyperParameters* /* null: absent */,
//                               ombrix::Handle<CudaModule>, ombrix::Handle<CudaStream>,
//                               const nuvo_device_properties*);
//   void help();   // writes the help text to standard output; a failed write faults
//
// solve_challenge owns the two handles and must give them up on every path, faults
// included: the boundary releases them only when the algorithm was never called.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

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
