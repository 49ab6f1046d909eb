/*
 * Finds nearest database rows on the host and supplies the cost estimate and the random baseline
 * that go with them. exact_nearest works through blocks of queries: for each one it runs over all
 * database chunks, turning matrix products into approximate distances and keeping a short list per
 * query, then re-ranks that list with exact_distance and falls back to a full scan where the
 * rounding margin leaves doubt. The product buffer and the lists are reused from block to block,
 * so each stage must finish before the next begins; parallel_for ensures this by joining its
 * threads before it returns.
 */
#include "reference.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>

#if NUVO_RUN_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace nuvo_run {

namespace {

// Candidates per query re-ranked exactly; more than enough for the generated
// distribution (the exactness does not depend on it: the rounding bound decides
// a full scan).
constexpr std::size_t kKeep = 8;
// Marks an empty slot or "no winner yet". Being the largest size_t, it loses every lower-index tie
// against a real row.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Queries and rows per product block: a 1024 x 8192 block of products is 32 MiB (larger
// query blocks read the database fewer times; 256 took 2.4 times as long).
constexpr std::size_t kQueryBlock = 1024;
constexpr std::size_t kRowBlock = 8192;

// Never more threads than items and never fewer than one: 16 threads for 3 items give 3, and no
// work at all still gives 1.
unsigned thread_count(unsigned threads, std::size_t work) {
  if (threads == 0) threads = reference_threads();
  return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(work, 1)));
}

// Runs body(i) for i in [0, n) on `threads` threads.
template <class F>
void parallel_for(std::size_t n, unsigned threads, F&& body) {
  threads = thread_count(threads, n);
  // Each index is handed out once, in no fixed assignment to threads, so body must be safe to run
  // at the same time for different i. It must not throw either: an exception that leaves a
  // std::thread ends the process.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is a worker as well. The joins below are needed before
  // returning, as the workers refer to locals of this call.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
}

// The evaluation's distance: squares summed in dimension order, rounded after
// each operation (never fused, whatever the target's default).
float exact_distance(const float* a, const float* b, std::uint32_t dims) {
#pragma clang fp contract(off)
  // The order of the additions is part of the result: summing in another order, or in vector
  // lanes, can round differently and change which of two close rows wins.
  float sum = 0.0f;
  for (std::uint32_t d = 0; d < dims; ++d) {
    const float diff = a[d] - b[d];
    sum += diff * diff;
  }
  return sum;
}

// May be fused or reordered, unlike exact_distance, because its result feeds only the product-form
// distances and the margin, never the final comparison.
float squared_norm(const float* a, std::uint32_t dims) {
  float sum = 0.0f;
  for (std::uint32_t d = 0; d < dims; ++d) sum += a[d] * a[d];
  return sum;
}

// The BLAS library's own threads are a process-wide setting; the products use them, the
// rest of the reference its own `threads`.
void set_blas_threads(unsigned threads) {
#if NUVO_RUN_HAVE_OPENBLAS_THREADS
  openblas_set_num_threads(static_cast<int>(threads));
#else
  (void)threads;
#endif
}

// dots[q * rows + r] = queries[q] . database[r] for `nq` queries and `rows`
// rows.
void products(const float* queries, std::size_t nq, const float* rows_data, std::size_t rows,
              std::uint32_t dims, float* dots, unsigned threads) {
#if NUVO_RUN_HAVE_OPENBLAS
  (void)threads;
  // The database block is passed as rows and transposed by the call. The zero factor on the output
  // makes BLAS ignore what an earlier block left in dots, and the output stride is the current
  // rows, so a short last chunk is packed tightly.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(nq), static_cast<int>(rows),
              static_cast<int>(dims), 1.0f, queries, static_cast<int>(dims), rows_data,
              static_cast<int>(dims), 0.0f, dots, static_cast<int>(rows));
#else
  parallel_for(nq, threads, [&](std::size_t q) {
    const float* a = queries + q * dims;
    for (std::size_t r = 0; r < rows; ++r) {
      const float* b = rows_data + r * dims;
      float s = 0.0f;
      for (std::uint32_t d = 0; d < dims; ++d) s += a[d] * b[d];
      dots[q * rows + r] = s;
    }
  });
#endif
}

// The best rows seen so far for one query, in ascending order of product-form distance. Unused
// slots sit at the end with distance infinity and index kNone.
struct Candidates {
  float distance[kKeep];
  std::size_t index[kKeep];
};

}  // namespace

unsigned reference_threads(const char* setting, unsigned hardware) {
  if (setting) {
    const long v = std::strtol(setting, nullptr, 10);
    // Text without a leading number gives 0 and falls through to the hardware count, as do
    // negative values and 4096 or more.
    if (v > 0 && v < 4096) return static_cast<unsigned>(v);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, hardware);
}

unsigned reference_threads() {
  return reference_threads(std::getenv("SIMDEV_THREADS"), std::thread::hardware_concurrency());
}

int blas_threads() {
#if NUVO_RUN_HAVE_OPENBLAS_THREADS
  return openblas_get_num_threads();
#else
  return 0;
#endif
}

std::vector<std::uint64_t> brute_force_nearest(std::span<const float> database,
                                               std::span<const float> queries, std::uint32_t dims,
                                               unsigned threads) {
  if (dims == 0 || database.size() % dims || queries.size() % dims)
    throw std::invalid_argument("exact_nearest: buffers are not whole rows");
  const std::size_t n_db = database.size() / dims, n_q = queries.size() / dims;
  std::vector<std::uint64_t> answer(n_q, 0);
  parallel_for(n_q, threads, [&](std::size_t q) {
    const float* a = queries.data() + q * dims;
    float best = std::numeric_limits<float>::infinity();
    std::size_t best_i = 0;
    // Rows are visited in ascending order and only a strictly smaller distance replaces the best,
    // so the lowest index wins a tie. An empty database leaves answer 0.
    for (std::size_t i = 0; i < n_db; ++i) {
      const float e = exact_distance(a, database.data() + i * dims, dims);
      if (e < best) {
        best = e;
        best_i = i;
      }
    }
    answer[q] = best_i;
  });
  return answer;
}

std::vector<std::uint64_t> exact_nearest(std::span<const float> database,
                                         std::span<const float> queries, std::uint32_t dims,
                                         unsigned threads, const ReferenceProgress& progress) {
  if (dims == 0 || database.size() % dims || queries.size() % dims)
    throw std::invalid_argument("exact_nearest: buffers are not whole rows");
  const std::size_t n_db = database.size() / dims, n_q = queries.size() / dims;
  std::vector<std::uint64_t> answer(n_q, 0);
  // Needed before the maximum below, which would otherwise be read from an empty vector.
  if (n_db == 0 || n_q == 0) return answer;
  if (threads == 0) threads = reference_threads();
  // Applies to the entire process and isn't restored on return. products is called from this
  // thread, outside any parallel_for, so the BLAS threads and ours take turns instead of
  // competing.
  set_blas_threads(threads);
  const float* db = database.data();
  const float* qs = queries.data();

  std::vector<float> row_norm(n_db);
  parallel_for(n_db, threads,
               [&](std::size_t i) { row_norm[i] = squared_norm(db + i * dims, dims); });
  // Bounds the norm of whichever rows end up outside a list, so one margin per query covers them
  // all.
  const float max_row_norm = *std::max_element(row_norm.begin(), row_norm.end());

  const std::size_t row_block = std::min(kRowBlock, n_db);
  std::vector<float> dots(std::min(kQueryBlock, n_q) * row_block);
  std::vector<Candidates> lists(std::min(kQueryBlock, n_q));
  // Rounded up so that a partial last block counts: 2500 queries make 3 blocks, the last with 452,
  // and 100000 rows make 13 chunks, the last with 1696.
  const std::size_t blocks = (n_q + kQueryBlock - 1) / kQueryBlock;
  const std::size_t chunks = (n_db + row_block - 1) / row_block;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t q0 = b * kQueryBlock, nq = std::min(kQueryBlock, n_q - q0);
    // The lists still hold the previous block's candidates, which belong to other queries, and
    // must be emptied first.
    for (std::size_t j = 0; j < nq; ++j) {
      std::fill(std::begin(lists[j].distance), std::end(lists[j].distance),
                std::numeric_limits<float>::infinity());
      std::fill(std::begin(lists[j].index), std::end(lists[j].index), kNone);
    }
    std::vector<float> query_norm(nq);
    for (std::size_t j = 0; j < nq; ++j) query_norm[j] = squared_norm(qs + (q0 + j) * dims, dims);
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t r0 = c * row_block, rows = std::min(row_block, n_db - r0);
      products(qs + q0 * dims, nq, db + r0 * dims, rows, dims, dots.data(), threads);
      // Rows in ascending order, and only a strictly better row enters: among
      // equal product-form distances the lower index stays.
      parallel_for(nq, threads, [&](std::size_t j) {
        Candidates& l = lists[j];
        // The stride is rows and not row_block, matching how products packs a short last chunk.
        const float* col = dots.data() + j * rows;
        for (std::size_t r = 0; r < rows; ++r) {
          const float d = query_norm[j] + row_norm[r0 + r] - 2.0f * col[r];
          // The last slot holds the worst kept distance, so most rows can be turned away with this
          // one comparison. The negated form also skips NaN.
          if (!(d < l.distance[kKeep - 1])) continue;
          std::size_t k = kKeep - 1;
          // Insertion from the end, dropping the old last entry. With 1, 2, 4, 4, 5, 6, 7, 9 kept,
          // a new 4 moves 5, 6 and 7 down one slot, pushes out 9 and settles behind the equal 4s.
          while (k > 0 && d < l.distance[k - 1]) {
            l.distance[k] = l.distance[k - 1];
            l.index[k] = l.index[k - 1];
            --k;
          }
          l.distance[k] = d;
          l.index[k] = r0 + r;
        }
      });
      // Counts finished chunks over all blocks: with 3 blocks of 13 chunks, the first chunk of the
      // second block reports 14/39. The value 1 arrives before the last block has been re-ranked.
      if (progress)
        progress(static_cast<double>(b * chunks + c + 1) / static_cast<double>(blocks * chunks));
    }
    // Runs once every chunk has been offered to the lists; before that a list covers only part of
    // the database.
    parallel_for(nq, threads, [&](std::size_t j) {
      const float* a = qs + (q0 + j) * dims;
      const Candidates& l = lists[j];
      float best = std::numeric_limits<float>::infinity();
      std::size_t best_i = kNone;
      for (std::size_t k = 0; k < kKeep; ++k) {
        if (l.index[k] == kNone) continue;
        const float e = exact_distance(a, db + l.index[k] * dims, dims);
        // The list is ordered by approximate distance, not by index, so the lowest index among
        // exact ties has to be chosen explicitly.
        if (e < best || (e == best && l.index[k] < best_i)) {
          best = e;
          best_i = l.index[k];
        }
      }
      // Each sum has at most dims + 2 roundings of relative size 2^-24 on terms
      // bounded by the norms; twice that bound keeps the test safe. An outside
      // row is then surely farther when the list's last product-form distance
      // clears the winner by it.
      if (kKeep < n_db) {
        // Example with 250 dims, best 100 and norms adding up to 1000: scale is 2100 and margin
        // about 0.064, so the list's last distance must exceed about 100.064 to skip the scan.
        const float scale = 2.0f * (query_norm[j] + max_row_norm) + best;
        const float margin = 2.0f * static_cast<float>(dims + 4) * (1.0f / 16777216.0f) * scale;
        // Written as a negated "greater than" so that a NaN also leads to the full scan.
        if (best_i == kNone || !(l.distance[kKeep - 1] > best + margin)) {
          // Continues from the list's winner; the tie rule lets a lower index outside the list
          // still replace it.
          for (std::size_t i = 0; i < n_db; ++i) {
            const float e = exact_distance(a, db + i * dims, dims);
            if (e < best || (e == best && i < best_i)) {
              best = e;
              best_i = i;
            }
          }
        }
      }
      answer[q0 + j] = best_i;
    });
  }
  return answer;
}

ReferenceCost estimate_reference(std::uint64_t num_queries, std::uint64_t database_size,
                                 std::uint32_t dims) {
  ReferenceCost c;
#if NUVO_RUN_HAVE_OPENBLAS
  c.uses_blas = true;
  // A few cores' worth of single-precision products: 2e10 multiply-adds a
  // second.
  constexpr double kRate = 2e10;
#else
  constexpr double kRate = 2e9;
#endif
  const double work = static_cast<double>(num_queries) * static_cast<double>(database_size) *
                      static_cast<double>(dims);
  // The second term charges each query-row pair once for the list update, whatever the dimension.
  // At the BLAS rate, 1000 queries on 100000 rows of 250 floats cost 1.25 s + 0.05 s.
  c.seconds =
      work / kRate + static_cast<double>(num_queries) * static_cast<double>(database_size) / 2e9;
  // Vectors, row norms and one full product block. The block is counted at its largest size even
  // for small inputs, so the figure doesn't fall below 32 MiB.
  c.host_bytes = (num_queries + database_size) * std::uint64_t{dims} * 4 + database_size * 4 +
                 kQueryBlock * kRowBlock * 4;
  return c;
}

std::string reference_warning(const ReferenceCost& cost) {
  constexpr double kLong = 60.0;
  constexpr std::uint64_t kMuch = 4ull << 30;
  // Stays silent only when both figures are under their limits. The memory limit is binary and the
  // printed figure decimal, so exactly 4 GiB shows as 4.3 GB.
  if (cost.seconds < kLong && cost.host_bytes < kMuch) return {};
  char text[256];
  std::snprintf(text, sizeof text,
                "warning: the exact reference will take about %.0f s and need "
                "about %.1f GB of "
                "host memory (--no-reference skips it)",
                cost.seconds, static_cast<double>(cost.host_bytes) / 1e9);
  return text;
}

std::vector<std::uint64_t> random_answer(std::uint64_t key, std::uint32_t num_queries,
                                         std::uint32_t database_size) {
  std::vector<std::uint64_t> out(num_queries, 0);
  // Avoids a remainder by zero below; the answers stay 0.
  if (database_size == 0) return out;
  std::uint64_t state = key;
  for (auto& v : out) {
    // One SplitMix64 step per query. The state depends only on key and position, so a shorter run
    // with the same key and database size is a prefix of a longer one.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The remainder favours low indexes slightly, but with a 64-bit z and a 32-bit size the bias
    // is negligible.
    v = z % database_size;
  }
  return out;
}

}  // namespace nuvo_run
