// The cuBLAS stand-in: handles, modes, status texts and CPU products on the simulated device.
//
// Every product validates its arguments as the library documents, checks that each matrix and
// vector it would touch lies in one live allocation of the simulated device (refusing with
// CUBLAS_STATUS_EXECUTION_FAILED otherwise, where a GPU would fault), then runs in order on the
// handle's stream as a host function of the simulated driver. Scalars in host pointer mode are
// read at the call; in device pointer mode they are read when the work runs.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "driver_api.hpp"
#include "gemm_kernel.hpp"
#include "impl.hpp"
#include "status_text.hpp"

namespace sim::blas {

namespace {

// State behind the opaque cublasHandle_t. submit() takes ctx and stream from it, and take_scalar()
// takes pointer_mode; math and atomics just travel from their setters to their getters and change
// no product. A new handle starts on the null stream in host pointer mode.
struct Handle {
  cudaStream_t stream = nullptr;
  cublasPointerMode_t pointer_mode = CUBLAS_POINTER_MODE_HOST;
  cublasMath_t math = CUBLAS_DEFAULT_MATH;
  cublasAtomicsMode_t atomics = CUBLAS_ATOMICS_NOT_ALLOWED;
  simdrv::CUcontext ctx = nullptr;
  void* workspace = nullptr;
  size_t workspace_size = 0;
};

// Guards membership in live(), not the fields of a Handle: get() drops the lock before its caller
// reads them. Callers must therefore not destroy or reconfigure a handle while another thread is
// using it.
std::mutex g_mu;
// Callers must hold g_mu. The set is allocated once and never deleted, so handles can still be
// looked up or destroyed while other static objects are being torn down at process exit.
std::set<Handle*>& live() {
  static auto* s = new std::set<Handle*>;
  return *s;
}

// Turns a caller's handle into a Handle, or nullptr when it is not registered. The pointer is
// compared with the set's entries and not dereferenced, so a null or arbitrary value can be passed
// in and comes back as nullptr.
Handle* get(cublasHandle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* p = reinterpret_cast<Handle*>(h);
  return live().count(p) ? p : nullptr;
}

// A scalar argument: its value (host pointer mode) or where to read it at run time.
template <class T>
struct Scalar {
  // Non-null selects the late read; null means that value already holds the scalar.
  const T* dev = nullptr;
  T value{};
  // Must be called inside the queued work, not before it: in device pointer mode earlier work on
  // the same stream may still be about to write the scalar.
  T get() const { return dev ? *dev : value; }
};

// Fills out according to the handle's pointer mode. False covers two cases, a null pointer and a
// device pointer outside live memory; callers tell them apart by testing the pointers for null
// themselves.
template <class T>
bool take_scalar(const Handle* h, const T* p, Scalar<T>* out) {
  if (!p) return false;
  if (h->pointer_mode == CUBLAS_POINTER_MODE_DEVICE) {
    // The extent {0, 1} is one element of sizeof(T) bytes. This checks the address and leaves the
    // value unread.
    if (!kern::in_device(p, {0, 1}, sizeof(T))) return false;
    out->dev = p;
  } else {
    // Copying here lets the caller change or release its host variable as soon as the call
    // returns, even if the work has not run yet.
    out->value = *p;
  }
  return true;
}

// A range test, which relies on the operation codes being contiguous from CUBLAS_OP_N to
// CUBLAS_OP_CONJG.
bool valid_op(cublasOperation_t op) { return op >= CUBLAS_OP_N && op <= CUBLAS_OP_CONJG; }
// For real data, the conjugate transpose is the transpose and the conjugate is the identity.
bool transposes(cublasOperation_t op) { return op == CUBLAS_OP_T || op == CUBLAS_OP_C; }

// Last step of gemm() and gemv(). The handle's own context is passed to the driver before
// queueing, because the calling thread may have another one, or none, current. Success means the
// work was accepted, not that it has finished, so arguments must be fully checked before this
// point.
cublasStatus_t submit(Handle* h, std::function<void()> work) {
  if (simdrv::ensure_context(h->ctx) != simdrv::CUDA_SUCCESS) return CUBLAS_STATUS_EXECUTION_FAILED;
  if (simdrv::enqueue(h->stream, std::move(work)) != simdrv::CUDA_SUCCESS)
    return CUBLAS_STATUS_EXECUTION_FAILED;
  return CUBLAS_STATUS_SUCCESS;
}

// The common path of every gemm form: element type T, accumulation and scalars in Acc.
template <class T, class Acc>
cublasStatus_t gemm(cublasHandle_t handle, cublasOperation_t ta, cublasOperation_t tb, int64_t m,
                    int64_t n, int64_t k, const Acc* alpha, const T* A, int64_t lda, int64_t sa,
                    const T* B, int64_t ldb, int64_t sb, const Acc* beta, T* C, int64_t ldc,
                    int64_t sc, int64_t batch) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  // Negative sizes are refused before anything is derived from them, since the extent helpers
  // treat a non-positive size as empty and would let it through.
  if (!valid_op(ta) || !valid_op(tb) || m < 0 || n < 0 || k < 0 || batch < 0)
    return CUBLAS_STATUS_INVALID_VALUE;
  kern::GemmShape s;
  s.ta = transposes(ta);
  s.tb = transposes(tb);
  s.m = m, s.n = n, s.k = k, s.lda = lda, s.ldb = ldb, s.ldc = ldc;
  s.sa = sa, s.sb = sb, s.sc = sc, s.batch = batch;
  // Shapes of A and B as stored, before op() is applied. op(A) is m x k, so a transposed A is
  // stored k x m: with m = 2 and k = 3 it has 3 rows and 2 columns, and lda must be at least 3.
  const int64_t a_rows = s.ta ? k : m, a_cols = s.ta ? m : k;
  const int64_t b_rows = s.tb ? n : k, b_cols = s.tb ? k : n;
  // A leading dimension must be at least 1 even when the matrix has no rows, for example a
  // transposed A with k = 0.
  if (lda < (a_rows > 1 ? a_rows : 1) || ldb < (b_rows > 1 ? b_rows : 1) ||
      ldc < (m > 1 ? m : 1))
    return CUBLAS_STATUS_INVALID_VALUE;
  // Empty output returns before the scalars are looked at, so null alpha or beta is accepted here.
  // k == 0 is deliberately not in this test: C still has to be scaled by beta.
  if (m == 0 || n == 0 || batch == 0) return CUBLAS_STATUS_SUCCESS;
  Scalar<Acc> al, be;
  if (!take_scalar(h, alpha, &al) || !take_scalar(h, beta, &be)) {
    // With both pointers non-null, the failure can only be a device scalar outside live memory;
    // otherwise at least one pointer was null.
    return alpha && beta ? CUBLAS_STATUS_EXECUTION_FAILED : CUBLAS_STATUS_INVALID_VALUE;
  }
  // With k == 0 the kernel never reads A or B, so they may be null. The value of alpha plays no
  // part in this decision, as in device pointer mode it is not known yet.
  const bool reads_ab = k > 0;
  // The extent runs from the first to the last element over the whole batch. A 2 x 3 matrix with
  // leading dimension 4 spans (3 - 1) * 4 + 2 = 10 elements; three of them 12 apart end at offset
  // 2 * 12 + 10 = 34. A negative stride moves the lower bound below the base pointer instead.
  if (reads_ab && (!kern::in_device(A, kern::batched_extent(kern::span(a_rows, a_cols, lda), sa, batch), sizeof(T)) ||
                   !kern::in_device(B, kern::batched_extent(kern::span(b_rows, b_cols, ldb), sb, batch), sizeof(T))))
    return CUBLAS_STATUS_EXECUTION_FAILED;
  if (!kern::in_device(C, kern::batched_extent(kern::span(m, n, ldc), sc, batch), sizeof(T)))
    return CUBLAS_STATUS_EXECUTION_FAILED;
  // The shape, both scalars and the raw pointers are captured by value. The memory behind A, B, C
  // and any device scalar must stay allocated until the work has run, as the checks above are not
  // repeated then.
  return submit(h, [s, al, be, A, B, C] {
    // C is passed as both input and output with the same leading dimension and stride, which the
    // kernel requires for an in-place update.
    kern::gemm<T, Acc>(s, al.get(), A, B, be.get(), C, C, s.ldc, s.sc, kern::Identity{});
  });
}

// y = alpha op(A) x + beta y, per batch.
template <class T>
cublasStatus_t gemv(cublasHandle_t handle, cublasOperation_t trans, int64_t m, int64_t n,
                    const T* alpha, const T* A, int64_t lda, int64_t sa, const T* x, int64_t incx,
                    int64_t sx, const T* beta, T* y, int64_t incy, int64_t sy, int64_t batch) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  // A is stored m x n whatever trans says, so lda is compared with m in both cases. Increments may
  // be negative but not zero.
  if (!valid_op(trans) || m < 0 || n < 0 || lda < (m > 1 ? m : 1) || incx == 0 || incy == 0 ||
      batch < 0)
    return CUBLAS_STATUS_INVALID_VALUE;
  // y is left untouched, not scaled by beta, even when only the summed dimension is zero. This
  // differs from gemm(), where k == 0 still applies beta.
  if (m == 0 || n == 0 || batch == 0) return CUBLAS_STATUS_SUCCESS;
  Scalar<T> al, be;
  if (!take_scalar(h, alpha, &al) || !take_scalar(h, beta, &be))
    return alpha && beta ? CUBLAS_STATUS_EXECUTION_FAILED : CUBLAS_STATUS_INVALID_VALUE;
  const bool t = transposes(trans);
  // The transpose swaps the vector lengths: for a 2 x 3 matrix, x has 3 elements and y has 2
  // without it, and x has 2 and y has 3 with it.
  const int64_t xlen = t ? m : n, ylen = t ? n : m;
  // The sign of an increment sets the direction of travel and its magnitude sets the spacing, so
  // the extents below use the magnitude.
  const int64_t ax = incx < 0 ? -incx : incx, ay = incy < 0 ? -incy : incy;
  // x and y point at their lowest address even for negative increments, so each vector covers (len
  // - 1) * |inc| + 1 elements upwards from its base. Three elements with an increment of -2 cover
  // 5.
  if (!kern::in_device(A, kern::batched_extent(kern::span(m, n, lda), sa, batch), sizeof(T)) ||
      !kern::in_device(x, kern::batched_extent((xlen - 1) * ax + 1, sx, batch), sizeof(T)) ||
      !kern::in_device(y, kern::batched_extent((ylen - 1) * ay + 1, sy, batch), sizeof(T)))
    return CUBLAS_STATUS_EXECUTION_FAILED;
  return submit(h, [=] {
    // The scalars are read once, when the work runs and before the threads start, so all rows of
    // all batches use the same alpha and beta.
    const T a = al.get(), b = be.get();
    // One task per output element, so no two tasks share a result unless the caller's y vectors
    // overlap.
    kern::parallel(static_cast<uint64_t>(ylen * batch), [&](uint64_t u) {
      // Splits the flat index into batch and row: with ylen = 4, u = 6 is row 2 of batch 1. ylen
      // cannot be zero here because empty sizes returned earlier.
      const int64_t bi = static_cast<int64_t>(u) / ylen, i = static_cast<int64_t>(u) % ylen;
      const T* Ab = A + bi * sa;
      const T* xb = x + bi * sx;
      T* yb = y + bi * sy;
      // Logical element l of x. With a negative increment the vector is walked from its far end:
      // for xlen = 3 and incx = -2, elements 0, 1 and 2 sit at offsets 4, 2 and 0.
      auto xat = [&](int64_t l) { return xb[incx > 0 ? l * incx : (xlen - 1 - l) * ax]; };
      T acc = T(0);
      // With alpha equal to zero, A and x are not read, so NaNs or infinities in them cannot reach
      // y.
      if (a != T(0)) {
        // Storage is column-major: the transposed sum runs down column i of A, the plain one along
        // row i in steps of lda.
        if (t)
          for (int64_t l = 0; l < m; ++l) acc += Ab[l + i * lda] * xat(l);
        else
          for (int64_t l = 0; l < n; ++l) acc += Ab[i + l * lda] * xat(l);
      }
      T& out = yb[incy > 0 ? i * incy : (ylen - 1 - i) * ay];
      // With beta equal to zero the old y is not read, so y may be uninitialised. Multiplying it
      // by zero instead would let a NaN through.
      out = b == T(0) ? a * acc : a * acc + b * out;
    });
  });
}

// cublasGemmEx and its forms: 32-bit float data with a 32-bit float compute type (and 64-bit
// float data with a 64-bit compute type); every other combination is not supported. The old
// spelling of the compute type as a data-type code (CUDA_R_32F / CUDA_R_64F) is accepted.
constexpr cudaDataType kR32F = 0, kR64F = 1;
// The pedantic and fast variants are accepted as equivalent: all of them end in gemm<float,
// float>, so the fast ones give no reduced-precision results.
bool compute_32f(cublasComputeType_t c) {
  return c == CUBLAS_COMPUTE_32F || c == CUBLAS_COMPUTE_32F_PEDANTIC ||
         c == CUBLAS_COMPUTE_32F_FAST_16F || c == CUBLAS_COMPUTE_32F_FAST_16BF ||
         c == CUBLAS_COMPUTE_32F_FAST_TF32 || c == kR32F;
}
bool compute_64f(cublasComputeType_t c) {
  return c == CUBLAS_COMPUTE_64F || c == CUBLAS_COMPUTE_64F_PEDANTIC || c == kR64F;
}

// Maps the untyped arguments to a typed gemm(). Combinations are matched before sizes and pointers
// are checked, so an unsupported type yields NOT_SUPPORTED even if the dimensions are invalid too.
cublasStatus_t gemm_ex(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb, int64_t m,
                       int64_t n, int64_t k, const void* alpha, const void* A, cudaDataType at,
                       int64_t lda, int64_t sa, const void* B, cudaDataType bt, int64_t ldb,
                       int64_t sb, const void* beta, void* C, cudaDataType ct, int64_t ldc,
                       int64_t sc, int64_t batch, cublasComputeType_t comp) {
  // Checked here although gemm() looks the handle up again, so that a bad handle is reported ahead
  // of an unsupported type.
  if (!get(h)) return CUBLAS_STATUS_NOT_INITIALIZED;
  // alpha and beta are read in the compute type. The casts hold because data and compute type are
  // both 32-bit float in this branch, and both 64-bit in the next.
  if (at == kR32F && bt == kR32F && ct == kR32F && compute_32f(comp))
    return gemm<float, float>(h, ta, tb, m, n, k, static_cast<const float*>(alpha),
                              static_cast<const float*>(A), lda, sa, static_cast<const float*>(B),
                              ldb, sb, static_cast<const float*>(beta), static_cast<float*>(C),
                              ldc, sc, batch);
  if (at == kR64F && bt == kR64F && ct == kR64F && compute_64f(comp))
    return gemm<double, double>(h, ta, tb, m, n, k, static_cast<const double*>(alpha),
                                static_cast<const double*>(A), lda, sa,
                                static_cast<const double*>(B), ldb, sb,
                                static_cast<const double*>(beta), static_cast<double*>(C), ldc, sc,
                                batch);
  return CUBLAS_STATUS_NOT_SUPPORTED;
}

// Synchronous strided copies (SetMatrix and friends): element size in bytes.
cublasStatus_t copy2d(int rows, int cols, int elem, const void* src, int lds, void* dst, int ldd,
                      bool src_dev) {
  // Leading dimensions must be positive even when rows is 0, so an empty copy with a zero leading
  // dimension is still refused.
  if (rows < 0 || cols < 0 || elem <= 0 || lds <= 0 || ldd <= 0 || lds < rows || ldd < rows)
    return CUBLAS_STATUS_INVALID_VALUE;
  if (rows == 0 || cols == 0) return CUBLAS_STATUS_SUCCESS;
  // One side is device memory, chosen by src_dev, and that side alone is range-checked. The host
  // pointer is used as given and must cover the same layout with its own leading dimension.
  const void* dev = src_dev ? src : dst;
  const int64_t ld = src_dev ? lds : ldd;
  if (!kern::in_device(dev, {0, kern::span(rows, cols, ld)}, static_cast<uint64_t>(elem)))
    return CUBLAS_STATUS_MAPPING_ERROR;
  // Blocking like a copy on the legacy default stream: earlier work finishes first.
  simdrv::CUcontext cur = nullptr;
  // Without a current context the wait is skipped. If the wait fails, the call returns before any
  // byte is copied.
  if (simdrv::cuCtxGetCurrent(&cur) == simdrv::CUDA_SUCCESS && cur &&
      simdrv::cuCtxSynchronize() != simdrv::CUDA_SUCCESS)
    return CUBLAS_STATUS_MAPPING_ERROR;
  // Copying column by column leaves the destination's padding between rows and ldd untouched. The
  // index is widened to 64 bits before multiplying, since a product such as 50000 * 50000 already
  // exceeds an int.
  for (int j = 0; j < cols; ++j)
    std::memcpy(static_cast<char*>(dst) + static_cast<int64_t>(j) * ldd * elem,
                static_cast<const char*>(src) + static_cast<int64_t>(j) * lds * elem,
                static_cast<size_t>(rows) * elem);
  return CUBLAS_STATUS_SUCCESS;
}

// Vector counterpart of copy2d(), with the same order of steps: check, wait for the context, then
// copy on the calling thread.
cublasStatus_t copy_vec(int n, int elem, const void* src, int incs, void* dst, int incd,
                        bool src_dev) {
  // Unlike gemv(), negative increments are refused here, so element i is found at i * inc on both
  // sides.
  if (n < 0 || elem <= 0 || incs <= 0 || incd <= 0) return CUBLAS_STATUS_INVALID_VALUE;
  if (n == 0) return CUBLAS_STATUS_SUCCESS;
  const void* dev = src_dev ? src : dst;
  const int64_t inc = src_dev ? incs : incd;
  // inc is 64-bit so that the product cannot overflow an int. Four elements with an increment of 3
  // cover 3 * 3 + 1 = 10 elements.
  if (!kern::in_device(dev, {0, (n - 1) * inc + 1}, static_cast<uint64_t>(elem)))
    return CUBLAS_STATUS_MAPPING_ERROR;
  simdrv::CUcontext cur = nullptr;
  if (simdrv::cuCtxGetCurrent(&cur) == simdrv::CUDA_SUCCESS && cur &&
      simdrv::cuCtxSynchronize() != simdrv::CUDA_SUCCESS)
    return CUBLAS_STATUS_MAPPING_ERROR;
  // Elements are copied singly because the two increments may differ; destination elements in the
  // gaps keep their contents.
  for (int i = 0; i < n; ++i)
    std::memcpy(static_cast<char*>(dst) + static_cast<int64_t>(i) * incd * elem,
                static_cast<const char*>(src) + static_cast<int64_t>(i) * incs * elem,
                static_cast<size_t>(elem));
  return CUBLAS_STATUS_SUCCESS;
}

}  // namespace

// ---- handle, stream, modes ----

cublasStatus_t cublasCreate_v2(cublasHandle_t* out) {
  if (!out) return CUBLAS_STATUS_INVALID_VALUE;
  // The library works in the caller's current context, or the primary context of device 0.
  if (simdrv::ensure_context() != simdrv::CUDA_SUCCESS) return CUBLAS_STATUS_NOT_INITIALIZED;
  // The context found now is stored for good: submit() uses it for this handle's products even if
  // the caller later makes another context current.
  simdrv::CUcontext ctx = nullptr;
  if (simdrv::cuCtxGetCurrent(&ctx) != simdrv::CUDA_SUCCESS || !ctx)
    return CUBLAS_STATUS_NOT_INITIALIZED;
  auto* h = new Handle;
  h->ctx = ctx;
  {
    // Registration comes before the handle is handed out, because get() refuses any handle that is
    // not in the set.
    std::lock_guard<std::mutex> lock(g_mu);
    live().insert(h);
  }
  *out = reinterpret_cast<cublasHandle_t>(h);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasDestroy_v2(cublasHandle_t handle) {
  auto* h = reinterpret_cast<Handle*>(handle);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Erasing under the lock is both the validity test and the claim to delete: if two threads
    // destroy the same handle, one erase returns 1 and the other 0, so it is freed once. A null
    // handle also ends here.
    if (live().erase(h) == 0) return CUBLAS_STATUS_NOT_INITIALIZED;
  }
  // Work already queued keeps only its own copies of the handle's settings.
  delete h;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSetStream_v2(cublasHandle_t handle, cudaStream_t s) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  // Affects later products only; work already submitted stays on the stream it was queued on.
  h->stream = s;
  // Setting a stream resets the workspace to the default one, as documented.
  h->workspace = nullptr;
  h->workspace_size = 0;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGetStream_v2(cublasHandle_t handle, cudaStream_t* s) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!s) return CUBLAS_STATUS_INVALID_VALUE;
  *s = h->stream;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSetPointerMode_v2(cublasHandle_t handle, cublasPointerMode_t mode) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  // Unknown modes must be stopped here, because take_scalar() treats everything other than device
  // mode as host mode and would dereference the pointer at once.
  if (mode != CUBLAS_POINTER_MODE_HOST && mode != CUBLAS_POINTER_MODE_DEVICE)
    return CUBLAS_STATUS_INVALID_VALUE;
  // Queued work is unaffected, as its scalars were captured under the mode in force when it was
  // submitted.
  h->pointer_mode = mode;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGetPointerMode_v2(cublasHandle_t handle, cublasPointerMode_t* mode) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!mode) return CUBLAS_STATUS_INVALID_VALUE;
  *mode = h->pointer_mode;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSetMathMode(cublasHandle_t handle, cublasMath_t mode) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  // The disallow flag can be combined with any base mode, so it is masked off for the range check;
  // the full value, flag included, is what gets stored and returned.
  const int base = mode & ~CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION;
  if (base < CUBLAS_DEFAULT_MATH || base > CUBLAS_TF32_TENSOR_OP_MATH)
    return CUBLAS_STATUS_INVALID_VALUE;
  h->math = mode;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGetMathMode(cublasHandle_t handle, cublasMath_t* mode) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!mode) return CUBLAS_STATUS_INVALID_VALUE;
  *mode = h->math;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSetAtomicsMode(cublasHandle_t handle, cublasAtomicsMode_t mode) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (mode != CUBLAS_ATOMICS_NOT_ALLOWED && mode != CUBLAS_ATOMICS_ALLOWED)
    return CUBLAS_STATUS_INVALID_VALUE;
  h->atomics = mode;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGetAtomicsMode(cublasHandle_t handle, cublasAtomicsMode_t* mode) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!mode) return CUBLAS_STATUS_INVALID_VALUE;
  *mode = h->atomics;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSetWorkspace_v2(cublasHandle_t handle, void* ws, size_t size) {
  Handle* h = get(handle);
  if (!h) return CUBLAS_STATUS_NOT_INITIALIZED;
  // The size is in bytes, hence the element size of 1. A size of 0 skips the check, so a null
  // pointer with size 0 clears the workspace.
  if (size > 0 && !kern::in_device(ws, {0, static_cast<int64_t>(size)}, 1))
    return CUBLAS_STATUS_INVALID_VALUE;
  h->workspace = ws;
  h->workspace_size = size;
  return CUBLAS_STATUS_SUCCESS;
}

// ---- version, status texts ----

constexpr int kMajor = 12, kMinor = 6, kPatch = 4;

// Packs the version into one decimal number: 12 * 10000 + 6 * 100 + 4 = 120604. It needs a live
// handle, whereas cublasGetProperty() reports the same parts without one.
cublasStatus_t cublasGetVersion_v2(cublasHandle_t handle, int* v) {
  if (!get(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!v) return CUBLAS_STATUS_INVALID_VALUE;
  *v = kMajor * 10000 + kMinor * 100 + kPatch;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGetProperty(libraryPropertyType type, int* v) {
  if (!v) return CUBLAS_STATUS_INVALID_VALUE;
  // The selector values 0, 1 and 2 pick major, minor and patch; on any other value *v is left
  // unwritten.
  switch (type) {
    case 0: *v = kMajor; return CUBLAS_STATUS_SUCCESS;
    case 1: *v = kMinor; return CUBLAS_STATUS_SUCCESS;
    case 2: *v = kPatch; return CUBLAS_STATUS_SUCCESS;
    default: return CUBLAS_STATUS_INVALID_VALUE;
  }
}

// A separate literal, not derived from kMajor and kMinor, so changing those does not change it.
size_t cublasGetCudartVersion() { return 12060; }

const char* cublasGetStatusName(cublasStatus_t s) {
  return blas_text::status_name(s);
}

const char* cublasGetStatusString(cublasStatus_t s) {
  return blas_text::status_text(s);
}

// Prints and returns without stopping the program. The fallback matters because passing a null
// pointer to %s is undefined.
void cublasXerbla(const char* name, int info) {
  std::fprintf(stderr, " ** On entry to %s parameter number %d had an illegal value\n",
               name ? name : "?", info);
}

// ---- copies ----

cublasStatus_t cublasSetMatrix(int rows, int cols, int elem, const void* a, int lda, void* b,
                               int ldb) {
  // The final false marks the destination b as the device side to be range-checked;
  // cublasGetMatrix() passes true, which makes it the source a.
  return copy2d(rows, cols, elem, a, lda, b, ldb, false);
}
cublasStatus_t cublasGetMatrix(int rows, int cols, int elem, const void* a, int lda, void* b,
                               int ldb) {
  return copy2d(rows, cols, elem, a, lda, b, ldb, true);
}
cublasStatus_t cublasSetVector(int n, int elem, const void* x, int incx, void* y, int incy) {
  // Same convention as the matrix copies: false means y is on the device, true in
  // cublasGetVector() means x is.
  return copy_vec(n, elem, x, incx, y, incy, false);
}
cublasStatus_t cublasGetVector(int n, int elem, const void* x, int incx, void* y, int incy) {
  return copy_vec(n, elem, x, incx, y, incy, true);
}

// ---- gemm ----

cublasStatus_t cublasSgemm_v2(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb, int m,
                              int n, int k, const float* alpha, const float* A, int lda,
                              const float* B, int ldb, const float* beta, float* C, int ldc) {
  // A single product is a batch of one with zero strides; with one batch the strides drop out of
  // both the extents and the addressing. The int sizes widen to int64_t, so this and the _64 form
  // share one path.
  return gemm<float, float>(h, ta, tb, m, n, k, alpha, A, lda, 0, B, ldb, 0, beta, C, ldc, 0, 1);
}
cublasStatus_t cublasSgemm_v2_64(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb,
                                 int64_t m, int64_t n, int64_t k, const float* alpha,
                                 const float* A, int64_t lda, const float* B, int64_t ldb,
                                 const float* beta, float* C, int64_t ldc) {
  return gemm<float, float>(h, ta, tb, m, n, k, alpha, A, lda, 0, B, ldb, 0, beta, C, ldc, 0, 1);
}
cublasStatus_t cublasDgemm_v2(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb, int m,
                              int n, int k, const double* alpha, const double* A, int lda,
                              const double* B, int ldb, const double* beta, double* C, int ldc) {
  return gemm<double, double>(h, ta, tb, m, n, k, alpha, A, lda, 0, B, ldb, 0, beta, C, ldc, 0, 1);
}
cublasStatus_t cublasDgemm_v2_64(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb,
                                 int64_t m, int64_t n, int64_t k, const double* alpha,
                                 const double* A, int64_t lda, const double* B, int64_t ldb,
                                 const double* beta, double* C, int64_t ldc) {
  return gemm<double, double>(h, ta, tb, m, n, k, alpha, A, lda, 0, B, ldb, 0, beta, C, ldc, 0, 1);
}
cublasStatus_t cublasSgemmStridedBatched(cublasHandle_t h, cublasOperation_t ta,
                                         cublasOperation_t tb, int m, int n, int k,
                                         const float* alpha, const float* A, int lda,
                                         long long int sa, const float* B, int ldb,
                                         long long int sb, const float* beta, float* C, int ldc,
                                         long long int sc, int batch) {
  // Strides count elements, not bytes, and are passed on unscaled; the kernel adds them to typed
  // pointers.
  return gemm<float, float>(h, ta, tb, m, n, k, alpha, A, lda, sa, B, ldb, sb, beta, C, ldc, sc,
                            batch);
}
cublasStatus_t cublasSgemmStridedBatched_64(cublasHandle_t h, cublasOperation_t ta,
                                            cublasOperation_t tb, int64_t m, int64_t n, int64_t k,
                                            const float* alpha, const float* A, int64_t lda,
                                            long long int sa, const float* B, int64_t ldb,
                                            long long int sb, const float* beta, float* C,
                                            int64_t ldc, long long int sc, int64_t batch) {
  return gemm<float, float>(h, ta, tb, m, n, k, alpha, A, lda, sa, B, ldb, sb, beta, C, ldc, sc,
                            batch);
}
cublasStatus_t cublasDgemmStridedBatched(cublasHandle_t h, cublasOperation_t ta,
                                         cublasOperation_t tb, int m, int n, int k,
                                         const double* alpha, const double* A, int lda,
                                         long long int sa, const double* B, int ldb,
                                         long long int sb, const double* beta, double* C, int ldc,
                                         long long int sc, int batch) {
  return gemm<double, double>(h, ta, tb, m, n, k, alpha, A, lda, sa, B, ldb, sb, beta, C, ldc, sc,
                              batch);
}
cublasStatus_t cublasDgemmStridedBatched_64(cublasHandle_t h, cublasOperation_t ta,
                                            cublasOperation_t tb, int64_t m, int64_t n, int64_t k,
                                            const double* alpha, const double* A, int64_t lda,
                                            long long int sa, const double* B, int64_t ldb,
                                            long long int sb, const double* beta, double* C,
                                            int64_t ldc, long long int sc, int64_t batch) {
  return gemm<double, double>(h, ta, tb, m, n, k, alpha, A, lda, sa, B, ldb, sb, beta, C, ldc, sc,
                              batch);
}
cublasStatus_t cublasGemmEx(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb, int m,
                            int n, int k, const void* alpha, const void* A, cudaDataType at,
                            int lda, const void* B, cudaDataType bt, int ldb, const void* beta,
                            void* C, cudaDataType ct, int ldc, cublasComputeType_t comp,
                            cublasGemmAlgo_t) {
  // The algorithm argument is unnamed and ignored, since there is one kernel to choose from.
  return gemm_ex(h, ta, tb, m, n, k, alpha, A, at, lda, 0, B, bt, ldb, 0, beta, C, ct, ldc, 0, 1,
                 comp);
}
cublasStatus_t cublasGemmEx_64(cublasHandle_t h, cublasOperation_t ta, cublasOperation_t tb,
                               int64_t m, int64_t n, int64_t k, const void* alpha, const void* A,
                               cudaDataType at, int64_t lda, const void* B, cudaDataType bt,
                               int64_t ldb, const void* beta, void* C, cudaDataType ct,
                               int64_t ldc, cublasComputeType_t comp, cublasGemmAlgo_t) {
  return gemm_ex(h, ta, tb, m, n, k, alpha, A, at, lda, 0, B, bt, ldb, 0, beta, C, ct, ldc, 0, 1,
                 comp);
}
cublasStatus_t cublasGemmStridedBatchedEx(cublasHandle_t h, cublasOperation_t ta,
                                          cublasOperation_t tb, int m, int n, int k,
                                          const void* alpha, const void* A, cudaDataType at,
                                          int lda, long long int sa, const void* B,
                                          cudaDataType bt, int ldb, long long int sb,
                                          const void* beta, void* C, cudaDataType ct, int ldc,
                                          long long int sc, int batch, cublasComputeType_t comp,
                                          cublasGemmAlgo_t) {
  // The strides count elements of the given data type, so they need no conversion once gemm_ex()
  // has cast the pointers.
  return gemm_ex(h, ta, tb, m, n, k, alpha, A, at, lda, sa, B, bt, ldb, sb, beta, C, ct, ldc, sc,
                 batch, comp);
}
cublasStatus_t cublasGemmStridedBatchedEx_64(cublasHandle_t h, cublasOperation_t ta,
                                             cublasOperation_t tb, int64_t m, int64_t n,
                                             int64_t k, const void* alpha, const void* A,
                                             cudaDataType at, int64_t lda, long long int sa,
                                             const void* B, cudaDataType bt, int64_t ldb,
                                             long long int sb, const void* beta, void* C,
                                             cudaDataType ct, int64_t ldc, long long int sc,
                                             int64_t batch, cublasComputeType_t comp,
                                             cublasGemmAlgo_t) {
  return gemm_ex(h, ta, tb, m, n, k, alpha, A, at, lda, sa, B, bt, ldb, sb, beta, C, ct, ldc, sc,
                 batch, comp);
}

// ---- gemv ----

cublasStatus_t cublasSgemv_v2(cublasHandle_t h, cublasOperation_t t, int m, int n,
                              const float* alpha, const float* A, int lda, const float* x,
                              int incx, const float* beta, float* y, int incy) {
  // One batch with zero strides, as in the single gemm forms. The signed increments pass through
  // unchanged, and gemv() resolves their direction.
  return gemv<float>(h, t, m, n, alpha, A, lda, 0, x, incx, 0, beta, y, incy, 0, 1);
}
cublasStatus_t cublasSgemv_v2_64(cublasHandle_t h, cublasOperation_t t, int64_t m, int64_t n,
                                 const float* alpha, const float* A, int64_t lda, const float* x,
                                 int64_t incx, const float* beta, float* y, int64_t incy) {
  return gemv<float>(h, t, m, n, alpha, A, lda, 0, x, incx, 0, beta, y, incy, 0, 1);
}
cublasStatus_t cublasDgemv_v2(cublasHandle_t h, cublasOperation_t t, int m, int n,
                              const double* alpha, const double* A, int lda, const double* x,
                              int incx, const double* beta, double* y, int incy) {
  return gemv<double>(h, t, m, n, alpha, A, lda, 0, x, incx, 0, beta, y, incy, 0, 1);
}
cublasStatus_t cublasDgemv_v2_64(cublasHandle_t h, cublasOperation_t t, int64_t m, int64_t n,
                                 const double* alpha, const double* A, int64_t lda,
                                 const double* x, int64_t incx, const double* beta, double* y,
                                 int64_t incy) {
  return gemv<double>(h, t, m, n, alpha, A, lda, 0, x, incx, 0, beta, y, incy, 0, 1);
}
cublasStatus_t cublasSgemvStridedBatched(cublasHandle_t h, cublasOperation_t t, int m, int n,
                                         const float* alpha, const float* A, int lda,
                                         long long int sa, const float* x, int incx,
                                         long long int sx, const float* beta, float* y, int incy,
                                         long long int sy, int batch) {
  // sa, sx and sy are the distances in elements between consecutive matrices and vectors; they are
  // separate from incx and incy, which space the elements inside one vector.
  return gemv<float>(h, t, m, n, alpha, A, lda, sa, x, incx, sx, beta, y, incy, sy, batch);
}
cublasStatus_t cublasDgemvStridedBatched(cublasHandle_t h, cublasOperation_t t, int m, int n,
                                         const double* alpha, const double* A, int lda,
                                         long long int sa, const double* x, int incx,
                                         long long int sx, const double* beta, double* y,
                                         int incy, long long int sy, int batch) {
  return gemv<double>(h, t, m, n, alpha, A, lda, sa, x, incx, sx, beta, y, incy, sy, batch);
}

}  // namespace sim::blas
