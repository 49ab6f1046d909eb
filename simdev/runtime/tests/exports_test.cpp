// Every stand-in exports every symbol of its library's list, and the functions it is meant to
// implement are real implementations (a signature typo would silently make them stubs).
#include <dlfcn.h>

#include <string>

#include "lib_support.hpp"

namespace {

// Each list entry expands to its name as a string, and the other macro arguments are dropped.
// OMBRIX_FN is undefined after every include so that the next use can define it anew. The three
// arrays below work the same way.
const char* const kRuntime[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN
};
const char* const kCublas[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
};
const char* const kCublasLt[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
};
const char* const kCurand[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
};

// One library to check. The names pointer refers to one of the static arrays above, so copying a
// case is cheap and the pointer stays valid for the whole run.
struct LibCase {
  const char* label;
  const char* path;
  const char* const* names;
  size_t count;
  // Written as a literal, not taken from the list, so a list that loses or gains entries fails the
  // test even when every remaining name resolves.
  size_t expected_count;
};

class Exports : public ::testing::TestWithParam<LibCase> {};

TEST_P(Exports, EverySymbolOfTheListResolves) {
  const LibCase c = GetParam();
  EXPECT_EQ(c.count, c.expected_count);
  // RTLD_NOW makes unresolved function references fail at load instead of at a later call, and
  // RTLD_LOCAL keeps this handle from adding the library's symbols to the global scope.
  void* h = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  size_t found = 0;
  for (size_t i = 0; i < c.count; ++i) {
    // A missing symbol is recorded without ending the loop, so one run names all the gaps.
    if (dlsym(h, c.names[i]))
      ++found;
    else
      ADD_FAILURE() << c.label << " does not export " << c.names[i];
    // The query has three answers: -1 for a name that is not registered, 0 for a stub and 1 for a
    // real implementation. Stubs are accepted here, since this test is about presence only.
    EXPECT_NE(simdev_implemented(c.names[i]), -1) << c.names[i] << " is not registered";
  }
  EXPECT_EQ(found, c.count);
  dlclose(h);
}

// A change to a function list needs the matching literal count updated here.
INSTANTIATE_TEST_SUITE_P(
    Libraries, Exports,
    ::testing::Values(LibCase{"cudart", SIMDEV_RUNTIME_LIB, kRuntime, std::size(kRuntime), 303},
                      LibCase{"cublas", SIMDEV_CUBLAS_LIB, kCublas, std::size(kCublas), 505},
                      LibCase{"cublasLt", SIMDEV_CUBLASLT_LIB, kCublasLt, std::size(kCublasLt), 44},
                      LibCase{"curand", SIMDEV_CURAND_LIB, kCurand, std::size(kCurand), 27}),
    [](const auto& info) { return std::string(info.param.label); });

class Implemented : public ::testing::TestWithParam<const char*> {};

TEST_P(Implemented, IsARealImplementation) {
  int h = 0;  // make sure the libraries are loaded (they are linked)
  (void)rtapi::cudaGetDeviceCount(&h);
  // A function that fell back to its stub would still be exported and pass the test above, but
  // would answer 0 here.
  EXPECT_EQ(simdev_implemented(GetParam()), 1);
}

// This list is kept by hand. A newly implemented function is not guarded against turning back into
// a stub until its name is added, and each name becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(
    Functions, Implemented,
    ::testing::Values(
        "cublasCreate_v2", "cublasDestroy_v2", "cublasSetStream_v2", "cublasGetStream_v2",
        "cublasSetPointerMode_v2", "cublasGetPointerMode_v2", "cublasGetStatusName",
        "cublasGetStatusString", "cublasGetVersion_v2", "cublasGetProperty", "cublasSgemm_v2",
        "cublasSgemm_v2_64", "cublasDgemm_v2", "cublasDgemm_v2_64", "cublasSgemv_v2",
        "cublasDgemv_v2", "cublasSgemmStridedBatched", "cublasDgemmStridedBatched",
        "cublasGemmEx", "cublasGemmEx_64", "cublasGemmStridedBatchedEx",
        "cublasGemmStridedBatchedEx_64", "cublasLtCreate", "cublasLtDestroy",
        "cublasLtMatrixLayoutCreate", "cublasLtMatrixLayoutSetAttribute",
        "cublasLtMatrixLayoutGetAttribute", "cublasLtMatmulDescCreate",
        "cublasLtMatmulDescSetAttribute", "cublasLtMatmulDescGetAttribute",
        "cublasLtMatmulPreferenceCreate", "cublasLtMatmulPreferenceSetAttribute",
        "cublasLtMatmulAlgoGetHeuristic", "cublasLtMatmul", "cublasLtGetStatusName",
        "curandCreateGenerator", "curandCreateGeneratorHost", "curandDestroyGenerator",
        "curandSetPseudoRandomGeneratorSeed", "curandSetGeneratorOffset", "curandSetStream",
        "curandGenerate", "curandGenerateLongLong", "curandGenerateUniform",
        "curandGenerateUniformDouble", "curandGenerateNormal", "curandGenerateNormalDouble",
        "curandGenerateLogNormal", "curandGenerateLogNormalDouble", "curandGeneratePoisson",
        "curandGetVersion", "curandGetProperty", "cudaGetErrorName", "cudaGetErrorString",
        "cudaGetLastError", "cudaPeekAtLastError", "cudaGetDeviceProperties_v2",
        "cudaDeviceGetAttribute", "cudaMalloc", "cudaFree", "cudaMallocAsync", "cudaFreeAsync",
        "cudaMemcpy", "cudaMemcpyAsync", "cudaMemset", "cudaMemsetAsync", "cudaMallocHost",
        "cudaFreeHost", "cudaHostAlloc", "cudaMallocManaged", "cudaStreamCreateWithFlags",
        "cudaStreamWaitEvent", "cudaEventElapsedTime", "cudaFuncGetAttributes",
        "cudaOccupancyMaxActiveBlocksPerMultiprocessor"));

TEST(Stubs, UnimplementedFunctionsReturnNotSupportedByReturnType) {
  int dummy = 0;
  (void)rtapi::cudaGetDeviceCount(&dummy);
  EXPECT_EQ(simdev_implemented("cublasSrot_v2"), 0);
  // The null arguments do not matter, as a stub answers with a fixed status. That status follows
  // the return type: 15 for the two BLAS libraries, cudaErrorNotSupported for the runtime and 999
  // for curand.
  EXPECT_EQ(blasapi::cublasSrot_v2(nullptr, 0, nullptr, 1, nullptr, 1, nullptr, nullptr), 15);
  EXPECT_EQ(simdev_implemented("cudaMalloc3D"), 0);
  // The output and extent are real ones, so the status cannot be put down to a null argument.
  rtapi::cudaPitchedPtr pp{};
  EXPECT_EQ(rtapi::cudaMalloc3D(&pp, rtapi::cudaExtent{1, 1, 1}), rtapi::cudaErrorNotSupported);
  EXPECT_EQ(ltapi::cublasLtMatrixTransformDescCreate(nullptr, 0), 15);
  EXPECT_EQ(rndapi::curandGetDirectionVectors32(nullptr, 101), 999);
}

}  // namespace
