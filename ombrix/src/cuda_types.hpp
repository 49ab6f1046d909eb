// Types that several NVIDIA libraries share in their C interfaces: the stream, event and
// graph handles (the driver's and the runtime's names denote the same opaque objects),
// the data-type and library-property enumerations, and the small value records.
// Our own declarations, laid out as the published C ABI requires.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix {

struct CUstream_st;
struct CUevent_st;
struct CUgraph_st;
struct CUgraphExec_st;
struct CUgraphNode_st;
struct CUctx_st;
struct CUmod_st;
struct CUfunc_st;

using CUstream = CUstream_st*;
using CUevent = CUevent_st*;
using CUgraph = CUgraph_st*;
using CUgraphExec = CUgraphExec_st*;
using CUgraphNode = CUgraphNode_st*;
using CUcontext = CUctx_st*;
using CUmodule = CUmod_st*;
using CUfunction = CUfunc_st*;

// The runtime API names the same handles differently.
using cudaStream_t = CUstream_st*;
using cudaEvent_t = CUevent_st*;
using cudaGraph_t = CUgraph_st*;
using cudaGraphExec_t = CUgraphExec_st*;
using cudaGraphNode_t = CUgraphNode_st*;

// cudaDataType_t (library_types.h): an enumeration passed as a 32-bit int.
using cudaDataType_t = std::int32_t;
using cudaDataType = cudaDataType_t;
inline constexpr cudaDataType_t CUDA_R_32F = 0;
inline constexpr cudaDataType_t CUDA_R_64F = 1;
inline constexpr cudaDataType_t CUDA_R_16F = 2;
inline constexpr cudaDataType_t CUDA_R_8I = 3;
inline constexpr cudaDataType_t CUDA_C_32F = 4;
inline constexpr cudaDataType_t CUDA_C_64F = 5;
inline constexpr cudaDataType_t CUDA_R_32I = 10;
inline constexpr cudaDataType_t CUDA_R_16BF = 14;

// libraryPropertyType: MAJOR_VERSION 0, MINOR_VERSION 1, PATCH_LEVEL 2.
using libraryPropertyType = std::int32_t;

struct alignas(8) float2 { float x, y; };
struct alignas(16) double2 { double x, y; };
using cuFloatComplex = float2;
using cuDoubleComplex = double2;
using cuComplex = cuFloatComplex;

// Half-precision storage types: two bytes, two-byte aligned.
struct alignas(2) __half { std::uint16_t bits; };
struct alignas(2) __nv_bfloat16 { std::uint16_t bits; };

struct dim3 { unsigned int x, y, z; };

}  // namespace ombrix
