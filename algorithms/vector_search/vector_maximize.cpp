#include "vector_search/vector_maximize.hpp"

#include <cstdio>

#include "nuvo/line_writer.hpp"

namespace nuvo_algorithms::vector_search::vector_maximize {

namespace {
// Releases the stream first and then the module when the solver leaves, however it
// leaves: by-value parameters would otherwise be destroyed by the caller, in an order
// the language leaves to the implementation.
struct ReleaseStreamThenModule {
  nuvo::Handle<nuvo::CudaModule>& module;
  nuvo::Handle<nuvo::CudaStream>& stream;
  ~ReleaseStreamThenModule() {
    stream.reset();
    module.reset();
  }
};
}  // namespace

nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge*,
                            nuvo::SolutionCallback, const nuvo::HyperParameters*,
                            nuvo::Handle<nuvo::CudaModule> module,
                            nuvo::Handle<nuvo::CudaStream> stream, const nuvo_device_properties*) {
  ReleaseStreamThenModule release{module, stream};
  return nuvo::Error::make(kIncompatible).into_result();
}

void help() {
  nuvo::LineWriter out(stdout);
  out.write(kHelpText);
  out.write("\n");
}

}  // namespace nuvo_algorithms::vector_search::vector_maximize

// The plug-in built from this file (nuvo_add_algorithm(vector_maximize ...)) runs it.
NUVO_ALGORITHM(nuvo_algorithms::vector_search::vector_maximize);
