// The cuBLASLt stand-in's implementations, with the exact parameter types of the cuBLASLt
// function list; every other function of the list returns CUBLAS_STATUS_NOT_SUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ombrix/cublaslt/sys/types.hpp"

namespace sim::lt {

using namespace ombrix::cublaslt::sys;

// Writes the new handle through the pointer only on success; the caller gives it back with
// cublasLtDestroy.
cublasStatus_t cublasLtCreate(cublasLtHandle_t*);
cublasStatus_t cublasLtDestroy(cublasLtHandle_t);
// Both version calls return the number directly and need neither a handle nor a context.
size_t cublasLtGetCudartVersion();
size_t cublasLtGetVersion();
cublasStatus_t cublasLtGetProperty(libraryPropertyType, int*);
const char* cublasLtGetStatusName(cublasStatus_t);
const char* cublasLtGetStatusString(cublasStatus_t);
// The capacity is one value for the whole process, since neither call takes a handle.
cublasStatus_t cublasLtHeuristicsCacheGetCapacity(size_t*);
cublasStatus_t cublasLtHeuristicsCacheSetCapacity(size_t);
cublasStatus_t cublasLtLoggerForceDisable();
// Refuses a null path but does not open the file.
cublasStatus_t cublasLtLoggerOpenFile(const char*);
cublasStatus_t cublasLtLoggerSetCallback(cublasLtLoggerCallback_t);
cublasStatus_t cublasLtLoggerSetFile(FILE*);
cublasStatus_t cublasLtLoggerSetLevel(int);
cublasStatus_t cublasLtLoggerSetMask(int);

// Arguments after the result are element type, rows, columns and leading dimension. They are
// stored unchecked; a bad combination shows up when the layout is used in a heuristic query or a
// matmul.
cublasStatus_t cublasLtMatrixLayoutCreate(cublasLtMatrixLayout_t*, cudaDataType, uint64_t,
                                          uint64_t, int64_t);
// The size is that of the caller's storage and must cover the whole opaque record. A layout set up
// this way is not to be passed to the destroy function, which deletes its argument.
cublasStatus_t cublasLtMatrixLayoutInit_internal(cublasLtMatrixLayout_t, size_t, cudaDataType,
                                                 uint64_t, uint64_t, int64_t);
cublasStatus_t cublasLtMatrixLayoutDestroy(cublasLtMatrixLayout_t);
// The size must equal that of the attribute exactly.
cublasStatus_t cublasLtMatrixLayoutSetAttribute(cublasLtMatrixLayout_t,
                                                cublasLtMatrixLayoutAttribute_t, const void*,
                                                size_t);
// Accepts a larger buffer than needed. The last argument receives the attribute's size and may be
// null unless the caller passes size 0 to ask for it.
cublasStatus_t cublasLtMatrixLayoutGetAttribute(cublasLtMatrixLayout_t,
                                                cublasLtMatrixLayoutAttribute_t, void*, size_t,
                                                size_t*);

// The second type is the scale type, that of alpha and beta.
cublasStatus_t cublasLtMatmulDescCreate(cublasLtMatmulDesc_t*, cublasComputeType_t,
                                        cudaDataType_t);
// Resets the record to defaults, dropping attributes set earlier.
cublasStatus_t cublasLtMatmulDescInit_internal(cublasLtMatmulDesc_t, size_t, cublasComputeType_t,
                                               cudaDataType_t);
cublasStatus_t cublasLtMatmulDescDestroy(cublasLtMatmulDesc_t);
cublasStatus_t cublasLtMatmulDescSetAttribute(cublasLtMatmulDesc_t, cublasLtMatmulDescAttributes_t,
                                              const void*, size_t);
cublasStatus_t cublasLtMatmulDescGetAttribute(cublasLtMatmulDesc_t, cublasLtMatmulDescAttributes_t,
                                              void*, size_t, size_t*);

// Preferences follow the same life cycle as layouts and descriptors: create or initialise, set
// attributes, use, destroy.
cublasStatus_t cublasLtMatmulPreferenceCreate(cublasLtMatmulPreference_t*);
cublasStatus_t cublasLtMatmulPreferenceInit_internal(cublasLtMatmulPreference_t, size_t);
cublasStatus_t cublasLtMatmulPreferenceDestroy(cublasLtMatmulPreference_t);
cublasStatus_t cublasLtMatmulPreferenceSetAttribute(cublasLtMatmulPreference_t,
                                                    cublasLtMatmulPreferenceAttributes_t,
                                                    const void*, size_t);
cublasStatus_t cublasLtMatmulPreferenceGetAttribute(cublasLtMatmulPreference_t,
                                                    cublasLtMatmulPreferenceAttributes_t, void*,
                                                    size_t, size_t*);

// The layouts come in the order A, B, C, D. The int is the capacity of the result array and the
// last pointer receives the number of results filled.
cublasStatus_t cublasLtMatmulAlgoGetHeuristic(cublasLtHandle_t, cublasLtMatmulDesc_t,
                                              cublasLtMatrixLayout_t, cublasLtMatrixLayout_t,
                                              cublasLtMatrixLayout_t, cublasLtMatrixLayout_t,
                                              cublasLtMatmulPreference_t, int,
                                              cublasLtMatmulHeuristicResult_t*, int*);
// Computes D = epilogue(alpha * op(A) * op(B) + beta * C). C and D are separate arguments but may
// be the same memory if their layouts agree. A null algorithm is accepted.
cublasStatus_t cublasLtMatmul(cublasLtHandle_t, cublasLtMatmulDesc_t, const void*, const void*,
                              cublasLtMatrixLayout_t, const void*, cublasLtMatrixLayout_t,
                              const void*, const void*, cublasLtMatrixLayout_t, void*,
                              cublasLtMatrixLayout_t, const cublasLtMatmulAlgo_t*, void*, size_t,
                              cudaStream_t);

}  // namespace sim::lt
