// Types of the CUDA runtime C interface (libcudart 12), declared for the layer's own use.
// Enumerations are 32-bit ints with one named constant per enumerator; library objects are
// opaque handles; records that cross the interface by value, or that the layer fills or
// reads, carry their full layout (checked against the published ABI by the layer's tests).
// Record layouts are those of the 12.x runtime, which the layer binds: several records
// gained reserved tails in later major versions, so the sizes asserted here are the 12.x ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/cuda_types.hpp"

namespace ombrix::runtime::sys {

using ombrix::cudaDataType_t;
using ombrix::cudaEvent_t;
using ombrix::cudaGraph_t;
using ombrix::cudaGraphExec_t;
using ombrix::cudaGraphNode_t;
using ombrix::cudaStream_t;
using ombrix::dim3;
using ombrix::libraryPropertyType;

// ---- Status --------------------------------------------------------------------------

// Runtime status codes, X(name, value); cudaError_t below defines one constant each.
#define OMBRIX_RUNTIME_ERROR_CODES(X) \
  X(cudaSuccess, 0) \
  X(cudaErrorInvalidValue, 1) \
  X(cudaErrorMemoryAllocation, 2) \
  X(cudaErrorInitializationError, 3) \
  X(cudaErrorCudartUnloading, 4) \
  X(cudaErrorProfilerDisabled, 5) \
  X(cudaErrorProfilerNotInitialized, 6) \
  X(cudaErrorProfilerAlreadyStarted, 7) \
  X(cudaErrorProfilerAlreadyStopped, 8) \
  X(cudaErrorInvalidConfiguration, 9) \
  X(cudaErrorInvalidPitchValue, 12) \
  X(cudaErrorInvalidSymbol, 13) \
  X(cudaErrorInvalidHostPointer, 16) \
  X(cudaErrorInvalidDevicePointer, 17) \
  X(cudaErrorInvalidTexture, 18) \
  X(cudaErrorInvalidTextureBinding, 19) \
  X(cudaErrorInvalidChannelDescriptor, 20) \
  X(cudaErrorInvalidMemcpyDirection, 21) \
  X(cudaErrorAddressOfConstant, 22) \
  X(cudaErrorTextureFetchFailed, 23) \
  X(cudaErrorTextureNotBound, 24) \
  X(cudaErrorSynchronizationError, 25) \
  X(cudaErrorInvalidFilterSetting, 26) \
  X(cudaErrorInvalidNormSetting, 27) \
  X(cudaErrorMixedDeviceExecution, 28) \
  X(cudaErrorNotYetImplemented, 31) \
  X(cudaErrorMemoryValueTooLarge, 32) \
  X(cudaErrorStubLibrary, 34) \
  X(cudaErrorInsufficientDriver, 35) \
  X(cudaErrorCallRequiresNewerDriver, 36) \
  X(cudaErrorInvalidSurface, 37) \
  X(cudaErrorDuplicateVariableName, 43) \
  X(cudaErrorDuplicateTextureName, 44) \
  X(cudaErrorDuplicateSurfaceName, 45) \
  X(cudaErrorDevicesUnavailable, 46) \
  X(cudaErrorIncompatibleDriverContext, 49) \
  X(cudaErrorMissingConfiguration, 52) \
  X(cudaErrorPriorLaunchFailure, 53) \
  X(cudaErrorLaunchMaxDepthExceeded, 65) \
  X(cudaErrorLaunchFileScopedTex, 66) \
  X(cudaErrorLaunchFileScopedSurf, 67) \
  X(cudaErrorSyncDepthExceeded, 68) \
  X(cudaErrorLaunchPendingCountExceeded, 69) \
  X(cudaErrorInvalidDeviceFunction, 98) \
  X(cudaErrorNoDevice, 100) \
  X(cudaErrorInvalidDevice, 101) \
  X(cudaErrorDeviceNotLicensed, 102) \
  X(cudaErrorSoftwareValidityNotEstablished, 103) \
  X(cudaErrorStartupFailure, 127) \
  X(cudaErrorInvalidKernelImage, 200) \
  X(cudaErrorDeviceUninitialized, 201) \
  X(cudaErrorMapBufferObjectFailed, 205) \
  X(cudaErrorUnmapBufferObjectFailed, 206) \
  X(cudaErrorArrayIsMapped, 207) \
  X(cudaErrorAlreadyMapped, 208) \
  X(cudaErrorNoKernelImageForDevice, 209) \
  X(cudaErrorAlreadyAcquired, 210) \
  X(cudaErrorNotMapped, 211) \
  X(cudaErrorNotMappedAsArray, 212) \
  X(cudaErrorNotMappedAsPointer, 213) \
  X(cudaErrorECCUncorrectable, 214) \
  X(cudaErrorUnsupportedLimit, 215) \
  X(cudaErrorDeviceAlreadyInUse, 216) \
  X(cudaErrorPeerAccessUnsupported, 217) \
  X(cudaErrorInvalidPtx, 218) \
  X(cudaErrorInvalidGraphicsContext, 219) \
  X(cudaErrorNvlinkUncorrectable, 220) \
  X(cudaErrorJitCompilerNotFound, 221) \
  X(cudaErrorUnsupportedPtxVersion, 222) \
  X(cudaErrorJitCompilationDisabled, 223) \
  X(cudaErrorUnsupportedExecAffinity, 224) \
  X(cudaErrorUnsupportedDevSideSync, 225) \
  X(cudaErrorInvalidSource, 300) \
  X(cudaErrorFileNotFound, 301) \
  X(cudaErrorSharedObjectSymbolNotFound, 302) \
  X(cudaErrorSharedObjectInitFailed, 303) \
  X(cudaErrorOperatingSystem, 304) \
  X(cudaErrorInvalidResourceHandle, 400) \
  X(cudaErrorIllegalState, 401) \
  X(cudaErrorLossyQuery, 402) \
  X(cudaErrorSymbolNotFound, 500) \
  X(cudaErrorNotReady, 600) \
  X(cudaErrorIllegalAddress, 700) \
  X(cudaErrorLaunchOutOfResources, 701) \
  X(cudaErrorLaunchTimeout, 702) \
  X(cudaErrorLaunchIncompatibleTexturing, 703) \
  X(cudaErrorPeerAccessAlreadyEnabled, 704) \
  X(cudaErrorPeerAccessNotEnabled, 705) \
  X(cudaErrorSetOnActiveProcess, 708) \
  X(cudaErrorContextIsDestroyed, 709) \
  X(cudaErrorAssert, 710) \
  X(cudaErrorTooManyPeers, 711) \
  X(cudaErrorHostMemoryAlreadyRegistered, 712) \
  X(cudaErrorHostMemoryNotRegistered, 713) \
  X(cudaErrorHardwareStackError, 714) \
  X(cudaErrorIllegalInstruction, 715) \
  X(cudaErrorMisalignedAddress, 716) \
  X(cudaErrorInvalidAddressSpace, 717) \
  X(cudaErrorInvalidPc, 718) \
  X(cudaErrorLaunchFailure, 719) \
  X(cudaErrorCooperativeLaunchTooLarge, 720) \
  X(cudaErrorNotPermitted, 800) \
  X(cudaErrorNotSupported, 801) \
  X(cudaErrorSystemNotReady, 802) \
  X(cudaErrorSystemDriverMismatch, 803) \
  X(cudaErrorCompatNotSupportedOnDevice, 804) \
  X(cudaErrorMpsConnectionFailed, 805) \
  X(cudaErrorMpsRpcFailure, 806) \
  X(cudaErrorMpsServerNotReady, 807) \
  X(cudaErrorMpsMaxClientsReached, 808) \
  X(cudaErrorMpsMaxConnectionsReached, 809) \
  X(cudaErrorMpsClientTerminated, 810) \
  X(cudaErrorCdpNotSupported, 811) \
  X(cudaErrorCdpVersionMismatch, 812) \
  X(cudaErrorStreamCaptureUnsupported, 900) \
  X(cudaErrorStreamCaptureInvalidated, 901) \
  X(cudaErrorStreamCaptureMerge, 902) \
  X(cudaErrorStreamCaptureUnmatched, 903) \
  X(cudaErrorStreamCaptureUnjoined, 904) \
  X(cudaErrorStreamCaptureIsolation, 905) \
  X(cudaErrorStreamCaptureImplicit, 906) \
  X(cudaErrorCapturedEvent, 907) \
  X(cudaErrorStreamCaptureWrongThread, 908) \
  X(cudaErrorTimeout, 909) \
  X(cudaErrorGraphExecUpdateFailure, 910) \
  X(cudaErrorExternalDevice, 911) \
  X(cudaErrorInvalidClusterSize, 912) \
  X(cudaErrorFunctionNotLoaded, 913) \
  X(cudaErrorInvalidResourceType, 914) \
  X(cudaErrorInvalidResourceConfiguration, 915) \
  X(cudaErrorUnknown, 999) \
  X(cudaErrorApiFailureBase, 10000)

using cudaError_t = std::int32_t;
using cudaError = cudaError_t;
// Turns one list entry into a typed constant: X(cudaErrorNotReady, 600) becomes an inline
// constexpr cudaError_t of that name equal to 600. The helper macro is undefined straight after
// use so it does not leak to includers.
#define OMBRIX_RUNTIME_DEFINE_ERROR_(name, value) inline constexpr cudaError_t name = value;
OMBRIX_RUNTIME_ERROR_CODES(OMBRIX_RUNTIME_DEFINE_ERROR_)
#undef OMBRIX_RUNTIME_DEFINE_ERROR_

// The enumerator name of a status, or nullptr for a code outside the published set.
constexpr const char* error_name(cudaError_t e) {
  // The cases come from the same list as the constants, so a new entry gains a constant and a name
  // together. Two entries with the same number would be duplicate case labels and stop the build,
  // which keeps the mapping from code to name unique.
  switch (e) {
// The # operator turns the identifier into a string literal, so the returned pointer has static
// lifetime and nobody frees it.
#define OMBRIX_RUNTIME_ERROR_CASE_(name, value) \
  case value:                                  \
    return #name;
    OMBRIX_RUNTIME_ERROR_CODES(OMBRIX_RUNTIME_ERROR_CASE_)
#undef OMBRIX_RUNTIME_ERROR_CASE_
    default:
      // The numbering has gaps, for example 10, 11, 14 and 15, so null is a normal answer here and
      // callers must test for it before building a string, as RuntimeError::to_string does.
      return nullptr;
  }
}

// ---- Enumerations --------------------------------------------------------------------

using cudaRoundMode = std::int32_t;
// Like the other enumerations below, this is an alias of std::int32_t and not a distinct type. The
// compiler will accept a constant of one family where another is expected, and functions cannot be
// overloaded on two of them.
inline constexpr cudaRoundMode cudaRoundNearest = 0;
inline constexpr cudaRoundMode cudaRoundZero = 1;
inline constexpr cudaRoundMode cudaRoundPosInf = 2;
inline constexpr cudaRoundMode cudaRoundMinInf = 3;

using cudaChannelFormatKind = std::int32_t;
// The first four kinds state only how the bits of a channel are interpreted; the widths are held
// separately in cudaChannelFormatDesc. The later kinds name a complete format, including its
// channel layout.
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSigned = 0;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsigned = 1;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindFloat = 2;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindNone = 3;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindNV12 = 4;
// The normalized kinds run in groups of three for one, two and four channels. Unsigned 8-bit takes
// 5 to 7, unsigned 16-bit 8 to 10, and the signed groups follow at 11 and 14. There is no
// three-channel form.
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedNormalized8X1 = 5;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedNormalized8X2 = 6;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedNormalized8X4 = 7;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedNormalized16X1 = 8;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedNormalized16X2 = 9;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedNormalized16X4 = 10;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedNormalized8X1 = 11;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedNormalized8X2 = 12;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedNormalized8X4 = 13;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedNormalized16X1 = 14;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedNormalized16X2 = 15;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedNormalized16X4 = 16;
// Each block format takes one or two neighbouring numbers, and what the second one means varies:
// formats 1, 2, 3 and 7 pair a plain kind with an sRGB one, while 4, 5 and 6H pair unsigned with
// signed. So 18 is sRGB but 24 is signed, and odd or even says nothing.
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed1 = 17;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed1SRGB = 18;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed2 = 19;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed2SRGB = 20;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed3 = 21;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed3SRGB = 22;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed4 = 23;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedBlockCompressed4 = 24;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed5 = 25;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedBlockCompressed5 = 26;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed6H = 27;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindSignedBlockCompressed6H = 28;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed7 = 29;
inline constexpr cudaChannelFormatKind cudaChannelFormatKindUnsignedBlockCompressed7SRGB = 30;

using cudaMemoryType = std::int32_t;
// Zero means the runtime does not know the pointer, as with ordinary host memory that was never
// registered. It is a valid answer and not an error.
inline constexpr cudaMemoryType cudaMemoryTypeUnregistered = 0;
inline constexpr cudaMemoryType cudaMemoryTypeHost = 1;
inline constexpr cudaMemoryType cudaMemoryTypeDevice = 2;
inline constexpr cudaMemoryType cudaMemoryTypeManaged = 3;

using cudaMemcpyKind = std::int32_t;
// The direction of a copy, with source named before destination. The device-to-device value, 3, is
// the one the memcpy_dtod functions pass.
inline constexpr cudaMemcpyKind cudaMemcpyHostToHost = 0;
inline constexpr cudaMemcpyKind cudaMemcpyHostToDevice = 1;
inline constexpr cudaMemcpyKind cudaMemcpyDeviceToHost = 2;
inline constexpr cudaMemcpyKind cudaMemcpyDeviceToDevice = 3;
// Lets the runtime infer the direction from the two pointer values, which works only where unified
// addressing is supported.
inline constexpr cudaMemcpyKind cudaMemcpyDefault = 4;

using cudaAccessProperty = std::int32_t;
// Used twice in cudaAccessPolicyWindow, once for accesses that count as hits and once for misses.
inline constexpr cudaAccessProperty cudaAccessPropertyNormal = 0;
inline constexpr cudaAccessProperty cudaAccessPropertyStreaming = 1;
inline constexpr cudaAccessProperty cudaAccessPropertyPersisting = 2;

using cudaStreamCaptureStatus = std::int32_t;
// Invalidated is separate from None: a stream in that state is still tied to a capture that has
// failed and has to be ended.
inline constexpr cudaStreamCaptureStatus cudaStreamCaptureStatusNone = 0;
inline constexpr cudaStreamCaptureStatus cudaStreamCaptureStatusActive = 1;
inline constexpr cudaStreamCaptureStatus cudaStreamCaptureStatusInvalidated = 2;

using cudaStreamCaptureMode = std::int32_t;
// Decides which potentially unsafe runtime calls are refused during a capture: those of other
// threads too, those of the capturing thread only, or none.
inline constexpr cudaStreamCaptureMode cudaStreamCaptureModeGlobal = 0;
inline constexpr cudaStreamCaptureMode cudaStreamCaptureModeThreadLocal = 1;
inline constexpr cudaStreamCaptureMode cudaStreamCaptureModeRelaxed = 2;

using cudaSynchronizationPolicy = std::int32_t;
// Numbering starts at 1, so a zero-filled launch attribute does not hold any named policy and the
// member must be set explicitly.
inline constexpr cudaSynchronizationPolicy cudaSyncPolicyAuto = 1;
inline constexpr cudaSynchronizationPolicy cudaSyncPolicySpin = 2;
inline constexpr cudaSynchronizationPolicy cudaSyncPolicyYield = 3;
inline constexpr cudaSynchronizationPolicy cudaSyncPolicyBlockingSync = 4;

using cudaClusterSchedulingPolicy = std::int32_t;
// Here zero is the default, so a cleared attribute value asks for the runtime's own choice.
inline constexpr cudaClusterSchedulingPolicy cudaClusterSchedulingPolicyDefault = 0;
inline constexpr cudaClusterSchedulingPolicy cudaClusterSchedulingPolicySpread = 1;
inline constexpr cudaClusterSchedulingPolicy cudaClusterSchedulingPolicyLoadBalancing = 2;

using cudaStreamUpdateCaptureDependenciesFlags = std::int32_t;
// Add keeps the dependencies a capturing stream already has and appends the given nodes; Set
// replaces them. Since Add is 0, passing no flags appends.
inline constexpr cudaStreamUpdateCaptureDependenciesFlags cudaStreamAddCaptureDependencies = 0;
inline constexpr cudaStreamUpdateCaptureDependenciesFlags cudaStreamSetCaptureDependencies = 1;

using cudaUserObjectFlags = std::int32_t;
// Tells the runtime that the destructor callback's completion cannot be waited for, so code must
// not count on a synchronization call to prove that it ran.
inline constexpr cudaUserObjectFlags cudaUserObjectNoDestructorSync = 1;

using cudaUserObjectRetainFlags = std::int32_t;
// Moves the caller's references into the graph instead of taking new ones, so the caller must not
// release the moved references again.
inline constexpr cudaUserObjectRetainFlags cudaGraphUserObjectMove = 1;

using cudaGraphicsRegisterFlags = std::int32_t;
// Each value is a separate bit and they may be combined: WriteDiscard with SurfaceLoadStore is 2 |
// 4 = 6.
inline constexpr cudaGraphicsRegisterFlags cudaGraphicsRegisterFlagsNone = 0;
inline constexpr cudaGraphicsRegisterFlags cudaGraphicsRegisterFlagsReadOnly = 1;
inline constexpr cudaGraphicsRegisterFlags cudaGraphicsRegisterFlagsWriteDiscard = 2;
inline constexpr cudaGraphicsRegisterFlags cudaGraphicsRegisterFlagsSurfaceLoadStore = 4;
inline constexpr cudaGraphicsRegisterFlags cudaGraphicsRegisterFlagsTextureGather = 8;

using cudaGraphicsMapFlags = std::int32_t;
// These repeat the first three register values but belong to the map call; the surface and gather
// bits have no counterpart here.
inline constexpr cudaGraphicsMapFlags cudaGraphicsMapFlagsNone = 0;
inline constexpr cudaGraphicsMapFlags cudaGraphicsMapFlagsReadOnly = 1;
inline constexpr cudaGraphicsMapFlags cudaGraphicsMapFlagsWriteDiscard = 2;

using cudaGraphicsCubeFace = std::int32_t;
// Faces come in pairs per axis, positive first. Dividing by two gives the axis and the remainder
// the sign: face 3 is axis 1, which is Y, and negative.
inline constexpr cudaGraphicsCubeFace cudaGraphicsCubeFacePositiveX = 0;
inline constexpr cudaGraphicsCubeFace cudaGraphicsCubeFaceNegativeX = 1;
inline constexpr cudaGraphicsCubeFace cudaGraphicsCubeFacePositiveY = 2;
inline constexpr cudaGraphicsCubeFace cudaGraphicsCubeFaceNegativeY = 3;
inline constexpr cudaGraphicsCubeFace cudaGraphicsCubeFacePositiveZ = 4;
inline constexpr cudaGraphicsCubeFace cudaGraphicsCubeFaceNegativeZ = 5;

using cudaResourceType = std::int32_t;
// The tag of cudaResourceDesc, with one value per union member: 0 reads array, 1 mipmap, 2 linear
// and 3 pitch2D. A mismatch makes the library interpret the bytes of another member.
inline constexpr cudaResourceType cudaResourceTypeArray = 0;
inline constexpr cudaResourceType cudaResourceTypeMipmappedArray = 1;
inline constexpr cudaResourceType cudaResourceTypeLinear = 2;
inline constexpr cudaResourceType cudaResourceTypePitch2D = 3;

using cudaResourceViewFormat = std::int32_t;
// None leaves the resource in its own format. The plain formats run in threes for one, two and
// four channels, so UnsignedShort4 is 9 and SignedShort1 follows at 10.
inline constexpr cudaResourceViewFormat cudaResViewFormatNone = 0;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedChar1 = 1;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedChar2 = 2;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedChar4 = 3;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedChar1 = 4;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedChar2 = 5;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedChar4 = 6;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedShort1 = 7;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedShort2 = 8;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedShort4 = 9;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedShort1 = 10;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedShort2 = 11;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedShort4 = 12;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedInt1 = 13;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedInt2 = 14;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedInt4 = 15;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedInt1 = 16;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedInt2 = 17;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedInt4 = 18;
inline constexpr cudaResourceViewFormat cudaResViewFormatHalf1 = 19;
inline constexpr cudaResourceViewFormat cudaResViewFormatHalf2 = 20;
inline constexpr cudaResourceViewFormat cudaResViewFormatHalf4 = 21;
inline constexpr cudaResourceViewFormat cudaResViewFormatFloat1 = 22;
inline constexpr cudaResourceViewFormat cudaResViewFormatFloat2 = 23;
inline constexpr cudaResourceViewFormat cudaResViewFormatFloat4 = 24;
// Block formats have no sRGB entries here, so their numbers do not follow cudaChannelFormatKind:
// unsigned format 1 is 25 here and 17 there, and format 7 is 34 against 29. Converting between the
// two needs a mapping, not a cast or a fixed offset.
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed1 = 25;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed2 = 26;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed3 = 27;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed4 = 28;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedBlockCompressed4 = 29;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed5 = 30;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedBlockCompressed5 = 31;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed6H = 32;
inline constexpr cudaResourceViewFormat cudaResViewFormatSignedBlockCompressed6H = 33;
inline constexpr cudaResourceViewFormat cudaResViewFormatUnsignedBlockCompressed7 = 34;

using cudaFuncAttribute = std::int32_t;
// The attributes function::set_function_attribute accepts start at 8. This first one raises the
// dynamic shared memory a kernel may request, which is needed before a launch that goes above the
// device's default per-block limit.
inline constexpr cudaFuncAttribute cudaFuncAttributeMaxDynamicSharedMemorySize = 8;
// Takes a percentage or one of the cudaSharedCarveout constants as its value. It is a preference,
// and the driver may choose another split if the function needs it.
inline constexpr cudaFuncAttribute cudaFuncAttributePreferredSharedMemoryCarveout = 9;
inline constexpr cudaFuncAttribute cudaFuncAttributeClusterDimMustBeSet = 10;
// The width, height and depth requirements are three separate attributes, each set by its own
// call.
inline constexpr cudaFuncAttribute cudaFuncAttributeRequiredClusterWidth = 11;
inline constexpr cudaFuncAttribute cudaFuncAttributeRequiredClusterHeight = 12;
inline constexpr cudaFuncAttribute cudaFuncAttributeRequiredClusterDepth = 13;
inline constexpr cudaFuncAttribute cudaFuncAttributeNonPortableClusterSizeAllowed = 14;
inline constexpr cudaFuncAttribute cudaFuncAttributeClusterSchedulingPolicyPreference = 15;
// An upper bound one past the last attribute, not an attribute to set.
inline constexpr cudaFuncAttribute cudaFuncAttributeMax = 16;

using cudaFuncCache = std::int32_t;
// A preference for dividing on-chip memory between L1 cache and shared memory. Zero states no
// preference, so the device setting applies.
inline constexpr cudaFuncCache cudaFuncCachePreferNone = 0;
inline constexpr cudaFuncCache cudaFuncCachePreferShared = 1;
inline constexpr cudaFuncCache cudaFuncCachePreferL1 = 2;
inline constexpr cudaFuncCache cudaFuncCachePreferEqual = 3;

using cudaSharedMemConfig = std::int32_t;
// Bank widths are coded as 0, 1 and 2 and not as byte counts: a width of eight bytes is the value
// 2.
inline constexpr cudaSharedMemConfig cudaSharedMemBankSizeDefault = 0;
inline constexpr cudaSharedMemConfig cudaSharedMemBankSizeFourByte = 1;
inline constexpr cudaSharedMemConfig cudaSharedMemBankSizeEightByte = 2;

using cudaSharedCarveout = std::int32_t;
// The value is the percentage of on-chip memory to give to shared memory, from 0 to 100. Zero is a
// real request for maximum L1 and not the default, which is -1, so a zero-filled field does not
// mean "leave it alone".
inline constexpr cudaSharedCarveout cudaSharedmemCarveoutDefault = -1;
inline constexpr cudaSharedCarveout cudaSharedmemCarveoutMaxShared = 100;
inline constexpr cudaSharedCarveout cudaSharedmemCarveoutMaxL1 = 0;

using cudaComputeMode = std::int32_t;
// Both cudaDeviceProp::computeMode and the cudaDevAttrComputeMode query report one of these as a
// plain int.
inline constexpr cudaComputeMode cudaComputeModeDefault = 0;
inline constexpr cudaComputeMode cudaComputeModeExclusive = 1;
inline constexpr cudaComputeMode cudaComputeModeProhibited = 2;
inline constexpr cudaComputeMode cudaComputeModeExclusiveProcess = 3;

using cudaLimit = std::int32_t;
// The unit depends on the limit: the stack, printf buffer and heap limits are in bytes, while the
// synchronization depth and pending launch count are plain counts.
inline constexpr cudaLimit cudaLimitStackSize = 0;
inline constexpr cudaLimit cudaLimitPrintfFifoSize = 1;
inline constexpr cudaLimit cudaLimitMallocHeapSize = 2;
inline constexpr cudaLimit cudaLimitDevRuntimeSyncDepth = 3;
inline constexpr cudaLimit cudaLimitDevRuntimePendingLaunchCount = 4;
inline constexpr cudaLimit cudaLimitMaxL2FetchGranularity = 5;
inline constexpr cudaLimit cudaLimitPersistingL2CacheSize = 6;

using cudaMemoryAdvise = std::int32_t;
// Advice comes in pairs in which the odd value sets a hint and the next even value withdraws it: 3
// sets the preferred location and 4 clears it.
inline constexpr cudaMemoryAdvise cudaMemAdviseSetReadMostly = 1;
inline constexpr cudaMemoryAdvise cudaMemAdviseUnsetReadMostly = 2;
inline constexpr cudaMemoryAdvise cudaMemAdviseSetPreferredLocation = 3;
inline constexpr cudaMemoryAdvise cudaMemAdviseUnsetPreferredLocation = 4;
inline constexpr cudaMemoryAdvise cudaMemAdviseSetAccessedBy = 5;
inline constexpr cudaMemoryAdvise cudaMemAdviseUnsetAccessedBy = 6;

using cudaMemRangeAttribute = std::int32_t;
// Queries that report the advice and prefetch state of a managed range. The numbers do not match
// cudaMemoryAdvise: AccessedBy is 3 here, while setting it there is 5.
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributeReadMostly = 1;
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributePreferredLocation = 2;
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributeAccessedBy = 3;
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributeLastPrefetchLocation = 4;
// The later attributes split a location into a type and an identifier, and both parts must be
// queried to know the place. This is how host NUMA nodes can be told apart from device ordinals.
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributePreferredLocationType = 5;
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributePreferredLocationId = 6;
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributeLastPrefetchLocationType = 7;
inline constexpr cudaMemRangeAttribute cudaMemRangeAttributeLastPrefetchLocationId = 8;

using cudaFlushGPUDirectRDMAWritesOptions = std::int32_t;
// Separate bits, reported together as a mask by cudaDevAttrGPUDirectRDMAFlushWritesOptions. A
// result of 3 means that both ways of flushing are available, so test with & and not with
// equality.
inline constexpr cudaFlushGPUDirectRDMAWritesOptions cudaFlushGPUDirectRDMAWritesOptionHost = 1;
inline constexpr cudaFlushGPUDirectRDMAWritesOptions cudaFlushGPUDirectRDMAWritesOptionMemOps = 2;

using cudaGPUDirectRDMAWritesOrdering = std::int32_t;
// The values are ordered by how far writes are already visible, with room left between them. They
// line up with the flush scopes below: an ordering of 100 covers the owner scope, 100, but not the
// all-devices scope, 200.
inline constexpr cudaGPUDirectRDMAWritesOrdering cudaGPUDirectRDMAWritesOrderingNone = 0;
inline constexpr cudaGPUDirectRDMAWritesOrdering cudaGPUDirectRDMAWritesOrderingOwner = 100;
inline constexpr cudaGPUDirectRDMAWritesOrdering cudaGPUDirectRDMAWritesOrderingAllDevices = 200;

using cudaFlushGPUDirectRDMAWritesScope = std::int32_t;
// There is no zero scope; a flush has to name one of these two.
inline constexpr cudaFlushGPUDirectRDMAWritesScope cudaFlushGPUDirectRDMAWritesToOwner = 100;
inline constexpr cudaFlushGPUDirectRDMAWritesScope cudaFlushGPUDirectRDMAWritesToAllDevices = 200;

using cudaFlushGPUDirectRDMAWritesTarget = std::int32_t;
// The only target defined, and it is 0, so a flush acts on the calling thread's current device.
inline constexpr cudaFlushGPUDirectRDMAWritesTarget cudaFlushGPUDirectRDMAWritesTargetCurrentDevice = 0;

using cudaDeviceAttr = std::int32_t;
// Selectors for device::get_attribute, which returns the answer as an int. Numbers start at 1 and
// leave out 44, 102 to 105, 107 and 110, so looping over the whole range would ask for attributes
// that are not named here.
inline constexpr cudaDeviceAttr cudaDevAttrMaxThreadsPerBlock = 1;
inline constexpr cudaDeviceAttr cudaDevAttrMaxBlockDimX = 2;
inline constexpr cudaDeviceAttr cudaDevAttrMaxBlockDimY = 3;
inline constexpr cudaDeviceAttr cudaDevAttrMaxBlockDimZ = 4;
inline constexpr cudaDeviceAttr cudaDevAttrMaxGridDimX = 5;
inline constexpr cudaDeviceAttr cudaDevAttrMaxGridDimY = 6;
inline constexpr cudaDeviceAttr cudaDevAttrMaxGridDimZ = 7;
// This is the limit that applies by default. The larger limit open to kernels that opt in is
// cudaDevAttrMaxSharedMemoryPerBlockOptin, 97.
inline constexpr cudaDeviceAttr cudaDevAttrMaxSharedMemoryPerBlock = 8;
inline constexpr cudaDeviceAttr cudaDevAttrTotalConstantMemory = 9;
inline constexpr cudaDeviceAttr cudaDevAttrWarpSize = 10;
inline constexpr cudaDeviceAttr cudaDevAttrMaxPitch = 11;
inline constexpr cudaDeviceAttr cudaDevAttrMaxRegistersPerBlock = 12;
// Reported in kilohertz, as is the memory clock rate, 36.
inline constexpr cudaDeviceAttr cudaDevAttrClockRate = 13;
inline constexpr cudaDeviceAttr cudaDevAttrTextureAlignment = 14;
// Reports only whether copies can overlap with kernels; cudaDevAttrAsyncEngineCount, 40, tells how
// many copy engines there are.
inline constexpr cudaDeviceAttr cudaDevAttrGpuOverlap = 15;
inline constexpr cudaDeviceAttr cudaDevAttrMultiProcessorCount = 16;
inline constexpr cudaDeviceAttr cudaDevAttrKernelExecTimeout = 17;
inline constexpr cudaDeviceAttr cudaDevAttrIntegrated = 18;
inline constexpr cudaDeviceAttr cudaDevAttrCanMapHostMemory = 19;
inline constexpr cudaDeviceAttr cudaDevAttrComputeMode = 20;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture1DWidth = 21;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DWidth = 22;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DHeight = 23;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture3DWidth = 24;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture3DHeight = 25;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture3DDepth = 26;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DLayeredWidth = 27;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DLayeredHeight = 28;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DLayeredLayers = 29;
inline constexpr cudaDeviceAttr cudaDevAttrSurfaceAlignment = 30;
inline constexpr cudaDeviceAttr cudaDevAttrConcurrentKernels = 31;
inline constexpr cudaDeviceAttr cudaDevAttrEccEnabled = 32;
inline constexpr cudaDeviceAttr cudaDevAttrPciBusId = 33;
inline constexpr cudaDeviceAttr cudaDevAttrPciDeviceId = 34;
inline constexpr cudaDeviceAttr cudaDevAttrTccDriver = 35;
inline constexpr cudaDeviceAttr cudaDevAttrMemoryClockRate = 36;
inline constexpr cudaDeviceAttr cudaDevAttrGlobalMemoryBusWidth = 37;
inline constexpr cudaDeviceAttr cudaDevAttrL2CacheSize = 38;
inline constexpr cudaDeviceAttr cudaDevAttrMaxThreadsPerMultiProcessor = 39;
inline constexpr cudaDeviceAttr cudaDevAttrAsyncEngineCount = 40;
inline constexpr cudaDeviceAttr cudaDevAttrUnifiedAddressing = 41;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture1DLayeredWidth = 42;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture1DLayeredLayers = 43;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DGatherWidth = 45;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DGatherHeight = 46;
// The Alt attributes give a second permitted shape for 3D textures. A size should be checked
// against one full set of three limits, not against a mixture of both sets.
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture3DWidthAlt = 47;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture3DHeightAlt = 48;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture3DDepthAlt = 49;
inline constexpr cudaDeviceAttr cudaDevAttrPciDomainId = 50;
inline constexpr cudaDeviceAttr cudaDevAttrTexturePitchAlignment = 51;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTextureCubemapWidth = 52;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTextureCubemapLayeredWidth = 53;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTextureCubemapLayeredLayers = 54;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface1DWidth = 55;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface2DWidth = 56;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface2DHeight = 57;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface3DWidth = 58;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface3DHeight = 59;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface3DDepth = 60;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface1DLayeredWidth = 61;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface1DLayeredLayers = 62;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface2DLayeredWidth = 63;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface2DLayeredHeight = 64;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurface2DLayeredLayers = 65;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurfaceCubemapWidth = 66;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurfaceCubemapLayeredWidth = 67;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSurfaceCubemapLayeredLayers = 68;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture1DLinearWidth = 69;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DLinearWidth = 70;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DLinearHeight = 71;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DLinearPitch = 72;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DMipmappedWidth = 73;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture2DMipmappedHeight = 74;
// Major and minor are two queries that together name the architecture: answers of 8 and 6 mean
// compute capability 8.6.
inline constexpr cudaDeviceAttr cudaDevAttrComputeCapabilityMajor = 75;
inline constexpr cudaDeviceAttr cudaDevAttrComputeCapabilityMinor = 76;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTexture1DMipmappedWidth = 77;
inline constexpr cudaDeviceAttr cudaDevAttrStreamPrioritiesSupported = 78;
inline constexpr cudaDeviceAttr cudaDevAttrGlobalL1CacheSupported = 79;
inline constexpr cudaDeviceAttr cudaDevAttrLocalL1CacheSupported = 80;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81;
inline constexpr cudaDeviceAttr cudaDevAttrMaxRegistersPerMultiprocessor = 82;
inline constexpr cudaDeviceAttr cudaDevAttrManagedMemory = 83;
inline constexpr cudaDeviceAttr cudaDevAttrIsMultiGpuBoard = 84;
inline constexpr cudaDeviceAttr cudaDevAttrMultiGpuBoardGroupID = 85;
inline constexpr cudaDeviceAttr cudaDevAttrHostNativeAtomicSupported = 86;
// A ratio of 32 means single precision runs 32 times as many operations per second as double
// precision.
inline constexpr cudaDeviceAttr cudaDevAttrSingleToDoublePrecisionPerfRatio = 87;
inline constexpr cudaDeviceAttr cudaDevAttrPageableMemoryAccess = 88;
inline constexpr cudaDeviceAttr cudaDevAttrConcurrentManagedAccess = 89;
inline constexpr cudaDeviceAttr cudaDevAttrComputePreemptionSupported = 90;
inline constexpr cudaDeviceAttr cudaDevAttrCanUseHostPointerForRegisteredMem = 91;
// The Reserved names keep their numbers occupied so that the neighbouring entries are easy to
// check; they report nothing useful.
inline constexpr cudaDeviceAttr cudaDevAttrReserved92 = 92;
inline constexpr cudaDeviceAttr cudaDevAttrReserved93 = 93;
inline constexpr cudaDeviceAttr cudaDevAttrReserved94 = 94;
inline constexpr cudaDeviceAttr cudaDevAttrCooperativeLaunch = 95;
inline constexpr cudaDeviceAttr cudaDevAttrCooperativeMultiDeviceLaunch = 96;
inline constexpr cudaDeviceAttr cudaDevAttrMaxSharedMemoryPerBlockOptin = 97;
inline constexpr cudaDeviceAttr cudaDevAttrCanFlushRemoteWrites = 98;
inline constexpr cudaDeviceAttr cudaDevAttrHostRegisterSupported = 99;
inline constexpr cudaDeviceAttr cudaDevAttrPageableMemoryAccessUsesHostPageTables = 100;
inline constexpr cudaDeviceAttr cudaDevAttrDirectManagedMemAccessFromHost = 101;
inline constexpr cudaDeviceAttr cudaDevAttrMaxBlocksPerMultiprocessor = 106;
inline constexpr cudaDeviceAttr cudaDevAttrMaxPersistingL2CacheSize = 108;
inline constexpr cudaDeviceAttr cudaDevAttrMaxAccessPolicyWindowSize = 109;
inline constexpr cudaDeviceAttr cudaDevAttrReservedSharedMemoryPerBlock = 111;
inline constexpr cudaDeviceAttr cudaDevAttrSparseCudaArraySupported = 112;
inline constexpr cudaDeviceAttr cudaDevAttrHostRegisterReadOnlySupported = 113;
// This constant and the next share the number 114, so either name makes the same query. They
// cannot both be case labels in one switch.
inline constexpr cudaDeviceAttr cudaDevAttrTimelineSemaphoreInteropSupported = 114;
inline constexpr cudaDeviceAttr cudaDevAttrMaxTimelineSemaphoreInteropSupported = 114;
inline constexpr cudaDeviceAttr cudaDevAttrMemoryPoolsSupported = 115;
inline constexpr cudaDeviceAttr cudaDevAttrGPUDirectRDMASupported = 116;
inline constexpr cudaDeviceAttr cudaDevAttrGPUDirectRDMAFlushWritesOptions = 117;
// The answer is a cudaGPUDirectRDMAWritesOrdering value: 0, 100 or 200.
inline constexpr cudaDeviceAttr cudaDevAttrGPUDirectRDMAWritesOrdering = 118;
// The answer is a mask of cudaMemAllocationHandleType bits and has to be tested bit by bit.
inline constexpr cudaDeviceAttr cudaDevAttrMemoryPoolSupportedHandleTypes = 119;
inline constexpr cudaDeviceAttr cudaDevAttrClusterLaunch = 120;
inline constexpr cudaDeviceAttr cudaDevAttrDeferredMappingCudaArraySupported = 121;
inline constexpr cudaDeviceAttr cudaDevAttrReserved122 = 122;
inline constexpr cudaDeviceAttr cudaDevAttrReserved123 = 123;
inline constexpr cudaDeviceAttr cudaDevAttrReserved124 = 124;
inline constexpr cudaDeviceAttr cudaDevAttrIpcEventSupport = 125;
inline constexpr cudaDeviceAttr cudaDevAttrMemSyncDomainCount = 126;
inline constexpr cudaDeviceAttr cudaDevAttrReserved127 = 127;
inline constexpr cudaDeviceAttr cudaDevAttrReserved128 = 128;
inline constexpr cudaDeviceAttr cudaDevAttrReserved129 = 129;
// The answer is a cudaDeviceNumaConfig value. The node number from the next attribute has meaning
// only when this one reports a NUMA node.
inline constexpr cudaDeviceAttr cudaDevAttrNumaConfig = 130;
inline constexpr cudaDeviceAttr cudaDevAttrNumaId = 131;
inline constexpr cudaDeviceAttr cudaDevAttrReserved132 = 132;
inline constexpr cudaDeviceAttr cudaDevAttrMpsEnabled = 133;
inline constexpr cudaDeviceAttr cudaDevAttrHostNumaId = 134;
inline constexpr cudaDeviceAttr cudaDevAttrD3D12CigSupported = 135;
// One past the last attribute. It bounds the range and is not a query.
inline constexpr cudaDeviceAttr cudaDevAttrMax = 136;

using cudaMemPoolAttr = std::int32_t;
// The three reuse attributes are read and written through a pointer to int, while those from 4
// onward use a 64-bit unsigned value. A pointer to the wrong width would make the library access
// past the variable or leave half of it unset.
inline constexpr cudaMemPoolAttr cudaMemPoolReuseFollowEventDependencies = 1;
inline constexpr cudaMemPoolAttr cudaMemPoolReuseAllowOpportunistic = 2;
inline constexpr cudaMemPoolAttr cudaMemPoolReuseAllowInternalDependencies = 3;
// The number of bytes the pool may keep reserved before it tries to give memory back to the
// system. Zero, the default, means that unused memory is released at synchronization points.
inline constexpr cudaMemPoolAttr cudaMemPoolAttrReleaseThreshold = 4;
inline constexpr cudaMemPoolAttr cudaMemPoolAttrReservedMemCurrent = 5;
// The High attributes are watermarks. Writing is allowed only to reset them, and only with the
// value zero.
inline constexpr cudaMemPoolAttr cudaMemPoolAttrReservedMemHigh = 6;
inline constexpr cudaMemPoolAttr cudaMemPoolAttrUsedMemCurrent = 7;
inline constexpr cudaMemPoolAttr cudaMemPoolAttrUsedMemHigh = 8;

using cudaMemLocationType = std::int32_t;
// Zero is Invalid, so a cleared cudaMemLocation is rejected until its type is filled in.
inline constexpr cudaMemLocationType cudaMemLocationTypeInvalid = 0;
inline constexpr cudaMemLocationType cudaMemLocationTypeDevice = 1;
inline constexpr cudaMemLocationType cudaMemLocationTypeHost = 2;
inline constexpr cudaMemLocationType cudaMemLocationTypeHostNuma = 3;
inline constexpr cudaMemLocationType cudaMemLocationTypeHostNumaCurrent = 4;

using cudaMemAccessFlags = std::int32_t;
// A mask in which read is bit 1 and write is bit 2. Read-write is therefore 1 | 2 = 3, and
// write-only has no name, which is why 2 is missing.
inline constexpr cudaMemAccessFlags cudaMemAccessFlagsProtNone = 0;
inline constexpr cudaMemAccessFlags cudaMemAccessFlagsProtRead = 1;
inline constexpr cudaMemAccessFlags cudaMemAccessFlagsProtReadWrite = 3;

using cudaMemAllocationType = std::int32_t;
// Zero is Invalid, so a cleared cudaMemPoolProps is not yet usable and allocType must be set to
// Pinned.
inline constexpr cudaMemAllocationType cudaMemAllocationTypeInvalid = 0;
inline constexpr cudaMemAllocationType cudaMemAllocationTypePinned = 1;
// The largest 32-bit signed value, an upper bound and not a kind of allocation.
inline constexpr cudaMemAllocationType cudaMemAllocationTypeMax = 2147483647;

using cudaMemAllocationHandleType = std::int32_t;
// One bit per kind, because cudaMemPoolProps::handleTypes states which exports a pool must
// support. None, zero, gives a pool whose memory cannot be shared with another process through a
// handle.
inline constexpr cudaMemAllocationHandleType cudaMemHandleTypeNone = 0;
inline constexpr cudaMemAllocationHandleType cudaMemHandleTypePosixFileDescriptor = 1;
inline constexpr cudaMemAllocationHandleType cudaMemHandleTypeWin32 = 2;
inline constexpr cudaMemAllocationHandleType cudaMemHandleTypeWin32Kmt = 4;
inline constexpr cudaMemAllocationHandleType cudaMemHandleTypeFabric = 8;

using cudaGraphMemAttributeType = std::int32_t;
// Counters for memory allocated by graphs. They are numbered from 0 with used before reserved, the
// reverse of cudaMemPoolAttr, where reserved comes first, so the constants are not
// interchangeable.
inline constexpr cudaGraphMemAttributeType cudaGraphMemAttrUsedMemCurrent = 0;
inline constexpr cudaGraphMemAttributeType cudaGraphMemAttrUsedMemHigh = 1;
inline constexpr cudaGraphMemAttributeType cudaGraphMemAttrReservedMemCurrent = 2;
inline constexpr cudaGraphMemAttributeType cudaGraphMemAttrReservedMemHigh = 3;

using cudaDeviceP2PAttr = std::int32_t;
// Properties of an ordered pair of devices. The first is a relative rank in which a lower number
// means a faster link; the others answer yes or no.
inline constexpr cudaDeviceP2PAttr cudaDevP2PAttrPerformanceRank = 1;
inline constexpr cudaDeviceP2PAttr cudaDevP2PAttrAccessSupported = 2;
inline constexpr cudaDeviceP2PAttr cudaDevP2PAttrNativeAtomicSupported = 3;
inline constexpr cudaDeviceP2PAttr cudaDevP2PAttrCudaArrayAccessSupported = 4;

using cudaExternalMemoryHandleType = std::int32_t;
// Selects the member of the handle union in cudaExternalMemoryHandleDesc. Type 1 reads the file
// descriptor, 2 to 7 read the win32 pair, and 8 reads nvSciBufObject. The import function in the
// result layer uses type 1.
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeOpaqueFd = 1;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeOpaqueWin32 = 2;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeOpaqueWin32Kmt = 3;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeD3D12Heap = 4;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeD3D12Resource = 5;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeD3D11Resource = 6;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeD3D11ResourceKmt = 7;
inline constexpr cudaExternalMemoryHandleType cudaExternalMemoryHandleTypeNvSciBuf = 8;

using cudaExternalSemaphoreHandleType = std::int32_t;
// A numbering of its own that matches the memory types only for the first three: 4 is a fence here
// and a heap there. File descriptors are used by types 1 and 9, the sync object by 6, and the
// win32 pair by the rest.
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeOpaqueFd = 1;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeOpaqueWin32 = 2;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeOpaqueWin32Kmt = 3;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeD3D12Fence = 4;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeD3D11Fence = 5;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeNvSciSync = 6;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeKeyedMutex = 7;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeKeyedMutexKmt = 8;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeTimelineSemaphoreFd = 9;
inline constexpr cudaExternalSemaphoreHandleType cudaExternalSemaphoreHandleTypeTimelineSemaphoreWin32 = 10;

using cudaCGScope = std::int32_t;
// Zero marks an invalid scope, so an unset value cannot be mistaken for a grid.
inline constexpr cudaCGScope cudaCGScopeInvalid = 0;
inline constexpr cudaCGScope cudaCGScopeGrid = 1;
inline constexpr cudaCGScope cudaCGScopeMultiGrid = 2;

using cudaGraphConditionalHandleFlags = std::int32_t;
// Gives the conditional handle its default value at the start of each launch of the graph. Without
// the flag the value left by an earlier launch stays in place.
inline constexpr cudaGraphConditionalHandleFlags cudaGraphCondAssignDefault = 1;

using cudaGraphConditionalNodeType = std::int32_t;
// If runs its body at most once per execution, while While repeats it until the handle's value
// becomes zero; the body itself therefore has to clear the handle, or the loop never ends.
inline constexpr cudaGraphConditionalNodeType cudaGraphCondTypeIf = 0;
inline constexpr cudaGraphConditionalNodeType cudaGraphCondTypeWhile = 1;

using cudaGraphNodeType = std::int32_t;
// The tag of cudaGraphNodeParams, selecting which union member the library reads. A kernel node is
// 0, so a cleared record already claims to be a kernel node and the type must be set on purpose.
inline constexpr cudaGraphNodeType cudaGraphNodeTypeKernel = 0;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeMemcpy = 1;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeMemset = 2;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeHost = 3;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeGraph = 4;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeEmpty = 5;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeWaitEvent = 6;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeEventRecord = 7;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeExtSemaphoreSignal = 8;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeExtSemaphoreWait = 9;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeMemAlloc = 10;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeMemFree = 11;
inline constexpr cudaGraphNodeType cudaGraphNodeTypeConditional = 13;
// One past the highest type, not the number of types: 12 has no name here, so 13 types are listed
// while this is 14.
inline constexpr cudaGraphNodeType cudaGraphNodeTypeCount = 14;

using cudaGraphDependencyType = std::int32_t;
// The type of a graph edge, stored in the one-byte type member of cudaGraphEdgeData. Zero is an
// ordinary full dependency.
inline constexpr cudaGraphDependencyType cudaGraphDependencyTypeDefault = 0;
inline constexpr cudaGraphDependencyType cudaGraphDependencyTypeProgrammatic = 1;

using cudaGraphExecUpdateResult = std::int32_t;
// Explains why a graph could not be updated in place. Error, 1, is the general failure and the
// values above it are specific reasons; most of them call for instantiating the graph again
// instead of retrying the update.
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateSuccess = 0;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateError = 1;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorTopologyChanged = 2;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorNodeTypeChanged = 3;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorFunctionChanged = 4;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorParametersChanged = 5;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorNotSupported = 6;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorUnsupportedFunctionChange = 7;
inline constexpr cudaGraphExecUpdateResult cudaGraphExecUpdateErrorAttributesChanged = 8;

using cudaGraphInstantiateResult = std::int32_t;
// Written to cudaGraphInstantiateParams::result_out. It adds detail to the status returned by the
// call and does not replace it.
inline constexpr cudaGraphInstantiateResult cudaGraphInstantiateSuccess = 0;
inline constexpr cudaGraphInstantiateResult cudaGraphInstantiateError = 1;
inline constexpr cudaGraphInstantiateResult cudaGraphInstantiateInvalidStructure = 2;
inline constexpr cudaGraphInstantiateResult cudaGraphInstantiateNodeOperationNotSupported = 3;
inline constexpr cudaGraphInstantiateResult cudaGraphInstantiateMultipleDevicesNotSupported = 4;

using cudaGraphKernelNodeField = std::int32_t;
// Names which part of a kernel node is to be changed from the device. Zero is invalid, so a
// cleared update does nothing meaningful.
inline constexpr cudaGraphKernelNodeField cudaGraphKernelNodeFieldInvalid = 0;
inline constexpr cudaGraphKernelNodeField cudaGraphKernelNodeFieldGridDim = 1;
inline constexpr cudaGraphKernelNodeField cudaGraphKernelNodeFieldParam = 2;
inline constexpr cudaGraphKernelNodeField cudaGraphKernelNodeFieldEnabled = 3;

using cudaGetDriverEntryPointFlags = std::int32_t;
// Chooses which variant of a driver function is returned: the default one, the legacy stream form,
// or the per-thread default stream form.
inline constexpr cudaGetDriverEntryPointFlags cudaEnableDefault = 0;
inline constexpr cudaGetDriverEntryPointFlags cudaEnableLegacyStream = 1;
inline constexpr cudaGetDriverEntryPointFlags cudaEnablePerThreadDefaultStream = 2;

using cudaDriverEntryPointQueryResult = std::int32_t;
// Tells an unknown symbol apart from one that exists but is newer than the requested version. The
// call's own status has to be checked as well.
inline constexpr cudaDriverEntryPointQueryResult cudaDriverEntryPointSuccess = 0;
inline constexpr cudaDriverEntryPointQueryResult cudaDriverEntryPointSymbolNotFound = 1;
inline constexpr cudaDriverEntryPointQueryResult cudaDriverEntryPointVersionNotSufficent = 2;

using cudaGraphDebugDotFlags = std::int32_t;
// Mask bits that add sections to the printed graph. Kernel and memcpy parameters together are 4 |
// 8 = 12. The bits are not contiguous, as 2 is unnamed and the list jumps from 1024 to 32768.
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsVerbose = 1;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsKernelNodeParams = 4;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsMemcpyNodeParams = 8;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsMemsetNodeParams = 16;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsHostNodeParams = 32;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsEventNodeParams = 64;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsExtSemasSignalNodeParams = 128;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsExtSemasWaitNodeParams = 256;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsKernelNodeAttributes = 512;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsHandles = 1024;
inline constexpr cudaGraphDebugDotFlags cudaGraphDebugDotFlagsConditionalNodeParams = 32768;

using cudaGraphInstantiateFlags = std::int32_t;
// Mask bits for cudaGraphInstantiateParams::flags. AutoFreeOnLaunch frees allocations a previous
// launch left behind, so that the graph can be launched again.
inline constexpr cudaGraphInstantiateFlags cudaGraphInstantiateFlagAutoFreeOnLaunch = 1;
// Uploads the graph during instantiation and uses the uploadStream member, so that stream must be
// set when this bit is given.
inline constexpr cudaGraphInstantiateFlags cudaGraphInstantiateFlagUpload = 2;
inline constexpr cudaGraphInstantiateFlags cudaGraphInstantiateFlagDeviceLaunch = 4;
inline constexpr cudaGraphInstantiateFlags cudaGraphInstantiateFlagUseNodePriority = 8;

using cudaLaunchMemSyncDomain = std::int32_t;
// Logical domains that keep one group of kernels from waiting on another's memory traffic.
// cudaLaunchMemSyncDomainMap decides which hardware domain each of them becomes.
inline constexpr cudaLaunchMemSyncDomain cudaLaunchMemSyncDomainDefault = 0;
inline constexpr cudaLaunchMemSyncDomain cudaLaunchMemSyncDomainRemote = 1;

using cudaLaunchAttributeID = std::int32_t;
// The tag of a launch attribute, selecting the member of cudaLaunchAttributeValue. Ignore, 0,
// makes an entry inert, so a cleared cudaLaunchAttribute is skipped. The value 11 has no name
// here.
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeIgnore = 0;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeAccessPolicyWindow = 1;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeCooperative = 2;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeSynchronizationPolicy = 3;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeClusterDimension = 4;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeClusterSchedulingPolicyPreference = 5;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeProgrammaticStreamSerialization = 6;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeProgrammaticEvent = 7;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributePriority = 8;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeMemSyncDomainMap = 9;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeMemSyncDomain = 10;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeLaunchCompletionEvent = 12;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributeDeviceUpdatableKernelNode = 13;
inline constexpr cudaLaunchAttributeID cudaLaunchAttributePreferredSharedMemoryCarveout = 14;

using cudaDeviceNumaConfig = std::int32_t;
// Tells whether the device's memory is exposed to the system as a NUMA node.
inline constexpr cudaDeviceNumaConfig cudaDeviceNumaConfigNone = 0;
inline constexpr cudaDeviceNumaConfig cudaDeviceNumaConfigNumaNode = 1;

using cudaAsyncNotificationType = std::int32_t;
// The only kind of notification defined. Callbacks should still test the type before reading the
// union.
inline constexpr cudaAsyncNotificationType cudaAsyncNotificationTypeOverBudget = 1;

using cudaSurfaceBoundaryMode = std::int32_t;
// What a surface access outside the bounds does. Zero makes reads return zero and drops writes,
// Clamp uses the nearest edge, and Trap, 2, makes the kernel fail.
inline constexpr cudaSurfaceBoundaryMode cudaBoundaryModeZero = 0;
inline constexpr cudaSurfaceBoundaryMode cudaBoundaryModeClamp = 1;
inline constexpr cudaSurfaceBoundaryMode cudaBoundaryModeTrap = 2;

using cudaSurfaceFormatMode = std::int32_t;
// Forced writes the raw bits as given, while Auto converts to the format of the surface.
inline constexpr cudaSurfaceFormatMode cudaFormatModeForced = 0;
inline constexpr cudaSurfaceFormatMode cudaFormatModeAuto = 1;

using cudaTextureAddressMode = std::int32_t;
// Wrap and Mirror work only with normalized coordinates. Because Wrap is 0, a cleared
// cudaTextureDesc asks for wrapping while its coordinates are unnormalized, and the runtime then
// clamps instead.
inline constexpr cudaTextureAddressMode cudaAddressModeWrap = 0;
inline constexpr cudaTextureAddressMode cudaAddressModeClamp = 1;
inline constexpr cudaTextureAddressMode cudaAddressModeMirror = 2;
inline constexpr cudaTextureAddressMode cudaAddressModeBorder = 3;

using cudaTextureFilterMode = std::int32_t;
// Linear filtering interpolates and therefore needs texels that are read as floating point values.
inline constexpr cudaTextureFilterMode cudaFilterModePoint = 0;
inline constexpr cudaTextureFilterMode cudaFilterModeLinear = 1;

using cudaTextureReadMode = std::int32_t;
// NormalizedFloat converts 8-bit and 16-bit integer texels to a float range, 0 to 1 for unsigned
// and -1 to 1 for signed. ElementType returns the stored value unchanged.
inline constexpr cudaTextureReadMode cudaReadModeElementType = 0;
inline constexpr cudaTextureReadMode cudaReadModeNormalizedFloat = 1;


// Flags that the runtime takes as plain integers (macros in the C interface).
inline constexpr unsigned int cudaHostAllocDefault = 0x00;
// The host allocation flags are bits: portable and mapped together are 0x01 | 0x02 = 0x03.
inline constexpr unsigned int cudaHostAllocPortable = 0x01;
inline constexpr unsigned int cudaHostAllocMapped = 0x02;
// Write-combined memory is quick for the device to fetch but slow for the CPU to read, so it suits
// buffers the host only writes.
inline constexpr unsigned int cudaHostAllocWriteCombined = 0x04;
inline constexpr unsigned int cudaHostRegisterDefault = 0x00;
inline constexpr unsigned int cudaHostRegisterPortable = 0x01;
inline constexpr unsigned int cudaHostRegisterMapped = 0x02;
// The registration flags share 0x01 and 0x02 with the allocation flags, but 0x04 means I/O memory
// here and write-combined there. The two sets must not be mixed.
inline constexpr unsigned int cudaHostRegisterIoMemory = 0x04;
inline constexpr unsigned int cudaHostRegisterReadOnly = 0x08;
inline constexpr unsigned int cudaPeerAccessDefault = 0x00;
inline constexpr unsigned int cudaStreamDefault = 0x00;
// A stream created with this flag does not synchronize implicitly with the legacy default stream.
// It is passed to stream::create.
inline constexpr unsigned int cudaStreamNonBlocking = 0x01;
inline constexpr unsigned int cudaEventDefault = 0x00;
// The waiting host thread blocks instead of spinning, which saves processor time at the cost of a
// slower wake-up.
inline constexpr unsigned int cudaEventBlockingSync = 0x01;
// An event made with this flag holds no timestamps, so event::elapsed reports an error for it.
inline constexpr unsigned int cudaEventDisableTiming = 0x02;
// Must be combined with cudaEventDisableTiming, giving 0x04 | 0x02 = 0x06; creation fails if it is
// passed alone.
inline constexpr unsigned int cudaEventInterprocess = 0x04;
inline constexpr unsigned int cudaEventRecordDefault = 0x00;
// Used when recording into a capturing graph an event that lives outside it; cudaEventWaitExternal
// is the counterpart for waiting and goes to stream::wait_event.
inline constexpr unsigned int cudaEventRecordExternal = 0x01;
inline constexpr unsigned int cudaEventWaitDefault = 0x00;
inline constexpr unsigned int cudaEventWaitExternal = 0x01;
inline constexpr unsigned int cudaDeviceScheduleAuto = 0x00;
// Spin, yield and blocking are alternatives, so at most one of these three may be given. The
// remaining device flags can be added to it: blocking with cudaDeviceMapHost is 0x04 | 0x08 =
// 0x0c.
inline constexpr unsigned int cudaDeviceScheduleSpin = 0x01;
inline constexpr unsigned int cudaDeviceScheduleYield = 0x02;
inline constexpr unsigned int cudaDeviceScheduleBlockingSync = 0x04;
inline constexpr unsigned int cudaDeviceMapHost = 0x08;
inline constexpr unsigned int cudaDeviceLmemResizeToMax = 0x10;
inline constexpr unsigned int cudaDeviceSyncMemops = 0x80;
inline constexpr unsigned int cudaArrayDefault = 0x00;
// Array flags are bits that describe the shape and use of the array. Layered with cubemap, 0x01 |
// 0x04 = 0x05, asks for a layered cubemap.
inline constexpr unsigned int cudaArrayLayered = 0x01;
inline constexpr unsigned int cudaArraySurfaceLoadStore = 0x02;
inline constexpr unsigned int cudaArrayCubemap = 0x04;
inline constexpr unsigned int cudaArrayTextureGather = 0x08;
inline constexpr unsigned int cudaIpcMemLazyEnablePeerAccess = 0x01;
// Choices for who may access managed memory: every device, none, or only the device it was created
// for.
inline constexpr unsigned int cudaMemAttachGlobal = 0x01;
inline constexpr unsigned int cudaMemAttachHost = 0x02;
inline constexpr unsigned int cudaMemAttachSingle = 0x04;
inline constexpr unsigned int cudaOccupancyDefault = 0x00;
// Passed to max_active_block_per_multiprocessor_with_flags. It affects the estimate only on
// platforms where global caching reduces occupancy.
inline constexpr unsigned int cudaOccupancyDisableCachingOverride = 0x01;
// States that the external object is a dedicated resource. opaque_fd_descriptor always writes
// flags 0, so a dedicated allocation needs a descriptor built another way.
inline constexpr unsigned int cudaExternalMemoryDedicated = 0x1;
inline constexpr unsigned int cudaInitDeviceFlagsAreValid = 0x01;
// The two special device numbers are negative, so they cannot collide with real ordinals, which
// start at 0. Code that indexes by ordinal has to rule them out first.
inline constexpr int cudaCpuDeviceId = -1;
inline constexpr int cudaInvalidDeviceId = -2;

// ---- Opaque handles ------------------------------------------------------------------

struct cudaArray;
// These structures are declared and never defined here, so only pointers to them can be used. Each
// has its own tag, and handles of different kinds therefore do not convert to each other, unlike
// the integer enumerations.
struct cudaMipmappedArray;
struct cudaGraphicsResource;
struct cudaAsyncCallbackEntry;
struct CUexternalMemory_st;
struct CUexternalSemaphore_st;
struct CUuserObject_st;
struct CUkern_st;
struct CUmemPoolHandle_st;
struct CUgraphDeviceUpdatableNode_st;

using cudaArray_t = cudaArray*;
using cudaArray_const_t = const cudaArray*;
using cudaMipmappedArray_t = cudaMipmappedArray*;
using cudaMipmappedArray_const_t = const cudaMipmappedArray*;
using cudaGraphicsResource_t = cudaGraphicsResource*;
using cudaExternalMemory_t = CUexternalMemory_st*;
using cudaExternalSemaphore_t = CUexternalSemaphore_st*;
using cudaUserObject_t = CUuserObject_st*;
using cudaFunction_t = ombrix::CUfunc_st*;
using cudaKernel_t = CUkern_st*;
using cudaMemPool_t = CUmemPoolHandle_st*;
using cudaGraphDeviceNode_t = CUgraphDeviceUpdatableNode_st*;
using cudaAsyncCallbackHandle_t = cudaAsyncCallbackEntry*;

// Values the library hands out as 64-bit handles.
using cudaSurfaceObject_t = unsigned long long;
using cudaTextureObject_t = unsigned long long;
using cudaGraphConditionalHandle = unsigned long long;

// ---- Small value records ------------------------------------------------------------

struct CUuuid_st {
  // Sixteen raw bytes and not text: they may contain zeros and have no terminator, so compare them
  // with memcmp and format them byte by byte.
  char bytes[16];
};
using cudaUUID_t = CUuuid_st;

// Five 4-byte members, 20 bytes in all with 4-byte alignment. A record that puts a size_t after it
// gets four bytes of padding, which matters for the offsets in the descriptors below.
struct cudaChannelFormatDesc {
  int x;
  int y;
  int z;
  int w;
  cudaChannelFormatKind f;
};

// Width is counted in elements when a CUDA array takes part in the operation and in bytes
// otherwise; height and depth are counted in rows and slices.
struct cudaExtent {
  std::size_t width;
  std::size_t height;
  std::size_t depth;
};

struct cudaPos {
  std::size_t x;
  std::size_t y;
  std::size_t z;
};

// Pitch is the distance in bytes between the starts of two rows and includes any padding, so row n
// begins at ptr + n * pitch. With a pitch of 512, row 3 starts 1536 bytes in.
struct cudaPitchedPtr {
  void* ptr;
  std::size_t pitch;
  std::size_t xsize;
  std::size_t ysize;
};

struct cudaMemLocation {
  cudaMemLocationType type;
  int id;
};

// An opaque token meant to be sent to another process byte for byte. Nothing in it may be read or
// altered.
struct cudaIpcEventHandle_st {
  char reserved[64];
};
using cudaIpcEventHandle_t = cudaIpcEventHandle_st;

// Has the same size as the event token but is a separate type, so the compiler refuses one where
// the other is needed.
struct cudaIpcMemHandle_st {
  char reserved[64];
};
using cudaIpcMemHandle_t = cudaIpcMemHandle_st;

// Identifies one allocation within a shared pool. The receiving process needs access to that pool
// before it can import the pointer.
struct cudaMemPoolPtrExportData {
  unsigned char reserved[64];
};

// ---- Callbacks -----------------------------------------------------------------------

struct cudaAsyncNotificationInfo {
  // The tag for the union below and must be tested first; overBudget is the member for
  // cudaAsyncNotificationTypeOverBudget.
  cudaAsyncNotificationType type;
  union {
    struct {
      // How many bytes the process is above its memory budget, which is the amount it should try
      // to free.
      unsigned long long bytesOverBudget;
    } overBudget;
  } info;
};
using cudaAsyncNotificationInfo_t = cudaAsyncNotificationInfo;

using cudaHostFn_t = void (*)(void* userData);
using cudaStreamCallback_t = void (*)(cudaStream_t stream, cudaError_t status, void* userData);
using cudaAsyncCallback = void (*)(cudaAsyncNotificationInfo_t*, void*, cudaAsyncCallbackHandle_t);

// ---- Device and function properties --------------------------------------------------

// What cudaGetDeviceProperties_v2 fills.
struct cudaDeviceProp {
  char name[256];
  // Sits at offset 256, directly after the name. Unlike the ordinal, it identifies the physical
  // device independently of the order in which devices are listed.
  cudaUUID_t uuid;
  // Used to match the device with a graphics adapter on Windows. Like uuid it is raw bytes, even
  // though its element type is char.
  char luid[8];
  // Ends at 256 + 16 + 8 + 4 = 284, so the compiler adds four bytes before the 8-byte
  // totalGlobalMem at 288.
  unsigned int luidDeviceNodeMask;
  std::size_t totalGlobalMem;
  // The default limit for a block; sharedMemPerBlockOptin further down holds the larger one.
  std::size_t sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  std::size_t memPitch;
  int maxThreadsPerBlock;
  // Limits for each dimension on its own. The product is limited too, by maxThreadsPerBlock: if
  // that is 1024, a 64 by 32 block has 2048 threads and is refused even when 64 and 32 both fit.
  int maxThreadsDim[3];
  int maxGridSize[3];
  // In kilohertz, so 1500000 is 1.5 GHz.
  int clockRate;
  std::size_t totalConstMem;
  // Together with minor this gives the compute capability, and the pair should be compared major
  // first.
  int major;
  int minor;
  std::size_t textureAlignment;
  std::size_t texturePitchAlignment;
  // An older yes-or-no figure; asyncEngineCount carries the more precise answer.
  int deviceOverlap;
  int multiProcessorCount;
  int kernelExecTimeoutEnabled;
  int integrated;
  int canMapHostMemory;
  // Holds a cudaComputeMode value.
  int computeMode;
  int maxTexture1D;
  int maxTexture1DMipmap;
  int maxTexture1DLinear;
  int maxTexture2D[2];
  int maxTexture2DMipmap[2];
  // Width, height and pitch, in that order. The third entry is a byte distance and not a depth,
  // unlike in maxTexture3D.
  int maxTexture2DLinear[3];
  int maxTexture2DGather[2];
  int maxTexture3D[3];
  int maxTexture3DAlt[3];
  int maxTextureCubemap;
  int maxTexture1DLayered[2];
  // In the layered limits the last entry is the number of layers: width, height, layers here, and
  // width, layers in the two-entry arrays.
  int maxTexture2DLayered[3];
  int maxTextureCubemapLayered[2];
  int maxSurface1D;
  int maxSurface2D[2];
  int maxSurface3D[3];
  int maxSurface1DLayered[2];
  int maxSurface2DLayered[3];
  int maxSurfaceCubemap;
  int maxSurfaceCubemapLayered[2];
  std::size_t surfaceAlignment;
  int concurrentKernels;
  // Nonzero when error correction is on. Like the other yes-or-no members it is an int, as a bool
  // would change the layout.
  int ECCEnabled;
  // Bus, device and domain numbers are all needed to locate the device on a machine with several
  // PCI domains.
  int pciBusID;
  int pciDeviceID;
  int pciDomainID;
  int tccDriver;
  int asyncEngineCount;
  int unifiedAddressing;
  int memoryClockRate;
  // In bits, whereas l2CacheSize after it is in bytes.
  int memoryBusWidth;
  int l2CacheSize;
  int persistingL2CacheMaxSize;
  int maxThreadsPerMultiProcessor;
  int streamPrioritiesSupported;
  int globalL1CacheSupported;
  int localL1CacheSupported;
  std::size_t sharedMemPerMultiprocessor;
  int regsPerMultiprocessor;
  int managedMemory;
  int isMultiGpuBoard;
  int multiGpuBoardGroupID;
  int hostNativeAtomicSupported;
  // Single precision speed divided by double precision speed, so a larger number means slower
  // doubles.
  int singleToDoublePrecisionPerfRatio;
  int pageableMemoryAccess;
  int concurrentManagedAccess;
  int computePreemptionSupported;
  int canUseHostPointerForRegisteredMem;
  int cooperativeLaunch;
  int cooperativeMultiDeviceLaunch;
  // Reachable only by kernels that raise cudaFuncAttributeMaxDynamicSharedMemorySize first;
  // otherwise sharedMemPerBlock stays the limit.
  std::size_t sharedMemPerBlockOptin;
  int pageableMemoryAccessUsesHostPageTables;
  int directManagedMemAccessFromHost;
  int maxBlocksPerMultiProcessor;
  int accessPolicyMaxWindowSize;
  // Shared memory the system keeps for itself in each block, which a kernel cannot use.
  std::size_t reservedSharedMemPerBlock;
  int hostRegisterSupported;
  int sparseCudaArraySupported;
  int hostRegisterReadOnlySupported;
  int timelineSemaphoreInteropSupported;
  int memoryPoolsSupported;
  int gpuDirectRDMASupported;
  // A mask of cudaFlushGPUDirectRDMAWritesOptions bits. The ordering member after it is a single
  // value and not a mask.
  unsigned int gpuDirectRDMAFlushWritesOptions;
  int gpuDirectRDMAWritesOrdering;
  unsigned int memoryPoolSupportedHandleTypes;
  int deferredMappingCudaArraySupported;
  int ipcEventSupported;
  int clusterLaunch;
  int unifiedFunctionPointers;
  // Three reserved runs end the record, at offsets 780, 788 and 792. Using a slot for a new member
  // leaves the total size unchanged, but moving or resizing a run would shift what the library
  // writes.
  int reserved2[2];
  int reserved1[1];
  int reserved[60];
};
// The last run starts at 792 and has 60 ints, so the record ends at 792 + 240 = 1032, already a
// multiple of its 8-byte alignment.
static_assert(sizeof(cudaDeviceProp) == 1032 && alignof(cudaDeviceProp) == 8);
// These two offsets check the start and the end of the member list, so a member added, dropped or
// resized between them shows up at compile time even if the total still fits.
static_assert(offsetof(cudaDeviceProp, totalGlobalMem) == 288);
static_assert(offsetof(cudaDeviceProp, reserved) == 792);

// What cudaFuncGetAttributes fills.
struct cudaFuncAttributes {
  // Statically declared shared memory only; what a launch requests dynamically comes on top of it.
  std::size_t sharedSizeBytes;
  std::size_t constSizeBytes;
  std::size_t localSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  // Coded as major times ten plus minor, so 64 reads as 6.4. binaryVersion uses the same scheme
  // for the architecture compiled for.
  int ptxVersion;
  int binaryVersion;
  int cacheModeCA;
  // The dynamic shared memory a launch may request, which is the value that
  // cudaFuncAttributeMaxDynamicSharedMemorySize sets.
  int maxDynamicSharedSizeBytes;
  int preferredShmemCarveout;
  int clusterDimMustBeSet;
  int requiredClusterWidth;
  int requiredClusterHeight;
  int requiredClusterDepth;
  int clusterSchedulingPolicyPreference;
  int nonPortableClusterSizeAllowed;
  int reserved[16];
};
// Three sizes take 24 bytes, thirteen ints 52 and the reserved run 64, which makes 140; alignment
// to 8 adds the last four.
static_assert(sizeof(cudaFuncAttributes) == 144);

// The answer to a pointer query. A null devicePointer or hostPointer means the memory cannot be
// reached from that side through a pointer, so both have to be tested before use.
struct cudaPointerAttributes {
  cudaMemoryType type;
  int device;
  void* devicePointer;
  void* hostPointer;
};
static_assert(sizeof(cudaPointerAttributes) == 24);

// ---- Memory records ------------------------------------------------------------------

struct cudaMemcpy3DParms {
  // Each side of the copy is given either as an array or as a pitched pointer, and exactly one of
  // the two must be set. The record therefore has to be cleared before it is filled, or a leftover
  // pointer would make a side ambiguous.
  cudaArray_t srcArray;
  cudaPos srcPos;
  cudaPitchedPtr srcPtr;
  cudaArray_t dstArray;
  cudaPos dstPos;
  cudaPitchedPtr dstPtr;
  // If either side is an array, the width is counted in that array's elements; between two pitched
  // pointers it is counted in bytes.
  cudaExtent extent;
  cudaMemcpyKind kind;
};
// Each side takes 8 + 24 + 32 = 64 bytes. Two sides, the extent and the kind make 156, rounded up
// to 160.
static_assert(sizeof(cudaMemcpy3DParms) == 160);

struct cudaMemcpy3DPeerParms {
  cudaArray_t srcArray;
  cudaPos srcPos;
  cudaPitchedPtr srcPtr;
  // Each side names its device, and there is no kind member because a peer copy always runs
  // between devices. The int leaves four bytes of padding before the next pointer, on both sides.
  int srcDevice;
  cudaArray_t dstArray;
  cudaPos dstPos;
  cudaPitchedPtr dstPtr;
  int dstDevice;
  cudaExtent extent;
};
static_assert(sizeof(cudaMemcpy3DPeerParms) == 168);

// The element size may be 1, 2 or 4 bytes and width counts elements, so 100 elements of 4 bytes
// fill 400 bytes per row. The pitch is ignored when height is 1.
struct cudaMemsetParams {
  void* dst;
  std::size_t pitch;
  unsigned int value;
  unsigned int elementSize;
  std::size_t width;
  std::size_t height;
};
static_assert(sizeof(cudaMemsetParams) == 40);

// Grants one location a kind of access. It has only 4-byte members, so it is 12 bytes long and
// arrays of it have no gaps.
struct cudaMemAccessDesc {
  cudaMemLocation location;
  cudaMemAccessFlags flags;
};
static_assert(sizeof(cudaMemAccessDesc) == 12);

// Clear the whole record before filling it: the reserved bytes must be zero. After maxSize ends at
// 32, usage and the 54 reserved bytes take 56, which gives 88 without tail padding.
struct cudaMemPoolProps {
  cudaMemAllocationType allocType;
  cudaMemAllocationHandleType handleTypes;
  cudaMemLocation location;
  void* win32SecurityAttributes;
  // An upper bound on the pool in bytes; zero leaves the limit to the system.
  std::size_t maxSize;
  unsigned short usage;
  unsigned char reserved[54];
};
static_assert(sizeof(cudaMemPoolProps) == 88);

struct cudaMemAllocNodeParams {
  cudaMemPoolProps poolProps;
  const cudaMemAccessDesc* accessDescs;
  std::size_t accessDescCount;
  std::size_t bytesize;
  // An output: the runtime stores the address here when the node is added, and later nodes of the
  // graph can use it at once.
  void* dptr;
};
static_assert(sizeof(cudaMemAllocNodeParams) == 120);

// The size and alignment that memory must satisfy before it can back an array whose mapping is
// deferred.
struct cudaArrayMemoryRequirements {
  std::size_t size;
  std::size_t alignment;
  unsigned int reserved[4];
};
static_assert(sizeof(cudaArrayMemoryRequirements) == 32);

// The tile extent is counted in elements. Mip levels from miptailFirstLevel on share one tail
// region of miptailSize bytes and cannot be mapped tile by tile. Members end at 44, and alignment
// brings the record to 48.
struct cudaArraySparseProperties {
  struct {
    unsigned int width;
    unsigned int height;
    unsigned int depth;
  } tileExtent;
  unsigned int miptailFirstLevel;
  unsigned long long miptailSize;
  unsigned int flags;
  unsigned int reserved[4];
};
static_assert(sizeof(cudaArraySparseProperties) == 48);

// ---- External memory and semaphores --------------------------------------------------

// The import descriptor: handle type, then the handle (a descriptor, a Windows handle pair
// or an NvSciBuf object), the size in bytes and flags.
struct cudaExternalMemoryHandleDesc {
  // The tag for the union that follows. Four bytes of padding come after it, since the union holds
  // pointers and starts at offset 8.
  cudaExternalMemoryHandleType type;
  // The win32 pair is the largest member at 16 bytes. A file descriptor fills only the first four,
  // which is why opaque_fd_descriptor clears the record before storing it.
  union {
    int fd;
    struct {
      void* handle;
      const void* name;
    } win32;
    const void* nvSciBufObject;
  } handle;
  unsigned long long size;
  unsigned int flags;
};
// The handle ends at 24, size at 32 and flags at 36, then four bytes of padding. The offsets are
// asserted as well, because two misplaced members could still add up to 40.
static_assert(sizeof(cudaExternalMemoryHandleDesc) == 40);
static_assert(offsetof(cudaExternalMemoryHandleDesc, handle) == 8);
static_assert(offsetof(cudaExternalMemoryHandleDesc, size) == 24);
static_assert(offsetof(cudaExternalMemoryHandleDesc, flags) == 32);

// Offset and size describe a window in bytes within an imported object. The members take 20 bytes
// and alignment adds four.
struct cudaExternalMemoryBufferDesc {
  unsigned long long offset;
  unsigned long long size;
  unsigned int flags;
};
static_assert(sizeof(cudaExternalMemoryBufferDesc) == 24);
static_assert(offsetof(cudaExternalMemoryBufferDesc, flags) == 16);

// The channel description ends at 8 + 20 = 28, so the extent starts at 32. It ends at 56, and the
// two ints fill the rest up to 64.
struct cudaExternalMemoryMipmappedArrayDesc {
  unsigned long long offset;
  cudaChannelFormatDesc formatDesc;
  cudaExtent extent;
  unsigned int flags;
  unsigned int numLevels;
};
static_assert(sizeof(cudaExternalMemoryMipmappedArrayDesc) == 64);

// Has the same tag and union as the memory descriptor but no size member, so flags moves up to
// offset 24 and the total is 32.
struct cudaExternalSemaphoreHandleDesc {
  cudaExternalSemaphoreHandleType type;
  union {
    int fd;
    struct {
      void* handle;
      const void* name;
    } win32;
    const void* nvSciSyncObj;
  } handle;
  unsigned int flags;
};
static_assert(sizeof(cudaExternalSemaphoreHandleDesc) == 32);

struct cudaExternalSemaphoreSignalParams {
  // The three groups lie side by side and are not a union; the type of the semaphore decides which
  // of them is read, and the others should stay zero.
  struct {
    struct {
      unsigned long long value;
    } fence;
    union {
      void* fence;
      unsigned long long reserved;
    } nvSciSync;
    struct {
      unsigned long long key;
    } keyedMutex;
    // Pads params to a fixed 72 bytes: three groups of 8 and 48 reserved. The wait version reaches
    // the same 72 with a larger mutex group and fewer reserved words.
    unsigned int reserved[12];
  } params;
  unsigned int flags;
  unsigned int reserved[16];
};
static_assert(sizeof(cudaExternalSemaphoreSignalParams) == 144);

struct cudaExternalSemaphoreWaitParams {
  struct {
    struct {
      unsigned long long value;
    } fence;
    union {
      void* fence;
      unsigned long long reserved;
    } nvSciSync;
    struct {
      unsigned long long key;
      // In milliseconds. With the four bytes of padding after it, the mutex group takes 16 bytes,
      // so reserved here has 10 words where the signal record has 12.
      unsigned int timeoutMs;
    } keyedMutex;
    unsigned int reserved[10];
  } params;
  unsigned int flags;
  unsigned int reserved[16];
};
static_assert(sizeof(cudaExternalSemaphoreWaitParams) == 144);

// Two parallel arrays: entry i of paramsArray belongs to semaphore i of extSemArray, and both need
// numExtSems entries. The record only points to them.
struct cudaExternalSemaphoreSignalNodeParams {
  cudaExternalSemaphore_t* extSemArray;
  const cudaExternalSemaphoreSignalParams* paramsArray;
  unsigned int numExtSems;
};
// Differs from the signal version only in the parameter type, which keeps wait values from being
// passed to a signal node.
struct cudaExternalSemaphoreWaitNodeParams {
  cudaExternalSemaphore_t* extSemArray;
  const cudaExternalSemaphoreWaitParams* paramsArray;
  unsigned int numExtSems;
};
using cudaExternalSemaphoreSignalNodeParamsV2 = cudaExternalSemaphoreSignalNodeParams;
using cudaExternalSemaphoreWaitNodeParamsV2 = cudaExternalSemaphoreWaitNodeParams;
static_assert(sizeof(cudaExternalSemaphoreSignalNodeParams) == 24);

// ---- Textures and surfaces -----------------------------------------------------------

struct cudaResourceDesc {
  // Must be set together with the matching union member. Since Array is 0, a cleared record claims
  // to describe an array with a null handle.
  cudaResourceType resType;
  union {
    struct {
      cudaArray_t array;
    } array;
    struct {
      cudaMipmappedArray_t mipmap;
    } mipmap;
    struct {
      void* devPtr;
      cudaChannelFormatDesc desc;
      // The whole buffer in bytes, not in texels: 256 texels of 4 bytes need 1024.
      std::size_t sizeInBytes;
    } linear;
    struct {
      void* devPtr;
      cudaChannelFormatDesc desc;
      std::size_t width;
      std::size_t height;
      // The row distance in bytes, while width is in elements. It must respect the device's
      // texturePitchAlignment.
      std::size_t pitchInBytes;
    } pitch2D;
  } res;
};
// The pitch2D member is the largest at 56 bytes: a pointer, the 20-byte description, four of
// padding and three sizes. The tag and its padding add 8.
static_assert(sizeof(cudaResourceDesc) == 64);

struct cudaResourceViewDesc {
  cudaResourceViewFormat format;
  std::size_t width;
  std::size_t height;
  std::size_t depth;
  // Both ends of the mipmap range are inclusive, and the layer range works the same way: first 2
  // and last 4 cover three levels.
  unsigned int firstMipmapLevel;
  unsigned int lastMipmapLevel;
  unsigned int firstLayer;
  unsigned int lastLayer;
};
static_assert(sizeof(cudaResourceViewDesc) == 48);

struct cudaTextureDesc {
  // One mode for each of the three dimensions. Clearing the record selects Wrap, point filtering,
  // element reads and unnormalized coordinates.
  cudaTextureAddressMode addressMode[3];
  cudaTextureFilterMode filterMode;
  cudaTextureReadMode readMode;
  int sRGB;
  float borderColor[4];
  // Nonzero makes coordinates run from 0 to 1 instead of 0 to the size. Wrap and Mirror depend on
  // it.
  int normalizedCoords;
  unsigned int maxAnisotropy;
  cudaTextureFilterMode mipmapFilterMode;
  float mipmapLevelBias;
  float minMipmapLevelClamp;
  float maxMipmapLevelClamp;
  // Worded negatively, so the zero from a cleared record leaves the optimization on.
  int disableTrilinearOptimization;
  int seamlessCubemap;
};
static_assert(sizeof(cudaTextureDesc) == 72);

// ---- Launches ------------------------------------------------------------------------

struct cudaAccessPolicyWindow {
  // Start of the window that the hit and miss properties describe; accesses outside it are not
  // covered by them.
  void* base_ptr;
  std::size_t num_bytes;
  // The fraction of accesses in the window that get hitProp, so 0.6 gives it to about 60 percent
  // and missProp to the rest.
  float hitRatio;
  cudaAccessProperty hitProp;
  cudaAccessProperty missProp;
};
static_assert(sizeof(cudaAccessPolicyWindow) == 32);

struct cudaLaunchMemSyncDomainMap_st {
  // The trailing underscore is needed because default is a keyword. Both members are hardware
  // domain numbers, and equal numbers remove the separation between the two domains.
  unsigned char default_;
  unsigned char remote;
};
using cudaLaunchMemSyncDomainMap = cudaLaunchMemSyncDomainMap_st;

// The value of one launch attribute; which member is meant follows from the attribute id.
union cudaLaunchAttributeValue {
  // Fixes the union at 64 bytes. The largest real member, the access policy window, takes 32, so
  // members can be added up to that size without changing the layout.
  char pad[64];
  cudaAccessPolicyWindow accessPolicyWindow;
  int cooperative;
  cudaSynchronizationPolicy syncPolicy;
  struct {
    unsigned int x;
    unsigned int y;
    unsigned int z;
  } clusterDim;
  cudaClusterSchedulingPolicy clusterSchedulingPolicyPreference;
  int programmaticStreamSerializationAllowed;
  // The event and its two ints take 16 bytes. A nonzero triggerAtBlockStart fires the event when
  // blocks begin instead of when they finish.
  struct {
    cudaEvent_t event;
    int flags;
    int triggerAtBlockStart;
  } programmaticEvent;
  int priority;
  cudaLaunchMemSyncDomainMap memSyncDomainMap;
  cudaLaunchMemSyncDomain memSyncDomain;
  struct {
    cudaEvent_t event;
    int flags;
  } launchCompletionEvent;
  struct {
    int deviceUpdatable;
    // An output, written by the runtime when the node is created. The handle is what device code
    // later uses to update the kernel node.
    cudaGraphDeviceNode_t devNode;
  } deviceUpdatableKernelNode;
  // A percentage with the same meaning as cudaSharedCarveout. The default, -1, has to be
  // converted, because this member is unsigned.
  unsigned int sharedMemCarveout;
};
static_assert(sizeof(cudaLaunchAttributeValue) == 64);
using cudaStreamAttrValue = cudaLaunchAttributeValue;
using cudaKernelNodeAttrValue = cudaLaunchAttributeValue;
using cudaStreamAttrID = cudaLaunchAttributeID;
using cudaKernelNodeAttrID = cudaLaunchAttributeID;

struct cudaLaunchAttribute_st {
  cudaLaunchAttributeID id;
  // Spelled out as 8 - 4 = 4 bytes, the gap that alignment of the union would need anyway, so that
  // the value starts at offset 8.
  char pad[8 - sizeof(cudaLaunchAttributeID)];
  cudaLaunchAttributeValue val;
};
using cudaLaunchAttribute = cudaLaunchAttribute_st;
static_assert(sizeof(cudaLaunchAttribute) == 72 && offsetof(cudaLaunchAttribute, val) == 8);

struct cudaLaunchConfig_st {
  dim3 gridDim;
  dim3 blockDim;
  std::size_t dynamicSmemBytes;
  cudaStream_t stream;
  // Points to numAttrs entries and may be null when that count is zero. The configuration does not
  // own the array, which must stay alive for the launch call.
  cudaLaunchAttribute* attrs;
  unsigned int numAttrs;
};
using cudaLaunchConfig_t = cudaLaunchConfig_st;
// Leaves 24 bytes for the two dim3 values; the three 8-byte members and the count bring it to 52,
// and alignment to 56.
static_assert(sizeof(cudaLaunchConfig_t) == 56);

// One device's share of a multi-device cooperative launch.
struct cudaLaunchParams {
  void* func;
  dim3 gridDim;
  dim3 blockDim;
  // An array of pointers, one to each kernel argument in declaration order, not the argument
  // values themselves.
  void** args;
  std::size_t sharedMem;
  cudaStream_t stream;
};
static_assert(sizeof(cudaLaunchParams) == 56);

// ---- Graphs --------------------------------------------------------------------------

struct cudaKernelNodeParams {
  void* func;
  dim3 gridDim;
  dim3 blockDim;
  unsigned int sharedMemBytes;
  // The arguments are given either here, as one pointer each, or packed through extra. Use only
  // one of the two and leave the other null.
  void** kernelParams;
  void** extra;
};
static_assert(sizeof(cudaKernelNodeParams) == 56);
using cudaKernelNodeParamsV2 = cudaKernelNodeParams;

// Holds a bare pointer to userData, so that object must outlive each launch of the graph that may
// run the callback.
struct cudaHostNodeParams {
  cudaHostFn_t fn;
  void* userData;
};
using cudaHostNodeParamsV2 = cudaHostNodeParams;
using cudaMemsetParamsV2 = cudaMemsetParams;
using cudaMemAllocNodeParamsV2 = cudaMemAllocNodeParams;

// Adds a 16-byte header to the copy description, 176 bytes in all, which makes it the largest
// named member of the cudaGraphNodeParams union.
struct cudaMemcpyNodeParams {
  int flags;
  int reserved[3];
  cudaMemcpy3DParms copyParams;
};
// For an ordinary child graph node the graph is cloned into the parent, so later changes to the
// original do not reach the node.
struct cudaChildGraphNodeParams {
  cudaGraph_t graph;
};
// Has the same layout as the wait version below, yet it is a separate type because the node type
// decides which of the two union members is meant.
struct cudaEventRecordNodeParams {
  cudaEvent_t event;
};
struct cudaEventWaitNodeParams {
  cudaEvent_t event;
};
// The address must come from an allocation node, and the free must be ordered after each node that
// uses the memory.
struct cudaMemFreeNodeParams {
  void* dptr;
};
struct cudaConditionalNodeParams {
  cudaGraphConditionalHandle handle;
  cudaGraphConditionalNodeType type;
  // The number of body graphs, which is also the number of entries in phGraph_out.
  unsigned int size;
  // An output: the runtime points it at an array that it owns, holding the body graphs to be
  // filled with nodes. The caller must not free that array.
  cudaGraph_t* phGraph_out;
};

// A node description for cudaGraphAddNode and friends: the type selects the member.
struct cudaGraphNodeParams {
  cudaGraphNodeType type;
  // Reserved members must be zero, so clear the whole record before setting the type and one union
  // member.
  int reserved0[3];
  union {
    // Sets the size of the union: 29 * 8 = 232 bytes, more than the 176 of the largest named
    // member, so room is left for new node kinds.
    long long reserved1[29];
    cudaKernelNodeParamsV2 kernel;
    cudaMemcpyNodeParams memcpy;
    cudaMemsetParamsV2 memset;
    cudaHostNodeParamsV2 host;
    cudaChildGraphNodeParams graph;
    cudaEventWaitNodeParams eventWait;
    cudaEventRecordNodeParams eventRecord;
    cudaExternalSemaphoreSignalNodeParamsV2 extSemSignal;
    cudaExternalSemaphoreWaitNodeParamsV2 extSemWait;
    cudaMemAllocNodeParamsV2 alloc;
    cudaMemFreeNodeParams free;
    cudaConditionalNodeParams conditional;
  };
  long long reserved2;
};
// The type and its reserved ints take 16 bytes, the union 232 and the last reserved word 8.
static_assert(sizeof(cudaGraphNodeParams) == 256);

// All zeros describe a plain edge with the default dependency type. The ports choose a point
// within a node at which the edge leaves or arrives, and reserved has to stay zero.
struct cudaGraphEdgeData_st {
  unsigned char from_port;
  unsigned char to_port;
  unsigned char type;
  unsigned char reserved[5];
};
using cudaGraphEdgeData = cudaGraphEdgeData_st;
static_assert(sizeof(cudaGraphEdgeData) == 8);

// Mixes inputs and outputs. The flags and upload stream are read by the call, while errNode_out
// and result_out are written by it and are useful mainly after a failure.
struct cudaGraphInstantiateParams_st {
  unsigned long long flags;
  cudaStream_t uploadStream;
  cudaGraphNode_t errNode_out;
  cudaGraphInstantiateResult result_out;
};
using cudaGraphInstantiateParams = cudaGraphInstantiateParams_st;
static_assert(sizeof(cudaGraphInstantiateParams) == 32);

// Filled by the update call. When a particular node is at fault, errorNode names it; for a failing
// edge, errorFromNode is the node it starts from. Either can be null, so test them before use.
struct cudaGraphExecUpdateResultInfo_st {
  cudaGraphExecUpdateResult result;
  cudaGraphNode_t errorNode;
  cudaGraphNode_t errorFromNode;
};
using cudaGraphExecUpdateResultInfo = cudaGraphExecUpdateResultInfo_st;
// The 4-byte result is followed by four bytes of padding and two 8-byte handles, which makes 24.
static_assert(sizeof(cudaGraphExecUpdateResultInfo) == 24);

}  // namespace ombrix::runtime::sys
