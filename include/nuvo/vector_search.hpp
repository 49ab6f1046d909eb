// Everything a vector_search algorithm uses, in one include:
//
//   #include <nuvo/vector_search.hpp>
//
//   namespace my_algorithm {
//   nuvo::Error solve_challenge(const nuvo::vector_search::Challenge* challenge,
//                               nuvo::SolutionCallback solution,
//                               const nuvo::HyperParameters* hyperparameters,
//                               nuvo::Handle<nuvo::CudaModule> module,
//                               nuvo::Handle<nuvo::CudaStream> stream,
//                               const nuvo::DeviceProperties* device);
//   void help();
//   }
//   NUVO_ALGORITHM(my_algorithm);
//
// The challenge (its device buffers, sizes and seed), the solution record and its
// submission, the GPU layer's stream, buffer, module and launch objects, cuBLAS on
// buffers, typed hyperparameters and error passing (NUVO_TRY). docs/writing-an-algorithm.md
// walks through a complete algorithm.
#pragma once

#include <cstdint>
#include <vector>

#include "nuvo/algorithm.hpp"
#include "nuvo/blas.hpp"
#include "nuvo/device_buffers.hpp"
#include "nuvo/device_properties.h"
#include "nuvo/error.hpp"
#include "nuvo/hyperparameters.hpp"
#include "nuvo/line_writer.hpp"
#include "nuvo/try.hpp"
#include "nuvo_challenges/vector_search/challenge.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/driver/safe/slice.hpp"

namespace nuvo {

namespace vector_search = nuvo_challenges::vector_search;

using ombrix::driver::safe::CudaContext;
using ombrix::driver::safe::CudaFunction;
using ombrix::driver::safe::CudaSlice;
using ombrix::driver::safe::DriverError;
using ombrix::driver::safe::LaunchConfig;

// Offers `solution` to the host (its binary body: the count, then one index per query).
// An empty Error means the host accepted it; the host keeps the last accepted one.
inline Error submit_solution(const SolutionCallback& callback,
                             const vector_search::Solution& solution) {
  const std::vector<std::uint8_t> body = vector_search::encode_binary(vector_search::to_data(solution));
  return callback.submit(body.data(), body.size());
}

// Writes `text` and a line feed to standard output (what help() does); a failed write is
// a fault.
inline void write_help(std::string_view text) {
  LineWriter out(stdout);
  out.write(text);
  out.write("\n");
}

}  // namespace nuvo
