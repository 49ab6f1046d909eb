#include "reference.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>

namespace nuvo_run {

std::vector<std::uint64_t> exact_nearest(std::span<const float> database,
                                         std::span<const float> queries, std::uint32_t dims,
                                         unsigned threads) {
  if (dims == 0 || database.size() % dims || queries.size() % dims)
    throw std::invalid_argument("exact_nearest: buffers are not whole rows");
  const std::size_t n_db = database.size() / dims, n_q = queries.size() / dims;
  std::vector<std::uint64_t> answer(n_q, 0);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(n_q, 1)));
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t q; (q = next.fetch_add(1)) < n_q;) {
      const float* a = queries.data() + q * dims;
      float best = std::numeric_limits<float>::infinity();
      std::size_t best_i = 0;
      for (std::size_t i = 0; i < n_db; ++i) {
        const float* b = database.data() + i * dims;
        float sum = 0.0f;
        for (std::uint32_t d = 0; d < dims; ++d) {
          const float diff = a[d] - b[d];
          sum += diff * diff;
        }
        if (sum < best) {
          best = sum;
          best_i = i;
        }
      }
      answer[q] = best_i;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  return answer;
}

std::vector<std::uint64_t> random_answer(std::uint64_t key, std::uint32_t num_queries,
                                         std::uint32_t database_size) {
  std::vector<std::uint64_t> out(num_queries, 0);
  if (database_size == 0) return out;
  std::uint64_t state = key;
  for (auto& v : out) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    v = z % database_size;
  }
  return out;
}

}  // namespace nuvo_run
