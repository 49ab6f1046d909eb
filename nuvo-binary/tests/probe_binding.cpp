// A test algorithm bound to the same boundary as the product: it tells the host what it
// received (the map, as JSON text, or "absent") through the solution callback, and can
// be asked to fault or to return an error with a cause, so the boundary's paths after
// the algorithm can be observed. Like every algorithm it releases stream then module.
#include "nuvo/algorithm.hpp"

namespace nuvo::boundary {

nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge*,
                            SolutionCallback solution, const HyperParameters* hyperparameters,
                            Handle<CudaModule> module, Handle<CudaStream> stream,
                            const nuvo_device_properties*) {
  struct ReleaseStreamThenModule {
    Handle<CudaModule>& module;
    Handle<CudaStream>& stream;
    ~ReleaseStreamThenModule() {
      stream.reset();
      module.reset();
    }
  } release{module, stream};

  const std::string seen = hyperparameters ? Json(*hyperparameters).dump() : "absent";
  if (Error e = solution.submit(seen.data(), seen.size())) return std::move(e).into_result();
  if (hyperparameters && hyperparameters->count("fault")) throw Fault("the probe was asked to fault");
  if (hyperparameters && hyperparameters->count("error")) {
    return Error::make("probe outer", Error::make("probe inner")).into_result();
  }
  return NUVO_OK;
}

void help() {}

}  // namespace nuvo::boundary
