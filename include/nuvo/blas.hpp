// cuBLAS calls on device buffers (column-major, as cuBLAS itself).
//
//   auto blas = NUVO_TRY(ombrix::cublas::safe::CudaBlas::create(stream));
//   // scores (n x q) = database^T (n x d)^T... : C = alpha op(A) op(B) + beta C
//   NUVO_TRY(nuvo::blas::gemm(blas, nuvo::blas::Op::T, nuvo::blas::Op::N, n, q, d,
//                             1.0f, database, d, queries, d, 0.0f, scores, n));
//
// Each call checks that every buffer holds the elements its shape and leading dimension
// reach (an error value naming the buffer, instead of a read past its end on the device),
// runs on the handle's stream ordered like the layer's own buffer operations (after the
// buffers' writers, and for the output its readers, when the context runs several
// streams; their events recorded after), and is charged to the GPU fuel like every cuBLAS
// call. A cuBLAS failure comes back as the error value of its CublasError.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "nuvo/error.hpp"
#include "nuvo/try.hpp"
#include "ombrix/cublas/result/result.hpp"
#include "ombrix/cublas/safe/safe.hpp"
#include "ombrix/driver/safe/slice.hpp"
#include "ombrix/driver/safe/sync_on_drop.hpp"

namespace nuvo::blas {

using ombrix::cublas::safe::CudaBlas;
using ombrix::driver::safe::CudaSlice;

enum class Op { N, T };  // as stored, transposed

namespace detail {
namespace safe = ombrix::driver::safe;
namespace cb = ombrix::cublas;

inline cb::sys::cublasOperation_t op_of(Op op) {
  return op == Op::N ? cb::sys::CUBLAS_OP_N : cb::sys::CUBLAS_OP_T;
}

// Elements a rows x cols column-major matrix with leading dimension ld reaches.
inline Error check_matrix(const char* call, const char* name, std::int64_t rows,
                          std::int64_t cols, std::int64_t ld, std::uint64_t have) {
  if (rows < 0 || cols < 0) {
    return Error::make(std::string(call) + ": " + name + " has a negative dimension");
  }
  if (ld < (rows > 1 ? rows : 1)) {
    return Error::make(std::string(call) + ": the leading dimension of " + name + " (" +
                       std::to_string(ld) + ") is below its " + std::to_string(rows) + " rows");
  }
  const std::uint64_t need =
      rows == 0 || cols == 0 ? 0 : static_cast<std::uint64_t>(ld) * (cols - 1) + rows;
  if (need > have) {
    return Error::make(std::string(call) + ": " + name + " needs " + std::to_string(need) +
                       " elements (" + std::to_string(rows) + " x " + std::to_string(cols) +
                       ", leading dimension " + std::to_string(ld) + "), the buffer holds " +
                       std::to_string(have));
  }
  return Error();
}

// Orders the call after the inputs' writers and the output's readers and writers, and
// records the inputs' read events and the output's write event when it ends.
template <class T>
class Ordered {
 public:
  Ordered(const safe::CudaStream& s, const CudaSlice<T>& in1, const CudaSlice<T>* in2,
          CudaSlice<T>& out)
      : in1_(safe::SyncOnDrop::record_event(in1.read_event(), s)),
        in2_(safe::SyncOnDrop::record_event(in2 ? in2->read_event() : nullptr, s)),
        out_(safe::SyncOnDrop::record_event(out.write_event(), s)) {
    if (!s.context()->is_in_multi_stream_mode()) return;
    safe::detail::wait_or_store(s, in1.write_event());
    if (in2) safe::detail::wait_or_store(s, in2->write_event());
    safe::detail::wait_or_store(s, out.read_event());
    safe::detail::wait_or_store(s, out.write_event());
  }

 private:
  safe::SyncOnDrop in1_, in2_, out_;
};
}  // namespace detail

// C (m x n) = alpha op(A) op(B) + beta C, with op(A) m x k and op(B) k x n.
template <class T>
  requires(std::is_same_v<T, float> || std::is_same_v<T, double>)
Error gemm(const CudaBlas& blas, Op ta, Op tb, int m, int n, int k, T alpha,
           const CudaSlice<T>& a, int lda, const CudaSlice<T>& b, int ldb, T beta,
           CudaSlice<T>& c, int ldc) {
  namespace cb = ombrix::cublas;
  const bool an = ta == Op::N, bn = tb == Op::N;
  if (Error e = detail::check_matrix("gemm", "A", an ? m : k, an ? k : m, lda, a.len())) return e;
  if (Error e = detail::check_matrix("gemm", "B", bn ? k : n, bn ? n : k, ldb, b.len())) return e;
  if (Error e = detail::check_matrix("gemm", "C", m, n, ldc, c.len())) return e;
  const auto& stream = *blas.stream();
  NUVO_TRY(stream.context()->bind_to_thread());
  detail::Ordered<T> ordered(stream, a, &b, c);
  auto pa = reinterpret_cast<const T*>(a.device_ptr());
  auto pb = reinterpret_cast<const T*>(b.device_ptr());
  auto pc = reinterpret_cast<T*>(c.device_ptr());
  if constexpr (std::is_same_v<T, float>) {
    NUVO_TRY(cb::result::sgemm(blas.handle(), detail::op_of(ta), detail::op_of(tb), m, n, k,
                               &alpha, pa, lda, pb, ldb, &beta, pc, ldc));
  } else {
    NUVO_TRY(cb::result::dgemm(blas.handle(), detail::op_of(ta), detail::op_of(tb), m, n, k,
                               &alpha, pa, lda, pb, ldb, &beta, pc, ldc));
  }
  return Error();
}

// y = alpha op(A) x + beta y, with A m x n as stored (x and y dense, increment 1).
template <class T>
  requires(std::is_same_v<T, float> || std::is_same_v<T, double>)
Error gemv(const CudaBlas& blas, Op trans, int m, int n, T alpha, const CudaSlice<T>& a, int lda,
           const CudaSlice<T>& x, T beta, CudaSlice<T>& y) {
  namespace cb = ombrix::cublas;
  const bool tn = trans == Op::N;
  if (Error e = detail::check_matrix("gemv", "A", m, n, lda, a.len())) return e;
  const int xs = tn ? n : m, ys = tn ? m : n;
  if (Error e = detail::check_matrix("gemv", "x", xs, 1, xs > 1 ? xs : 1, x.len())) return e;
  if (Error e = detail::check_matrix("gemv", "y", ys, 1, ys > 1 ? ys : 1, y.len())) return e;
  const auto& stream = *blas.stream();
  NUVO_TRY(stream.context()->bind_to_thread());
  detail::Ordered<T> ordered(stream, a, &x, y);
  auto pa = reinterpret_cast<const T*>(a.device_ptr());
  auto px = reinterpret_cast<const T*>(x.device_ptr());
  auto py = reinterpret_cast<T*>(y.device_ptr());
  if constexpr (std::is_same_v<T, float>) {
    NUVO_TRY(cb::result::sgemv(blas.handle(), detail::op_of(trans), m, n, &alpha, pa, lda, px, 1,
                               &beta, py, 1));
  } else {
    NUVO_TRY(cb::result::dgemv(blas.handle(), detail::op_of(trans), m, n, &alpha, pa, lda, px, 1,
                               &beta, py, 1));
  }
  return Error();
}

}  // namespace nuvo::blas
