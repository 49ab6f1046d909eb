// The cuBLASLt stand-in: handles, matrix layouts, matmul descriptors and preferences with their
// attributes, the algorithm heuristic and fp32 matmuls with the bias, ReLU and GELU epilogues.
//
// Descriptors live in the caller-visible opaque records (so the *_Init_internal forms work on
// caller storage); a magic word marks an initialised record. Matmuls check every matrix against
// the simulated device's allocations, then run in order on the given stream.
//
// The heuristic answers with one algorithm. SIMDEV_LT_HEURISTIC (read at each query) changes
// that for tests: "none" gives no algorithm (CUBLAS_STATUS_NOT_SUPPORTED, count 0), "failed"
// gives one result whose state is CUBLAS_STATUS_NOT_SUPPORTED.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <type_traits>

#include "driver_api.hpp"
#include "gemm_kernel.hpp"
#include "impl.hpp"
#include "status_text.hpp"

namespace sim::lt {

namespace {

using namespace ombrix::cublas::sys;  // status codes, compute types, operations

// The three marks differ so that a record of one kind passed as another, such as a layout given as
// a descriptor, is refused and not misread. They occupy the first field of their records.
constexpr uint32_t kLayoutMagic = 0x4c61794fu, kDescMagic = 0x44657363u,
                   kPrefMagic = 0x50726566u;
// Written into the first word of the algorithm by the heuristic and expected there by
// cublasLtMatmul, so an algorithm that did not come from a query is refused.
constexpr uint64_t kAlgoMagic = 0x53696d4c74416c67ull;
// The one element type accepted by check_problem, for the matrices, the scale and the bias alike.
constexpr cudaDataType kR32F = 0;

// The contents of a layout record. Values are stored as the caller gave them and judged in
// check_problem, because attributes may be set in any order and pass through inconsistent states.
struct Layout {
  uint32_t magic;
  uint32_t type;
  // 0 is column-major; check_problem refuses other values as not supported.
  int32_t order;
  int32_t batch;
  uint64_t rows, cols;
  // Distance between the starts of neighbouring columns, in elements.
  int64_t ld;
  // Distance between neighbouring matrices of the batch, in elements. It stays 0 until set, so a
  // batch then uses the same matrix throughout.
  int64_t stride;
  int64_t plane_offset;
};
// The init function copies the whole struct into storage of the opaque size, so a field added
// beyond that size would overwrite memory past the caller's record.
static_assert(sizeof(Layout) <= sizeof(cublasLtMatrixLayoutOpaque_t));

// The contents of a matmul descriptor. The enum values are held as fixed-width integers so that
// each field has the size its attribute is set and read with.
struct Desc {
  uint32_t magic;
  int32_t compute;
  int32_t scale;
  int32_t pointer_mode;
  int32_t transa, transb, transc;
  int32_t fill;
  uint32_t epilogue;
  int32_t bias_type;  // -1: the type of D
  // An address the caller owns; the descriptor keeps the pointer and not the values, so the vector
  // must stay allocated until the matmul has run on its stream.
  const void* bias;
  // In elements. The default 0 applies one bias vector to the whole batch.
  int64_t bias_stride;
};
// Same limit as for layouts: the init function copies sizeof(Desc) bytes into the opaque record.
static_assert(sizeof(Desc) <= sizeof(cublasLtMatmulDescOpaque_t));

// The contents of a preference record. The heuristic requires a valid record but its answer does
// not depend on these values.
struct Pref {
  uint32_t magic;
  uint32_t search_mode;
  uint64_t max_workspace;
  // Minimum alignments in bytes for A, B, C and D, in that order.
  uint32_t align[4];
  float max_waves;
  uint64_t impl_mask;
  // Wider than its attribute, which is read and written as uint32_t; the upper half therefore
  // stays zero and the narrowing in the getter loses nothing.
  uint64_t reduction_mask;
};
static_assert(sizeof(Pref) <= sizeof(cublasLtMatmulPreferenceOpaque_t));

struct Handle {
  // The context current when the handle was created. cublasLtMatmul passes it to ensure_context
  // before queueing the product.
  simdrv::CUcontext ctx = nullptr;
};

// The handles cublasLtCreate gave out and cublasLtDestroy has not taken back. A handle is
// looked up here before anything in it is read: a foreign or destroyed one may point at
// memory that is not a handle, or at none.
std::mutex g_handles_mu;
// The set is built on first use, so it does not depend on the order in which static objects are
// initialised. Callers hold g_handles_mu for as long as they use the reference.
std::set<Handle*>& live_handles() {
  static std::set<Handle*> live;
  return live;
}

// Turns an opaque pointer into its record, or null if it is null or lacks the mark. The API
// functions use this in place of a bare cast, so one null test covers both cases. The pointer must
// still refer to readable memory, as the mark is read from it.
Layout* L(cublasLtMatrixLayout_t p) {
  auto* l = reinterpret_cast<Layout*>(p);
  return l && l->magic == kLayoutMagic ? l : nullptr;
}
// The same conversion for descriptors. The result points into the caller's record, so writes
// through it change the descriptor itself.
Desc* D(cublasLtMatmulDesc_t p) {
  auto* d = reinterpret_cast<Desc*>(p);
  return d && d->magic == kDescMagic ? d : nullptr;
}
// The same conversion for preferences.
Pref* P(cublasLtMatmulPreference_t p) {
  auto* r = reinterpret_cast<Pref*>(p);
  return r && r->magic == kPrefMagic ? r : nullptr;
}
// Compares the address with the live set and never dereferences it, unlike the three functions
// above. The lock covers the lookup alone, so the caller must not destroy a handle while another
// call is using it.
Handle* H(cublasLtHandle_t p) {
  auto* h = reinterpret_cast<Handle*>(p);
  std::lock_guard<std::mutex> lock(g_handles_mu);
  return live_handles().count(h) == 1 ? h : nullptr;
}

// Attribute access with the library's size rules: a set needs exactly the attribute's size; a
// get with size 0 and sizeWritten reports the size needed; a too small buffer is refused.
template <class T, class U>
cublasStatus_t set_attr(U* field, const void* buf, size_t size) {
  // For an int32_t attribute a size of 8 is refused just like a size of 2, and the field keeps its
  // old value.
  if (!buf || size != sizeof(T)) return CUBLAS_STATUS_INVALID_VALUE;
  T v;
  // Copied through a local since the caller's buffer need not be aligned for T. T is the type the
  // API uses for the attribute and U the type of the field, which may differ.
  std::memcpy(&v, buf, sizeof v);
  *field = static_cast<U>(v);
  return CUBLAS_STATUS_SUCCESS;
}
// With an int64_t attribute: size 0 and a written pointer gives 8 and success; size 4 gives 8 and
// CUBLAS_STATUS_INVALID_VALUE; size 16 copies 8 bytes and reports 8. Size 0 without a written
// pointer falls through to the refusal below.
template <class T, class U>
cublasStatus_t get_attr(const U& field, void* buf, size_t size, size_t* written) {
  if (size == 0 && written) {
    *written = sizeof(T);
    return CUBLAS_STATUS_SUCCESS;
  }
  if (!buf || size < sizeof(T)) {
    // The needed size is reported on refusal too, so the caller can retry with a larger buffer.
    if (written) *written = sizeof(T);
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  T v = static_cast<T>(field);
  std::memcpy(buf, &v, sizeof v);
  if (written) *written = sizeof(T);
  return CUBLAS_STATUS_SUCCESS;
}

// The fast variants permit lower precision inside the product but do not demand it, so they are
// accepted and computed in fp32 like the others.
bool compute_32f(int32_t c) {
  return c == CUBLAS_COMPUTE_32F || c == CUBLAS_COMPUTE_32F_PEDANTIC ||
         c == CUBLAS_COMPUTE_32F_FAST_16F || c == CUBLAS_COMPUTE_32F_FAST_16BF ||
         c == CUBLAS_COMPUTE_32F_FAST_TF32;
}
// The conjugate transpose counts as a plain one because the elements are real.
bool transposes(int32_t op) { return op == CUBLAS_OP_T || op == CUBLAS_OP_C; }
// Compares whole values and not single bits, so a combination such as ReLU with GELU, or a bit of
// some other epilogue, is refused. Past this check cublasLtMatmul can test the bias, ReLU and GELU
// bits separately.
bool known_epilogue(uint32_t e) {
  return e == CUBLASLT_EPILOGUE_DEFAULT || e == CUBLASLT_EPILOGUE_RELU ||
         e == CUBLASLT_EPILOGUE_BIAS || e == CUBLASLT_EPILOGUE_RELU_BIAS ||
         e == CUBLASLT_EPILOGUE_GELU || e == CUBLASLT_EPILOGUE_GELU_BIAS;
}

// Checks that the descriptor and layouts describe a product this library can run:
// CUBLAS_STATUS_INVALID_VALUE for inconsistent shapes, CUBLAS_STATUS_NOT_SUPPORTED for
// combinations outside fp32, column-major and the listed epilogues.
cublasStatus_t check_problem(const Desc* d, const Layout* a, const Layout* b, const Layout* c,
                             const Layout* dl) {
  // Callers pass the results of D() and L() straight in, so this line also turns away null and
  // unmarked records.
  if (!d || !a || !b || !c || !dl) return CUBLAS_STATUS_INVALID_VALUE;
  const bool ta = transposes(d->transa), tb = transposes(d->transb);
  // D fixes m and n, and A fixes k. Example: a transposed A stored as 4 x 3 gives m = 3 and k = 4,
  // so an untransposed B must be 4 x 5 for a 3 x 5 D, and C must be 3 x 5 as well.
  const uint64_t m = dl->rows, n = dl->cols;
  const uint64_t k = ta ? a->rows : a->cols;
  if ((ta ? a->cols : a->rows) != m || (tb ? b->cols : b->rows) != k ||
      (tb ? b->rows : b->cols) != n || c->rows != m || c->cols != n)
    return CUBLAS_STATUS_INVALID_VALUE;
  for (const Layout* l : {a, b, c, dl}) {
    // The leading dimension must be at least 1 even for a matrix without rows, as is usual in
    // BLAS.
    if (l->ld < static_cast<int64_t>(l->rows > 1 ? l->rows : 1)) return CUBLAS_STATUS_INVALID_VALUE;
    if (l->batch < 1) return CUBLAS_STATUS_INVALID_VALUE;
  }
  // The batch counts must be equal; a single matrix is not spread over a larger batch by giving it
  // a count of 1.
  if (a->batch != dl->batch || b->batch != dl->batch || c->batch != dl->batch)
    return CUBLAS_STATUS_INVALID_VALUE;
  // The shape checks above come first, so a problem that is both inconsistent and unsupported
  // reports CUBLAS_STATUS_INVALID_VALUE.
  if (d->transc != CUBLAS_OP_N) return CUBLAS_STATUS_NOT_SUPPORTED;
  for (const Layout* l : {a, b, c, dl})
    if (l->type != static_cast<uint32_t>(kR32F) || l->order != 0)
      return CUBLAS_STATUS_NOT_SUPPORTED;
  if (!compute_32f(d->compute) || d->scale != kR32F) return CUBLAS_STATUS_NOT_SUPPORTED;
  // Refuses other pointer modes, as cublasLtMatmul reads alpha and beta both from the host or both
  // from the device.
  if (d->pointer_mode != CUBLAS_POINTER_MODE_HOST && d->pointer_mode != CUBLAS_POINTER_MODE_DEVICE)
    return CUBLAS_STATUS_NOT_SUPPORTED;
  if (!known_epilogue(d->epilogue)) return CUBLAS_STATUS_NOT_SUPPORTED;
  // The bias type matters only when the epilogue adds a bias; otherwise a leftover setting does no
  // harm. -1 needs no further test since D was found to be fp32 above.
  if ((d->epilogue & CUBLASLT_EPILOGUE_BIAS) && d->bias_type != -1 && d->bias_type != kR32F)
    return CUBLAS_STATUS_NOT_SUPPORTED;
  return CUBLAS_STATUS_SUCCESS;
}

// The range of elements a whole batch of this layout touches, for the allocation checks. It counts
// elements, so in_device is given sizeof(float) along with it.
kern::Extent extent(const Layout* l) {
  return kern::batched_extent(kern::span(static_cast<int64_t>(l->rows),
                                         static_cast<int64_t>(l->cols), l->ld),
                              l->stride, l->batch);
}

// The tanh approximation of GELU, not the exact form with the error function, so results differ
// slightly from an erf-based reference. For x = 1 the tanh argument is about 0.8336, its tanh
// about 0.6824, and the result about 0.8412.
float gelu_tanh(float x) {
  const float c = 0.7978845608028654f;  // sqrt(2 / pi)
  return 0.5f * x * (1.0f + std::tanh(c * (x + 0.044715f * x * x * x)));
}

}  // namespace

// ---- handle, versions, texts, logging ----

cublasStatus_t cublasLtCreate(cublasLtHandle_t* out) {
  if (!out) return CUBLAS_STATUS_INVALID_VALUE;
  // A context must exist before the query below can find one. Both steps come before the
  // allocation, so a failure leaves nothing to free and *out untouched.
  if (simdrv::ensure_context() != simdrv::CUDA_SUCCESS) return CUBLAS_STATUS_NOT_INITIALIZED;
  simdrv::CUcontext ctx = nullptr;
  if (simdrv::cuCtxGetCurrent(&ctx) != simdrv::CUDA_SUCCESS || !ctx)
    return CUBLAS_STATUS_NOT_INITIALIZED;
  auto* h = new Handle;
  h->ctx = ctx;
  {
    std::lock_guard<std::mutex> lock(g_handles_mu);
    // Registered before the caller receives the pointer; H() would refuse it otherwise.
    live_handles().insert(h);
  }
  *out = reinterpret_cast<cublasLtHandle_t>(h);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasLtDestroy(cublasLtHandle_t p) {
  auto* h = reinterpret_cast<Handle*>(p);
  {
    std::lock_guard<std::mutex> lock(g_handles_mu);
    // The erase both validates the handle and claims it: if two threads destroy the same handle,
    // one gets 1 and deletes it, the other gets 0 and an error. A null handle is not in the set
    // and fails here too, while the destroy functions for the opaque records accept null.
    if (live_handles().erase(h) == 0) return CUBLAS_STATUS_NOT_INITIALIZED;
  }
  delete h;
  return CUBLAS_STATUS_SUCCESS;
}

// The versions here and the parts in cublasLtGetProperty must change together: 12 * 10000 + 6 *
// 100 + 4 = 120604, and the runtime version is 12 * 1000 + 6 * 10 = 12060.
size_t cublasLtGetCudartVersion() { return 12060; }
size_t cublasLtGetVersion() { return 120604; }

cublasStatus_t cublasLtGetProperty(libraryPropertyType type, int* v) {
  if (!v) return CUBLAS_STATUS_INVALID_VALUE;
  static constexpr int kParts[] = {12, 6, 4};
  // The type is used as an index into kParts, 0 for major, 1 for minor and 2 for patch, so it is
  // bounded before the read.
  if (type < 0 || type > 2) return CUBLAS_STATUS_INVALID_VALUE;
  *v = kParts[type];
  return CUBLAS_STATUS_SUCCESS;
}

const char* cublasLtGetStatusName(cublasStatus_t s) { return blas_text::status_name(s); }
const char* cublasLtGetStatusString(cublasStatus_t s) { return blas_text::status_text(s); }

namespace {
// Shared by all handles. The setter stores any value, 0 included, and the getter returns it; the
// heuristic does not consult it.
size_t g_cache_capacity = 8192;
}
cublasStatus_t cublasLtHeuristicsCacheGetCapacity(size_t* c) {
  if (!c) return CUBLAS_STATUS_INVALID_VALUE;
  *c = g_cache_capacity;
  return CUBLAS_STATUS_SUCCESS;
}
cublasStatus_t cublasLtHeuristicsCacheSetCapacity(size_t c) {
  g_cache_capacity = c;
  return CUBLAS_STATUS_SUCCESS;
}
// The stand-in writes no log; the logger settings are accepted and have no effect.
cublasStatus_t cublasLtLoggerForceDisable() { return CUBLAS_STATUS_SUCCESS; }
// Arguments are still checked where a bad one can be told apart, so a caller's error handling sees
// a refusal for a null path, a level outside 0 to 5 or a mask outside 0 to 31.
cublasStatus_t cublasLtLoggerOpenFile(const char* path) {
  return path ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_INVALID_VALUE;
}
cublasStatus_t cublasLtLoggerSetCallback(cublasLtLoggerCallback_t) { return CUBLAS_STATUS_SUCCESS; }
cublasStatus_t cublasLtLoggerSetFile(FILE*) { return CUBLAS_STATUS_SUCCESS; }
cublasStatus_t cublasLtLoggerSetLevel(int level) {
  return level >= 0 && level <= 5 ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_INVALID_VALUE;
}
// 31 is 1 + 2 + 4 + 8 + 16, so a mask may combine the five lowest bits.
cublasStatus_t cublasLtLoggerSetMask(int mask) {
  return mask >= 0 && mask <= 31 ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_INVALID_VALUE;
}

// ---- matrix layouts ----

cublasStatus_t cublasLtMatrixLayoutInit_internal(cublasLtMatrixLayout_t p, size_t size,
                                                 cudaDataType type, uint64_t rows, uint64_t cols,
                                                 int64_t ld) {
  // A larger size is accepted, and only the opaque record's bytes are written.
  if (!p || size < sizeof(cublasLtMatrixLayoutOpaque_t)) return CUBLAS_STATUS_INVALID_VALUE;
  // Value initialisation leaves the stride and plane offset at 0. Rows, columns and leading
  // dimension are not checked against each other here, so this succeeds even for a layout that
  // check_problem will refuse.
  Layout l{};
  l.magic = kLayoutMagic;
  l.type = static_cast<uint32_t>(type);
  l.order = 0;  // column-major
  l.batch = 1;
  l.rows = rows, l.cols = cols, l.ld = ld;
  // Clears the full opaque record first, because the struct may be smaller and caller storage may
  // hold old bytes. An existing layout is thereby reset completely.
  std::memset(p, 0, sizeof(cublasLtMatrixLayoutOpaque_t));
  std::memcpy(p, &l, sizeof l);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasLtMatrixLayoutCreate(cublasLtMatrixLayout_t* out, cudaDataType type,
                                          uint64_t rows, uint64_t cols, int64_t ld) {
  if (!out) return CUBLAS_STATUS_INVALID_VALUE;
  auto* p = new cublasLtMatrixLayoutOpaque_t;
  // The status needs no check: the pointer is not null and the size is exact, which are the two
  // things init can refuse.
  cublasLtMatrixLayoutInit_internal(p, sizeof *p, type, rows, cols, ld);
  *out = p;
  return CUBLAS_STATUS_SUCCESS;
}

// For layouts from cublasLtMatrixLayoutCreate, as the record is deleted. Null is accepted as
// nothing to do, while a record without the mark is refused and left alone.
cublasStatus_t cublasLtMatrixLayoutDestroy(cublasLtMatrixLayout_t p) {
  if (!p) return CUBLAS_STATUS_SUCCESS;
  if (!L(p)) return CUBLAS_STATUS_INVALID_VALUE;
  // The mark is cleared while the record still exists; nothing may touch it after the delete.
  L(p)->magic = 0;
  delete p;
  return CUBLAS_STATUS_SUCCESS;
}

// Stores the value without judging it: an unsupported type or a batch count of 0 succeeds here and
// is reported by the next heuristic query or matmul that uses the layout.
cublasStatus_t cublasLtMatrixLayoutSetAttribute(cublasLtMatrixLayout_t p,
                                                cublasLtMatrixLayoutAttribute_t attr,
                                                const void* buf, size_t size) {
  Layout* l = L(p);
  if (!l) return CUBLAS_STATUS_INVALID_VALUE;
  switch (attr) {
    // The explicit template argument is the attribute's size in the API. It must match the type in
    // the getter below, or a value set with one size could not be read back with it.
    case CUBLASLT_MATRIX_LAYOUT_TYPE: return set_attr<uint32_t>(&l->type, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_ORDER: return set_attr<int32_t>(&l->order, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_ROWS: return set_attr<uint64_t>(&l->rows, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_COLS: return set_attr<uint64_t>(&l->cols, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_LD: return set_attr<int64_t>(&l->ld, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT: return set_attr<int32_t>(&l->batch, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET:
      return set_attr<int64_t>(&l->stride, buf, size);
    case CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET:
      return set_attr<int64_t>(&l->plane_offset, buf, size);
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

// Unknown attributes are refused before the size logic runs, so *written is left unchanged for
// them.
cublasStatus_t cublasLtMatrixLayoutGetAttribute(cublasLtMatrixLayout_t p,
                                                cublasLtMatrixLayoutAttribute_t attr, void* buf,
                                                size_t size, size_t* written) {
  Layout* l = L(p);
  if (!l) return CUBLAS_STATUS_INVALID_VALUE;
  switch (attr) {
    case CUBLASLT_MATRIX_LAYOUT_TYPE: return get_attr<uint32_t>(l->type, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_ORDER: return get_attr<int32_t>(l->order, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_ROWS: return get_attr<uint64_t>(l->rows, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_COLS: return get_attr<uint64_t>(l->cols, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_LD: return get_attr<int64_t>(l->ld, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT:
      return get_attr<int32_t>(l->batch, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET:
      return get_attr<int64_t>(l->stride, buf, size, written);
    case CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET:
      return get_attr<int64_t>(l->plane_offset, buf, size, written);
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

// ---- matmul descriptors ----

cublasStatus_t cublasLtMatmulDescInit_internal(cublasLtMatmulDesc_t p, size_t size,
                                               cublasComputeType_t compute, cudaDataType_t scale) {
  if (!p || size < sizeof(cublasLtMatmulDescOpaque_t)) return CUBLAS_STATUS_INVALID_VALUE;
  // Value initialisation leaves the bias pointer null and its stride 0. Turning on a bias epilogue
  // without setting the pointer is therefore caught in cublasLtMatmul.
  Desc d{};
  d.magic = kDescMagic;
  d.compute = compute;
  d.scale = scale;
  // Matches a caller who passes the addresses of ordinary host variables for alpha and beta
  // without setting the mode.
  d.pointer_mode = CUBLAS_POINTER_MODE_HOST;
  d.transa = d.transb = d.transc = CUBLAS_OP_N;
  d.fill = CUBLAS_FILL_MODE_FULL;
  d.epilogue = CUBLASLT_EPILOGUE_DEFAULT;
  // 0 would name fp32 explicitly, so the "same as D" default needs a value outside the type codes.
  d.bias_type = -1;
  std::memset(p, 0, sizeof(cublasLtMatmulDescOpaque_t));
  std::memcpy(p, &d, sizeof d);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasLtMatmulDescCreate(cublasLtMatmulDesc_t* out, cublasComputeType_t compute,
                                        cudaDataType_t scale) {
  if (!out) return CUBLAS_STATUS_INVALID_VALUE;
  auto* p = new cublasLtMatmulDescOpaque_t;
  // Cannot fail, for the same reason as in the layout's create function.
  cublasLtMatmulDescInit_internal(p, sizeof *p, compute, scale);
  *out = p;
  return CUBLAS_STATUS_SUCCESS;
}

// Deletes the descriptor but not the bias vector it points to. Work already queued is unaffected,
// since cublasLtMatmul copies what it needs out of the descriptor.
cublasStatus_t cublasLtMatmulDescDestroy(cublasLtMatmulDesc_t p) {
  if (!p) return CUBLAS_STATUS_SUCCESS;
  if (!D(p)) return CUBLAS_STATUS_INVALID_VALUE;
  D(p)->magic = 0;
  delete p;
  return CUBLAS_STATUS_SUCCESS;
}

// Attributes may be set in any order. Changing one after a matmul call affects later calls only.
cublasStatus_t cublasLtMatmulDescSetAttribute(cublasLtMatmulDesc_t p,
                                              cublasLtMatmulDescAttributes_t attr,
                                              const void* buf, size_t size) {
  Desc* d = D(p);
  if (!d) return CUBLAS_STATUS_INVALID_VALUE;
  switch (attr) {
    case CUBLASLT_MATMUL_DESC_COMPUTE_TYPE: return set_attr<int32_t>(&d->compute, buf, size);
    case CUBLASLT_MATMUL_DESC_SCALE_TYPE: return set_attr<int32_t>(&d->scale, buf, size);
    case CUBLASLT_MATMUL_DESC_POINTER_MODE: return set_attr<int32_t>(&d->pointer_mode, buf, size);
    case CUBLASLT_MATMUL_DESC_TRANSA: return set_attr<int32_t>(&d->transa, buf, size);
    case CUBLASLT_MATMUL_DESC_TRANSB: return set_attr<int32_t>(&d->transb, buf, size);
    case CUBLASLT_MATMUL_DESC_TRANSC: return set_attr<int32_t>(&d->transc, buf, size);
    case CUBLASLT_MATMUL_DESC_FILL_MODE: return set_attr<int32_t>(&d->fill, buf, size);
    case CUBLASLT_MATMUL_DESC_EPILOGUE: return set_attr<uint32_t>(&d->epilogue, buf, size);
    // The value of this attribute is itself a pointer, so buf holds the address of the caller's
    // pointer variable and size is that of a pointer, not of the bias data.
    case CUBLASLT_MATMUL_DESC_BIAS_POINTER: return set_attr<const void*>(&d->bias, buf, size);
    case CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE:
      return set_attr<int64_t>(&d->bias_stride, buf, size);
    case CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE: return set_attr<int32_t>(&d->bias_type, buf, size);
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

cublasStatus_t cublasLtMatmulDescGetAttribute(cublasLtMatmulDesc_t p,
                                              cublasLtMatmulDescAttributes_t attr, void* buf,
                                              size_t size, size_t* written) {
  Desc* d = D(p);
  if (!d) return CUBLAS_STATUS_INVALID_VALUE;
  switch (attr) {
    case CUBLASLT_MATMUL_DESC_COMPUTE_TYPE: return get_attr<int32_t>(d->compute, buf, size, written);
    case CUBLASLT_MATMUL_DESC_SCALE_TYPE: return get_attr<int32_t>(d->scale, buf, size, written);
    case CUBLASLT_MATMUL_DESC_POINTER_MODE:
      return get_attr<int32_t>(d->pointer_mode, buf, size, written);
    case CUBLASLT_MATMUL_DESC_TRANSA: return get_attr<int32_t>(d->transa, buf, size, written);
    case CUBLASLT_MATMUL_DESC_TRANSB: return get_attr<int32_t>(d->transb, buf, size, written);
    case CUBLASLT_MATMUL_DESC_TRANSC: return get_attr<int32_t>(d->transc, buf, size, written);
    case CUBLASLT_MATMUL_DESC_FILL_MODE: return get_attr<int32_t>(d->fill, buf, size, written);
    case CUBLASLT_MATMUL_DESC_EPILOGUE: return get_attr<uint32_t>(d->epilogue, buf, size, written);
    case CUBLASLT_MATMUL_DESC_BIAS_POINTER:
      // Writes the stored address into the caller's pointer variable; the bias values are not
      // copied.
      return get_attr<const void*>(d->bias, buf, size, written);
    case CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE:
      return get_attr<int64_t>(d->bias_stride, buf, size, written);
    case CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE:
      return get_attr<int32_t>(d->bias_type, buf, size, written);
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

// ---- preferences ----

cublasStatus_t cublasLtMatmulPreferenceInit_internal(cublasLtMatmulPreference_t p, size_t size) {
  if (!p || size < sizeof(cublasLtMatmulPreferenceOpaque_t)) return CUBLAS_STATUS_INVALID_VALUE;
  // The search mode, workspace limit and wave limit start at 0 through value initialisation; the
  // lines below set the fields whose default is not 0.
  Pref r{};
  r.magic = kPrefMagic;
  r.align[0] = r.align[1] = r.align[2] = r.align[3] = 256;
  // All bits set, so no implementation is excluded by default.
  r.impl_mask = ~uint64_t{0};
  r.reduction_mask = 0xff;
  std::memset(p, 0, sizeof(cublasLtMatmulPreferenceOpaque_t));
  std::memcpy(p, &r, sizeof r);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasLtMatmulPreferenceCreate(cublasLtMatmulPreference_t* out) {
  if (!out) return CUBLAS_STATUS_INVALID_VALUE;
  auto* p = new cublasLtMatmulPreferenceOpaque_t;
  cublasLtMatmulPreferenceInit_internal(p, sizeof *p);
  *out = p;
  return CUBLAS_STATUS_SUCCESS;
}

// Same rules as for layouts: null succeeds, an unmarked record is refused, and a valid one must
// have come from the create function.
cublasStatus_t cublasLtMatmulPreferenceDestroy(cublasLtMatmulPreference_t p) {
  if (!p) return CUBLAS_STATUS_SUCCESS;
  if (!P(p)) return CUBLAS_STATUS_INVALID_VALUE;
  P(p)->magic = 0;
  delete p;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasLtMatmulPreferenceSetAttribute(cublasLtMatmulPreference_t p,
                                                    cublasLtMatmulPreferenceAttributes_t attr,
                                                    const void* buf, size_t size) {
  Pref* r = P(p);
  if (!r) return CUBLAS_STATUS_INVALID_VALUE;
  switch (attr) {
    case CUBLASLT_MATMUL_PREF_SEARCH_MODE: return set_attr<uint32_t>(&r->search_mode, buf, size);
    case CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES:
      return set_attr<uint64_t>(&r->max_workspace, buf, size);
    case CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK:
      return set_attr<uint32_t>(&r->reduction_mask, buf, size);
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES:
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES:
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES:
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES:
      // The four alignment attributes share one case and index the array by their distance from
      // the A attribute, which relies on their enum values being consecutive: B gives 1, C gives 2
      // and D gives 3.
      return set_attr<uint32_t>(&r->align[attr - CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES], buf,
                                size);
    case CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT: return set_attr<float>(&r->max_waves, buf, size);
    case CUBLASLT_MATMUL_PREF_IMPL_MASK: return set_attr<uint64_t>(&r->impl_mask, buf, size);
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

cublasStatus_t cublasLtMatmulPreferenceGetAttribute(cublasLtMatmulPreference_t p,
                                                    cublasLtMatmulPreferenceAttributes_t attr,
                                                    void* buf, size_t size, size_t* written) {
  Pref* r = P(p);
  if (!r) return CUBLAS_STATUS_INVALID_VALUE;
  switch (attr) {
    case CUBLASLT_MATMUL_PREF_SEARCH_MODE:
      return get_attr<uint32_t>(r->search_mode, buf, size, written);
    case CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES:
      return get_attr<uint64_t>(r->max_workspace, buf, size, written);
    case CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK:
      // Narrows the 64-bit field to the attribute's 4 bytes; the default 0xff comes back
      // unchanged.
      return get_attr<uint32_t>(r->reduction_mask, buf, size, written);
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES:
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES:
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES:
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES:
      return get_attr<uint32_t>(r->align[attr - CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES], buf,
                                size, written);
    case CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT:
      return get_attr<float>(r->max_waves, buf, size, written);
    case CUBLASLT_MATMUL_PREF_IMPL_MASK: return get_attr<uint64_t>(r->impl_mask, buf, size, written);
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

// ---- heuristic and matmul ----

cublasStatus_t cublasLtMatmulAlgoGetHeuristic(cublasLtHandle_t handle, cublasLtMatmulDesc_t desc,
                                              cublasLtMatrixLayout_t a, cublasLtMatrixLayout_t b,
                                              cublasLtMatrixLayout_t c, cublasLtMatrixLayout_t d,
                                              cublasLtMatmulPreference_t pref, int requested,
                                              cublasLtMatmulHeuristicResult_t* results,
                                              int* count) {
  // The handle is checked before the other arguments, so a bad handle reports
  // CUBLAS_STATUS_NOT_INITIALIZED whatever else is wrong.
  if (!H(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!P(pref) || requested <= 0 || !results || !count) return CUBLAS_STATUS_INVALID_VALUE;
  *count = 0;
  // The count is already 0 at this point, so a caller that looks at it after an error finds no
  // results. The test works because CUBLAS_STATUS_SUCCESS is 0.
  if (cublasStatus_t st = check_problem(D(desc), L(a), L(b), L(c), L(d))) return st;
  const char* mode = std::getenv("SIMDEV_LT_HEURISTIC");
  // Comes after check_problem, so a malformed problem still gets its own status in this mode.
  if (mode && std::strcmp(mode, "none") == 0) return CUBLAS_STATUS_NOT_SUPPORTED;
  // One entry is filled even if more were requested; the rest of the array is left as it was.
  // Clearing it first gives the unused algorithm words a defined value.
  std::memset(&results[0], 0, sizeof results[0]);
  results[0].algo.data[0] = kAlgoMagic;
  results[0].workspaceSize = 0;  // the CPU product needs no workspace
  results[0].wavesCount = 1.0f;
  // In "failed" mode the call itself still succeeds with a count of 1, so the caller has to look
  // at the state as well as the return value.
  results[0].state =
      mode && std::strcmp(mode, "failed") == 0 ? CUBLAS_STATUS_NOT_SUPPORTED : CUBLAS_STATUS_SUCCESS;
  *count = 1;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasLtMatmul(cublasLtHandle_t handle, cublasLtMatmulDesc_t desc,
                              const void* alpha, const void* A, cublasLtMatrixLayout_t la,
                              const void* B, cublasLtMatrixLayout_t lb, const void* beta,
                              const void* C, cublasLtMatrixLayout_t lc, void* Dp,
                              cublasLtMatrixLayout_t ld, const cublasLtMatmulAlgo_t* algo,
                              void* workspace, size_t workspace_size, cudaStream_t stream) {
  Handle* h = H(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  const Desc* d = D(desc);
  // Invalid records become null here and are refused by check_problem on the next line, before any
  // of them is read.
  const Layout *a = L(la), *b = L(lb), *c = L(lc), *dl = L(ld);
  if (cublasStatus_t st = check_problem(d, a, b, c, dl)) return st;
  // A null algorithm is allowed and leads to the same product, as there is one implementation. The
  // heuristic need not have been called first.
  if (algo && algo->data[0] != kAlgoMagic) return CUBLAS_STATUS_INVALID_VALUE;
  if (!alpha || !beta) return CUBLAS_STATUS_INVALID_VALUE;
  const bool bias_on = (d->epilogue & CUBLASLT_EPILOGUE_BIAS) != 0;
  if (bias_on && !d->bias) return CUBLAS_STATUS_INVALID_VALUE;
  // In place (C == D) needs C and D to have the same layout.
  if (C == Dp && (c->ld != dl->ld || c->stride != dl->stride)) return CUBLAS_STATUS_INVALID_VALUE;

  kern::GemmShape s;
  // From here on sizes, strides and flags are copied out of the records, so that the queued work
  // does not refer back to them.
  s.ta = transposes(d->transa);
  s.tb = transposes(d->transb);
  s.m = static_cast<int64_t>(dl->rows);
  s.n = static_cast<int64_t>(dl->cols);
  // Taken from A in the same way as in check_problem, which has already matched it against B.
  s.k = static_cast<int64_t>(s.ta ? a->rows : a->cols);
  s.lda = a->ld, s.ldb = b->ld, s.ldc = c->ld;
  s.sa = a->stride, s.sb = b->stride, s.sc = c->stride;
  s.batch = dl->batch;
  // An empty result needs no work, so its scalars are not read and its matrix pointers may be
  // null. An empty k is different: D still has to be written from beta * C, so that case goes on.
  if (s.m == 0 || s.n == 0) return CUBLAS_STATUS_SUCCESS;

  const bool dev_scalars = d->pointer_mode == CUBLAS_POINTER_MODE_DEVICE;
  // In device mode alpha and beta are addresses in simulated device memory; {0, 1} with
  // sizeof(float) covers the single value. A host address passed by mistake is reported here.
  if (dev_scalars && (!kern::in_device(alpha, {0, 1}, sizeof(float)) ||
                      !kern::in_device(beta, {0, 1}, sizeof(float))))
    return CUBLAS_STATUS_EXECUTION_FAILED;
  // Host scalars are read now, since the caller may change or lose the variables once the call
  // returns. For device scalars the 0 is a placeholder that the queued work does not use.
  const float host_alpha = dev_scalars ? 0.0f : *static_cast<const float*>(alpha);
  const float host_beta = dev_scalars ? 0.0f : *static_cast<const float*>(beta);
  const auto* fa = static_cast<const float*>(alpha);
  const auto* fb = static_cast<const float*>(beta);

  // With k = 0 there are no elements of A and B to read, so those two pointers are not checked. C
  // is checked even if beta is 0, because a device beta is not known yet.
  if ((s.k > 0 && (!kern::in_device(A, extent(a), sizeof(float)) ||
                   !kern::in_device(B, extent(b), sizeof(float)))) ||
      !kern::in_device(C, extent(c), sizeof(float)) ||
      !kern::in_device(Dp, extent(dl), sizeof(float)))
    return CUBLAS_STATUS_EXECUTION_FAILED;
  const auto* bias = static_cast<const float*>(d->bias);
  const int64_t bias_stride = d->bias_stride;
  // The bias has one element per row of D, m in total, repeated at bias_stride for the batch. It
  // is checked only when the epilogue uses it.
  if (bias_on && !kern::in_device(bias, kern::batched_extent(s.m, bias_stride, s.batch),
                                  sizeof(float)))
    return CUBLAS_STATUS_EXECUTION_FAILED;
  // The product uses no workspace, but one that is passed with a size must be valid. Here the
  // element size is 1, so the range counts bytes. With size 0 the pointer is ignored.
  if (workspace_size > 0 &&
      !kern::in_device(workspace, {0, static_cast<int64_t>(workspace_size)}, 1))
    return CUBLAS_STATUS_EXECUTION_FAILED;

  const uint32_t epi = d->epilogue;
  const int64_t ldd = dl->ld, sd = dl->stride;
  // Captured by value, because the work may run after this function has returned and the caller
  // has altered or destroyed the descriptor and layouts. The matrices and the bias are captured as
  // addresses and must stay allocated until then.
  auto run = [=] {
    // Device scalars are read when the stream reaches this work, so values written by earlier work
    // on the same stream are seen.
    const float al = dev_scalars ? *fa : host_alpha;
    const float be = dev_scalars ? *fb : host_beta;
    const auto* Af = static_cast<const float*>(A);
    const auto* Bf = static_cast<const float*>(B);
    const auto* Cf = static_cast<const float*>(C);
    auto* Df = static_cast<float*>(Dp);
    const bool relu = (epi & CUBLASLT_EPILOGUE_RELU) != 0;
    const bool gelu = (epi & CUBLASLT_EPILOGUE_GELU) != 0;
    kern::gemm<float, float>(s, al, Af, Bf, be, Cf, Df, ldd, sd,
                             [&](float v, int64_t i, int64_t, int64_t bi) {
                               // The epilogue runs per element of D, with i the row and bi the
                               // batch index; the column is not needed because a bias value
                               // applies to a whole row. With a bias stride of 3, row 2 of batch 1
                               // uses bias[5].
                               if (bias_on) v += bias[bi * bias_stride + i];
                               // The bias has to be added before the activation: -1 with a bias of
                               // 3 gives 2, whereas the other order would give 3. A NaN fails the
                               // comparison and becomes 0.
                               if (relu) v = v > 0.0f ? v : 0.0f;
                               if (gelu) v = gelu_tanh(v);
                               return v;
                             });
  };
  // The work is queued only if the handle's context could be ensured. Success means it was
  // accepted on the stream; a caller that reads D has to order that read after the stream's work.
  if (simdrv::ensure_context(h->ctx) != simdrv::CUDA_SUCCESS ||
      simdrv::enqueue(stream, run) != simdrv::CUDA_SUCCESS)
    return CUBLAS_STATUS_EXECUTION_FAILED;
  return CUBLAS_STATUS_SUCCESS;
}

}  // namespace sim::lt
