// The cuBLAS stand-in's implementations, with the exact parameter types of the cuBLAS function
// list (see simdev/include/simdev/export.hpp for how the generated exports find them). Every
// other function of the list is exported as a stub returning CUBLAS_STATUS_NOT_SUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/cublas/sys/types.hpp"

namespace sim::blas {

using namespace ombrix::cublas::sys;

// handle, stream, modes, version, status texts
cublasStatus_t cublasCreate_v2(cublasHandle_t*);
// Takes the handle by value where create takes its address, since here the handle is the input and
// there it is the result.
cublasStatus_t cublasDestroy_v2(cublasHandle_t);
// In cuBLAS the stream belongs to the handle and not to the single call: later gemm and gemv calls
// with this handle go to the stream set here, so a caller using several streams sets it before the
// work or keeps one handle per stream.
cublasStatus_t cublasSetStream_v2(cublasHandle_t, cudaStream_t);
cublasStatus_t cublasGetStream_v2(cublasHandle_t, cudaStream_t*);
// Decides how the alpha and beta pointers of the gemm and gemv functions below are read, as host
// or as device addresses. This is why those scalars are passed by pointer and why the mode has to
// match the pointers at the time of the product call.
cublasStatus_t cublasSetPointerMode_v2(cublasHandle_t, cublasPointerMode_t);
cublasStatus_t cublasGetPointerMode_v2(cublasHandle_t, cublasPointerMode_t*);
cublasStatus_t cublasSetMathMode(cublasHandle_t, cublasMath_t);
cublasStatus_t cublasGetMathMode(cublasHandle_t, cublasMath_t*);
cublasStatus_t cublasSetAtomicsMode(cublasHandle_t, cublasAtomicsMode_t);
cublasStatus_t cublasGetAtomicsMode(cublasHandle_t, cublasAtomicsMode_t*);
// The pointer is device memory and the size counts bytes. The caller keeps ownership of the
// buffer.
cublasStatus_t cublasSetWorkspace_v2(cublasHandle_t, void*, size_t);
cublasStatus_t cublasGetVersion_v2(cublasHandle_t, int*);
// Needs no handle. The property type picks one part of the version, so reading major, minor and
// patch takes three calls.
cublasStatus_t cublasGetProperty(libraryPropertyType, int*);
// Returns the number itself, so unlike its neighbours it has no status through which to report a
// failure.
size_t cublasGetCudartVersion();
const char* cublasGetStatusName(cublasStatus_t);
const char* cublasGetStatusString(cublasStatus_t);
// Takes a routine name and the position of the rejected parameter, and returns nothing.
void cublasXerbla(const char*, int);

// host <-> device copies
cublasStatus_t cublasSetMatrix(int, int, int, const void*, int, void*, int);
// Both matrix copies take rows, columns, element size in bytes, source, source leading dimension,
// destination, destination leading dimension. The leading dimensions count elements: with 4-byte
// elements and a leading dimension of 5, the second column starts 20 bytes in. There is no handle
// argument, so the stream set on a handle plays no part in the signature.
cublasStatus_t cublasGetMatrix(int, int, int, const void*, int, void*, int);
// The vector copies take count, element size in bytes, source, source increment, destination,
// destination increment. The increments count elements, so 4-byte elements with increment 3 lie 12
// bytes apart.
cublasStatus_t cublasSetVector(int, int, const void*, int, void*, int);
cublasStatus_t cublasGetVector(int, int, const void*, int, void*, int);

// gemm
cublasStatus_t cublasSgemm_v2(cublasHandle_t, cublasOperation_t, cublasOperation_t, int, int, int,
                              const float*, const float*, int, const float*, int, const float*,
                              float*, int);
// The _64 forms keep the parameter order of the int forms and widen sizes and leading dimensions
// to int64_t, for values above 2147483647. Scalars and matrices keep their pointer types.
cublasStatus_t cublasSgemm_v2_64(cublasHandle_t, cublasOperation_t, cublasOperation_t, int64_t,
                                 int64_t, int64_t, const float*, const float*, int64_t,
                                 const float*, int64_t, const float*, float*, int64_t);
// As in the float form, the three sizes are m, n and k, followed by alpha, A, lda, B, ldb, beta, C
// and ldc. C is both input and output, hence the pointer without const.
cublasStatus_t cublasDgemm_v2(cublasHandle_t, cublasOperation_t, cublasOperation_t, int, int, int,
                              const double*, const double*, int, const double*, int,
                              const double*, double*, int);
cublasStatus_t cublasDgemm_v2_64(cublasHandle_t, cublasOperation_t, cublasOperation_t, int64_t,
                                 int64_t, int64_t, const double*, const double*, int64_t,
                                 const double*, int64_t, const double*, double*, int64_t);
// Each matrix gets a stride after its leading dimension, and the batch count comes last. Strides
// count elements from one matrix of the batch to the next: with a stride of 12, matrix 2 starts at
// element 24.
cublasStatus_t cublasSgemmStridedBatched(cublasHandle_t, cublasOperation_t, cublasOperation_t, int,
                                         int, int, const float*, const float*, int, long long int,
                                         const float*, int, long long int, const float*, float*,
                                         int, long long int, int);
// Strides stay long long int while sizes, leading dimensions and batch count are int64_t. Where
// int64_t is long, the two are distinct C++ types of equal width, so swapping them would declare a
// different function and no longer match the list.
cublasStatus_t cublasSgemmStridedBatched_64(cublasHandle_t, cublasOperation_t, cublasOperation_t,
                                            int64_t, int64_t, int64_t, const float*, const float*,
                                            int64_t, long long int, const float*, int64_t,
                                            long long int, const float*, float*, int64_t,
                                            long long int, int64_t);
cublasStatus_t cublasDgemmStridedBatched(cublasHandle_t, cublasOperation_t, cublasOperation_t, int,
                                         int, int, const double*, const double*, int,
                                         long long int, const double*, int, long long int,
                                         const double*, double*, int, long long int, int);
cublasStatus_t cublasDgemmStridedBatched_64(cublasHandle_t, cublasOperation_t, cublasOperation_t,
                                            int64_t, int64_t, int64_t, const double*,
                                            const double*, int64_t, long long int, const double*,
                                            int64_t, long long int, const double*, double*,
                                            int64_t, long long int, int64_t);
// The matrices are void pointers, each with its own cudaDataType, and the compute type selects the
// arithmetic. Alpha and beta are void as well but have no type argument of their own, because
// their type follows from the compute type.
cublasStatus_t cublasGemmEx(cublasHandle_t, cublasOperation_t, cublasOperation_t, int, int, int,
                            const void*, const void*, cudaDataType, int, const void*, cudaDataType,
                            int, const void*, void*, cudaDataType, int, cublasComputeType_t,
                            cublasGemmAlgo_t);
cublasStatus_t cublasGemmEx_64(cublasHandle_t, cublasOperation_t, cublasOperation_t, int64_t,
                               int64_t, int64_t, const void*, const void*, cudaDataType, int64_t,
                               const void*, cudaDataType, int64_t, const void*, void*,
                               cudaDataType, int64_t, cublasComputeType_t, cublasGemmAlgo_t);
// Combines both extensions: each matrix carries pointer, data type, leading dimension and stride,
// in that order, and the batch count stands between the last stride and the compute type.
cublasStatus_t cublasGemmStridedBatchedEx(cublasHandle_t, cublasOperation_t, cublasOperation_t,
                                          int, int, int, const void*, const void*, cudaDataType,
                                          int, long long int, const void*, cudaDataType, int,
                                          long long int, const void*, void*, cudaDataType, int,
                                          long long int, int, cublasComputeType_t,
                                          cublasGemmAlgo_t);
cublasStatus_t cublasGemmStridedBatchedEx_64(cublasHandle_t, cublasOperation_t, cublasOperation_t,
                                             int64_t, int64_t, int64_t, const void*, const void*,
                                             cudaDataType, int64_t, long long int, const void*,
                                             cudaDataType, int64_t, long long int, const void*,
                                             void*, cudaDataType, int64_t, long long int, int64_t,
                                             cublasComputeType_t, cublasGemmAlgo_t);

// gemv
cublasStatus_t cublasSgemv_v2(cublasHandle_t, cublasOperation_t, int, int, const float*,
                              const float*, int, const float*, int, const float*, float*, int);
// The sizes m and n describe A as stored, before the operation is applied. For a stored 2 x 3
// matrix without transposition x has 3 elements and y has 2; with transposition x has 2 and y has
// 3.
cublasStatus_t cublasSgemv_v2_64(cublasHandle_t, cublasOperation_t, int64_t, int64_t, const float*,
                                 const float*, int64_t, const float*, int64_t, const float*,
                                 float*, int64_t);
// The int after each vector is its increment in elements, and the one after A is its leading
// dimension. The last vector, y, is read through beta and overwritten.
cublasStatus_t cublasDgemv_v2(cublasHandle_t, cublasOperation_t, int, int, const double*,
                              const double*, int, const double*, int, const double*, double*,
                              int);
cublasStatus_t cublasDgemv_v2_64(cublasHandle_t, cublasOperation_t, int64_t, int64_t,
                                 const double*, const double*, int64_t, const double*, int64_t,
                                 const double*, double*, int64_t);
// A, x and y each have a stride of their own, so the vectors of a batch need not be packed. The
// strided gemv functions are declared in their int forms alone.
cublasStatus_t cublasSgemvStridedBatched(cublasHandle_t, cublasOperation_t, int, int, const float*,
                                         const float*, int, long long int, const float*, int,
                                         long long int, const float*, float*, int, long long int,
                                         int);
cublasStatus_t cublasDgemvStridedBatched(cublasHandle_t, cublasOperation_t, int, int,
                                         const double*, const double*, int, long long int,
                                         const double*, int, long long int, const double*, double*,
                                         int, long long int, int);

}  // namespace sim::blas
