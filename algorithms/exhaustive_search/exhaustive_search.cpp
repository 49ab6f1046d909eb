// exhaustive_search: the exact nearest neighbour of every query, on the GPU.
//
// Per batch of queries: squared norms by kernel, every query-row dot product by cuBLAS
// (cublasSgemm_v2, so the layer charges it as GPU fuel), the best few rows per query by
// the product form qn + rn - 2 q.r, then those few re-ranked by the distance summed in
// dimension order, which is what the evaluation sums. A query whose re-ranking cannot
// rule out a row outside its list (the product form's rounding is bounded, and the bound
// is checked) is scanned exactly over the whole database, so the answer is exact.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "nuvo/algorithm.hpp"
#include "nuvo/line_writer.hpp"
#include "ombrix/cublas/result/result.hpp"
#include "ombrix/cublas/safe/safe.hpp"
#include "ombrix/driver/safe/launch.hpp"
#include "search_common/search_common.hpp"

namespace nuvo_algorithms::vector_search::exhaustive_search {

namespace {

namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;
namespace blas = ombrix::cublas;
using search::Error;
using search::IntegerKey;

constexpr std::uint64_t kMaxKeep = 64;  // ES_MAX_KEEP in the kernels
constexpr std::uint64_t kUnbounded = 0xffffffffull;

constexpr IntegerKey kCandidates{"candidates", 8, 1, kMaxKeep};
constexpr IntegerKey kQueryBatch{"query_batch", 0, 0, kUnbounded};
constexpr IntegerKey kDatabaseBatch{"database_batch", 0, 0, kUnbounded};

struct Plan {
  std::uint32_t keep, query_batch, database_batch;
};

// Device bytes the batches take: per query of a batch its norm, candidate list
// and answer; per row of a chunk its norm and one product per query.
std::uint64_t batch_bytes(std::uint64_t qb, std::uint64_t rb, std::uint64_t keep) {
  return qb * (4 + 8 * keep + 8) + rb * 4 + qb * rb * 4 + 64;
}

search::Result<Plan> plan(const search::Hyperparameters& hp, std::uint32_t num_queries,
                          std::uint32_t database_size, std::uint64_t available) {
  auto keep = hp.integer(kCandidates);
  if (!keep) return std::move(keep).take_error();
  auto qb_r = hp.integer(IntegerKey{kQueryBatch.key, 0, 0, num_queries});
  if (!qb_r) return std::move(qb_r).take_error();
  auto rb_r = hp.integer(IntegerKey{kDatabaseBatch.key, 0, 0, database_size});
  if (!rb_r) return std::move(rb_r).take_error();
  const std::uint64_t k = *keep;
  std::uint64_t qb = *qb_r, rb = *rb_r;
  // Products are the bulk; a quarter of a GiB of them keeps batches large
  // enough for the product to run at speed without holding memory the rest of
  // the job could use.
  constexpr std::uint64_t kMaxProducts = 64ull << 20;
  const std::uint64_t budget = available;
  const std::uint64_t min_q = std::min<std::uint64_t>(num_queries, 64);
  if (qb == 0 && rb == 0) {
    rb = database_size;
    qb = std::min<std::uint64_t>(num_queries, std::max<std::uint64_t>(1, kMaxProducts / rb));
    while (qb > min_q && batch_bytes(qb, rb, k) > budget) qb = std::max(min_q, qb / 2);
    if (batch_bytes(qb, rb, k) > budget) {
      // Not even `min_q` queries against the whole database: split the database, and take
      // one query at a time when not even a chunk of one row fits `min_q` of them.
      for (;;) {
        const std::uint64_t fixed = qb * (12 + 8 * k) + 64;
        rb = budget > fixed ? (budget - fixed) / (qb * 4 + 4) : 0;
        rb = std::min<std::uint64_t>(rb, database_size);
        if (rb > 0 || qb == 1) break;
        qb = 1;
      }
    }
  } else if (qb == 0) {
    const std::uint64_t fixed = rb * 4 + 64;
    qb = budget > fixed ? (budget - fixed) / (12 + 8 * k + rb * 4) : 0;
    qb = std::min<std::uint64_t>({qb, num_queries, std::max<std::uint64_t>(1, kMaxProducts / rb)});
  } else if (rb == 0) {
    const std::uint64_t fixed = qb * (12 + 8 * k) + 64;
    rb = budget > fixed ? (budget - fixed) / (qb * 4 + 4) : 0;
    rb =
        std::min<std::uint64_t>({rb, database_size, std::max<std::uint64_t>(1, kMaxProducts / qb)});
  }
  if (qb == 0 || rb == 0)
    return Error::make("exhaustive_search: not enough device memory for one batch (" +
                       std::to_string(available) + " bytes available, at least " +
                       std::to_string(batch_bytes(1, 1, k)) + " needed)");
  // Batches given by hand may ask for more than there is; passing a tracked limit would end
  // the process, so they are refused instead.
  if (batch_bytes(qb, rb, k) > budget)
    return Error::make("exhaustive_search: batches of " + std::to_string(qb) + " queries and " +
                       std::to_string(rb) + " vectors need " +
                       std::to_string(batch_bytes(qb, rb, k)) + " bytes of device memory, " +
                       std::to_string(available) + " available");
  return Plan{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(qb),
              static_cast<std::uint32_t>(rb)};
}

Error run(const vs::Challenge& challenge, const nuvo::SolutionCallback& solution,
          const nuvo::HyperParameters* hyperparameters, const safe::CudaModule& module,
          const nuvo::Handle<nuvo::CudaStream>& stream_handle) {
  const search::Hyperparameters hp("exhaustive_search", hyperparameters);
  NUVO_SEARCH_PASS(hp.refuse_unknown({kCandidates.key, kQueryBatch.key, kDatabaseBatch.key}));
  const safe::CudaStream& stream = *stream_handle;
  const std::uint32_t nq = challenge.num_queries, nb = challenge.database_size,
                      dims = challenge.vector_dims;
  if (nq == 0) return search::submit_answer(solution, {});
  if (nb == 0 || dims == 0) return Error::make("exhaustive_search: the instance has no database");

  const std::uint64_t available = NUVO_SEARCH_TAKE(search::available_device_bytes(stream));
  const Plan p = NUVO_SEARCH_TAKE(plan(hp, nq, nb, available));

  const safe::CudaFunction norms_fn = NUVO_SEARCH_TRY("exhaustive_search: kernel es_row_norms",
                                                      module.load_function("es_row_norms"));
  const safe::CudaFunction select_fn =
      NUVO_SEARCH_TRY("exhaustive_search: kernel es_select", module.load_function("es_select"));
  const safe::CudaFunction rerank_fn =
      NUVO_SEARCH_TRY("exhaustive_search: kernel es_rerank", module.load_function("es_rerank"));
  const std::uint32_t sms = NUVO_SEARCH_TAKE(search::multiprocessors(stream));

  blas::safe::CudaBlas cublas =
      NUVO_SEARCH_TRY("exhaustive_search: cannot create the cuBLAS handle",
                      blas::safe::CudaBlas::create(nuvo::Handle<nuvo::CudaStream>(stream_handle)));

  const char* const kAlloc = "exhaustive_search: device allocation";
  safe::CudaSlice<float> query_norms = NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(p.query_batch));
  safe::CudaSlice<float> row_norms = NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(p.database_batch));
  safe::CudaSlice<float> dots =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(std::size_t{p.query_batch} * p.database_batch));
  safe::CudaSlice<float> best_d =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(std::size_t{p.query_batch} * p.keep));
  safe::CudaSlice<std::uint32_t> best_i =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<std::uint32_t>(std::size_t{p.query_batch} * p.keep));
  safe::CudaSlice<std::uint64_t> answer =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<std::uint64_t>(p.query_batch));
  // [0]: the largest row norm seen, [1]: a sink for the query norms' maximum,
  // [2]: full scans.
  safe::CudaSlice<std::uint32_t> words =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc_zeros<std::uint32_t>(3));
  const std::uint64_t words_ptr = words.device_ptr();
  const std::uint64_t max_row_ptr = words_ptr, query_max_ptr = words_ptr + 4,
                      scans_ptr = words_ptr + 8;

  const auto* db = reinterpret_cast<const float*>(challenge.d_database_vectors.device_ptr());
  const auto* qs = reinterpret_cast<const float*>(challenge.d_query_vectors.device_ptr());
  const std::uint32_t chunks = (nb + p.database_batch - 1) / p.database_batch;
  bool row_norms_ready = false;
  std::vector<std::uint64_t> indexes;
  indexes.reserve(nq);

  for (std::uint32_t q0 = 0; q0 < nq; q0 += p.query_batch) {
    const std::uint32_t qcount = std::min(p.query_batch, nq - q0);
    {
      const unsigned long long first = q0;
      const std::uint32_t threads = search::threads_for(qcount, sms);
      NUVO_SEARCH_CHECK("exhaustive_search: query norms",
                        stream.launch_builder(norms_fn)
                            .arg(challenge.d_query_vectors)
                            .arg(first)
                            .arg(qcount)
                            .arg(dims)
                            .arg(query_norms)
                            .arg(query_max_ptr)
                            .launch(safe::LaunchConfig{
                                {search::blocks_for(qcount, threads), 1, 1}, {threads, 1, 1}, 0}));
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
      const std::uint32_t r0 = c * p.database_batch;
      const std::uint32_t rows = std::min(p.database_batch, nb - r0);
      if (!row_norms_ready) {
        const unsigned long long first = r0;
        const std::uint32_t threads = search::threads_for(rows, sms);
        NUVO_SEARCH_CHECK("exhaustive_search: database norms",
                          stream.launch_builder(norms_fn)
                              .arg(challenge.d_database_vectors)
                              .arg(first)
                              .arg(rows)
                              .arg(dims)
                              .arg(row_norms)
                              .arg(max_row_ptr)
                              .launch(safe::LaunchConfig{
                                  {search::blocks_for(rows, threads), 1, 1}, {threads, 1, 1}, 0}));
        row_norms_ready = chunks == 1;  // one chunk: its norms serve every batch
      }
      const float one = 1.0f, zero = 0.0f;
      NUVO_SEARCH_CHECK(
          "exhaustive_search: cublasSgemm_v2",
          blas::result::sgemm(cublas.handle(), blas::sys::CUBLAS_OP_T, blas::sys::CUBLAS_OP_N,
                              static_cast<int>(rows), static_cast<int>(qcount),
                              static_cast<int>(dims), &one, db + std::size_t{r0} * dims,
                              static_cast<int>(dims), qs + std::size_t{q0} * dims,
                              static_cast<int>(dims), &zero,
                              reinterpret_cast<float*>(dots.device_ptr()), static_cast<int>(rows)));
      const std::uint32_t first_chunk = c == 0 ? 1u : 0u;
      const std::uint32_t threads = search::threads_for(qcount, sms);
      NUVO_SEARCH_CHECK("exhaustive_search: candidate selection",
                        stream.launch_builder(select_fn)
                            .arg(std::as_const(dots))
                            .arg(qcount)
                            .arg(rows)
                            .arg(r0)
                            .arg(std::as_const(query_norms))
                            .arg(std::as_const(row_norms))
                            .arg(p.keep)
                            .arg(first_chunk)
                            .arg(best_d)
                            .arg(best_i)
                            .launch(safe::LaunchConfig{
                                {search::blocks_for(qcount, threads), 1, 1}, {threads, 1, 1}, 0}));
    }
    const std::uint32_t threads = search::threads_for(qcount, sms);
    NUVO_SEARCH_CHECK("exhaustive_search: exact re-ranking",
                      stream.launch_builder(rerank_fn)
                          .arg(challenge.d_query_vectors)
                          .arg(q0)
                          .arg(qcount)
                          .arg(challenge.d_database_vectors)
                          .arg(nb)
                          .arg(dims)
                          .arg(p.keep)
                          .arg(std::as_const(best_d))
                          .arg(std::as_const(best_i))
                          .arg(std::as_const(query_norms))
                          .arg(max_row_ptr)
                          .arg(answer)
                          .arg(scans_ptr)
                          .launch(safe::LaunchConfig{
                              {search::blocks_for(qcount, threads), 1, 1}, {threads, 1, 1}, 0}));
    NUVO_SEARCH_PASS(search::append_answers("exhaustive_search: reading the answers back",
                                            stream, answer, qcount, indexes));
  }
  return search::submit_answer(solution, std::move(indexes));
}

const char* const kHelpText =
    "exhaustive_search: the exact nearest neighbour of every query.\n"
    "\n"
    "Per batch of queries it computes squared norms by kernel and every "
    "query-vector dot\n"
    "product with cuBLAS (cublasSgemm_v2, charged as GPU fuel), keeps the best "
    "candidates\n"
    "per query by |q|^2 + |x|^2 - 2 q.x, and re-ranks them by the distance "
    "summed in\n"
    "dimension order, as the evaluation sums it (ties: the lowest index). A "
    "query whose\n"
    "candidates cannot rule out a vector outside the list, given the rounding "
    "of the\n"
    "product form, is scanned exactly over the whole database. The answer is "
    "exact.\n"
    "\n"
    "Hyperparameters (a JSON object; unknown keys are refused):\n"
    "  candidates      integer, default 8, range [1, 64]: candidates re-ranked "
    "per query\n"
    "  query_batch     integer, default 0 (chosen from free device memory and "
    "the\n"
    "                  context's limit), range [0, num_queries]: queries per "
    "batch\n"
    "  database_batch  integer, default 0 (the whole database when memory "
    "allows),\n"
    "                  range [0, database_size]: database vectors per "
    "product\n";

}  // namespace

// Gives up the stream reference and then the module reference on every path.
nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            nuvo::SolutionCallback solution,
                            const nuvo::HyperParameters* hyperparameters,
                            nuvo::Handle<nuvo::CudaModule> module,
                            nuvo::Handle<nuvo::CudaStream> stream, const nuvo_device_properties*) {
  return search::solve("exhaustive_search: no challenge", challenge, solution, hyperparameters,
                       module, stream, run);
}

// Metered like the rest of the plug-in; the host runs help with a call's fuel budget. The
// text ends in its own line feed.
void help() {
  nuvo::LineWriter out(stdout);
  out.write(kHelpText);
}

}  // namespace nuvo_algorithms::vector_search::exhaustive_search

// The plug-in built from this file (nuvo_add_algorithm(exhaustive_search ...)) runs it.
NUVO_ALGORITHM(nuvo_algorithms::vector_search::exhaustive_search);
