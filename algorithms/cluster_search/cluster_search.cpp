// cluster_search: an approximate nearest neighbour per query by an inverted file.
//
// k-means on the GPU over a sample of the database (sample and first centroids drawn with
// the keyed hash of the instance seed, so a run is reproducible), every database vector
// filed under its nearest centroid, then per query the `probes` nearest centroids and an
// exact scan of their lists. The generated instances are tight clusters far apart, so the
// true neighbour is nearly always in the query's own cluster's list.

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
#include "seeded_hasher.hpp"

namespace nuvo_algorithms::vector_search::cluster_search {

namespace {

namespace vs = nuvo_challenges::vector_search;
namespace safe = ombrix::driver::safe;
namespace blas = ombrix::cublas;
using search::Error;
using search::IntegerKey;

constexpr std::uint64_t kMaxProbes = 64;  // CS_MAX_PROBES in the kernels
// Database vectors per list the automatic cluster count aims at.
constexpr std::uint64_t kVectorsPerList = 700;
// Sample points per centroid the automatic sample size aims at.
constexpr std::uint64_t kSamplePerCentroid = 40;
// Products held at once: a quarter of a GiB.
constexpr std::uint64_t kMaxProducts = 64ull << 20;

// The settings after the automatic choices are made, so a 0 no longer means "choose" here. With nb
// database vectors, 1 <= clusters <= sample <= nb and 1 <= probes <= min(64, clusters); iterations
// may be 0.
struct Settings {
  std::uint32_t clusters, probes, iterations, sample;
};

// Resolves the settings in order of dependence: the cluster count comes first because the limits
// of probes and sample follow from it. Needs nb >= 1. With nb = 2000 and nothing given, clusters
// is 2000 / 700 + 1 = 3, probes is 3, and sample is max(3 * 40, 4096) = 4096, cut to 2000.
search::Result<Settings> read_settings(const search::Hyperparameters& hp, std::uint32_t nb) {
  const std::uint64_t auto_clusters = std::clamp<std::uint64_t>(nb / kVectorsPerList + 1, 1, nb);
  const std::uint64_t clusters = NUVO_SEARCH_TAKE(hp.integer(IntegerKey{"clusters", 0, 0, nb}));
  const std::uint64_t k = clusters == 0 ? auto_clusters : clusters;
  // The default of 3 is lowered to k, so that asking for one or two clusters without naming probes
  // does not put the default outside its own range.
  const std::uint64_t probes = NUVO_SEARCH_TAKE(
      hp.integer(IntegerKey{"probes", std::min<std::uint64_t>(3, k), 1, std::min(kMaxProbes, k)}));
  const std::uint64_t iterations =
      NUVO_SEARCH_TAKE(hp.integer(IntegerKey{"iterations", 6, 0, 100}));
  const std::uint64_t sample_given = NUVO_SEARCH_TAKE(hp.integer(IntegerKey{"sample", 0, 0, nb}));
  const std::uint64_t sample =
      sample_given == 0
          ? std::min<std::uint64_t>(nb, std::max<std::uint64_t>(k * kSamplePerCentroid, 4096))
          : sample_given;
  // A given sample from 1 to k - 1 passes the range check above and is caught here: 49 points for
  // 50 clusters is refused with the range [50, nb]. The automatic size cannot fail this test,
  // since it is nb or at least 40 * k.
  if (sample < k)
    return Error::make("cluster_search: hyperparameter \"sample\" is " + std::to_string(sample) +
                       ", outside its range [" + std::to_string(k) + ", " + std::to_string(nb) +
                       "] (at least one point per cluster; 0 chooses)");
  // The narrowing loses nothing: clusters, probes and sample are at most nb, itself 32 bits wide,
  // and iterations is at most 100.
  return Settings{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(probes),
                  static_cast<std::uint32_t>(iterations), static_cast<std::uint32_t>(sample)};
}

// Stable counting sort of items by their list: (order, offsets) with the items
// of list c at order[offsets[c]] .. order[offsets[c + 1] - 1], ascending.
void file_by_list(const std::vector<std::uint32_t>& list_of, std::uint32_t lists,
                  std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& offsets) {
  // One entry more than there are lists, so that list c ends at offsets[c + 1] for the last list
  // too. An empty list shows as two equal neighbouring offsets.
  offsets.assign(std::size_t{lists} + 1, 0);
  // Counts go one slot to the right, so the running sum below turns them into start positions in
  // place. For list_of = {1, 0, 1} and two lists, offsets goes from {0, 1, 2} to {0, 1, 3}. Each
  // entry of list_of must be below `lists`, or this writes past the end.
  for (std::uint32_t c : list_of) ++offsets[c + 1];
  for (std::uint32_t c = 0; c < lists; ++c) offsets[c + 1] += offsets[c];
  // A separate write position per list, begun at the list's start, because offsets itself is a
  // result and must stay as it is. The final offset is left out, being an end and not a start.
  std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
  order.assign(list_of.size(), 0);
  // Walking the items upwards is what makes the sort stable. In the example above, item 0 goes to
  // slot 1, item 1 to slot 0 and item 2 to slot 2, so order is {1, 0, 2}.
  for (std::uint32_t i = 0; i < list_of.size(); ++i) order[next[list_of[i]]++] = i;
}

// The matrix product and the nearest-centroid pass, shared by the k-means rounds, the filing of
// the database and the queries. It owns no device memory: buffers come in as arguments, and the
// stream and cuBLAS handle are borrowed, so both must outlive it.
class Run {
 public:
  Run(const safe::CudaStream& stream, std::uint32_t dims, std::uint32_t sms,
      blas::safe::CudaBlas& cublas)
      : stream_(stream), sms_(sms), cublas_(cublas), dims_(dims) {}

  // dots[c + p * k] = centroid c . row p of `rows` (rows [first, first +
  // count)).
  Error products(const safe::CudaSlice<float>& centroids, std::uint32_t k,
                 const safe::CudaSlice<float>& rows, std::uint32_t first, std::uint32_t count,
                 safe::CudaSlice<float>& dots) {
    // With a beta of zero BLAS does not read the old contents of the output, so dots needs no
    // clearing before its first use or between batches.
    const float one = 1.0f, zero = 0.0f;
    const int d = static_cast<int>(dims_);
    // cuBLAS is column-major, so vectors stored one after another are the columns of a d-row
    // matrix. Transposing the first operand gives a k by count result with leading dimension k:
    // for k = 3, centroid 1 against row 2 is dots[1 + 2 * 3] = dots[7]. The row offset is computed
    // in size_t because first * dims can exceed 32 bits. dots must hold count * k floats.
    NUVO_SEARCH_CHECK(
        "cluster_search: cublasSgemm_v2",
        blas::result::sgemm(
            cublas_.handle(), blas::sys::CUBLAS_OP_T, blas::sys::CUBLAS_OP_N, static_cast<int>(k),
            static_cast<int>(count), d, &one,
            reinterpret_cast<const float*>(centroids.device_ptr()), d,
            reinterpret_cast<const float*>(rows.device_ptr()) + std::size_t{first} * dims_, d,
            &zero, reinterpret_cast<float*>(dots.device_ptr()), static_cast<int>(k)));
    return Error();
  }

  // Launch shape for n work items, with the thread count settled first because the block count
  // depends on it. n is 64 bits wide since the centroid update passes k * dims.
  safe::LaunchConfig grid(std::uint64_t n) const {
    const std::uint32_t t = search::threads_for(n, sms_);
    return safe::LaunchConfig{{search::blocks_for(n, t), 1, 1}, {t, 1, 1}, 0};
  }

  // assign[i] for every row of `rows` (count rows), batch by batch.
  Error assign_all(const safe::CudaFunction& norms_fn, const safe::CudaFunction& assign_fn,
                   const safe::CudaSlice<float>& centroids, std::uint32_t k,
                   safe::CudaSlice<float>& centroid_norms, const safe::CudaSlice<float>& rows,
                   std::uint32_t count, std::uint32_t batch, safe::CudaSlice<float>& dots,
                   safe::CudaSlice<std::uint32_t>& assign) {
    // Computed anew on each call because the centroids move between k-means rounds, and old norms
    // would rank them wrongly. Once per call is enough, as the centroids stay fixed across the
    // batches.
    NUVO_SEARCH_CHECK("cluster_search: centroid norms", stream_.launch_builder(norms_fn)
                                                            .arg(centroids)
                                                            .arg(k)
                                                            .arg(dims_)
                                                            .arg(centroid_norms)
                                                            .launch(grid(k)));
    // With count = 10 and batch = 4, p0 runs 0, 4, 8 and n is 4, 4, 2. batch must be at least 1 or
    // the loop would not advance; run sees to that when it sizes the batch.
    for (std::uint32_t p0 = 0; p0 < count; p0 += batch) {
      const std::uint32_t n = std::min(batch, count - p0);
      // Each batch overwrites dots from its start, so the assignment has to be launched before the
      // next product. p0 goes to the kernel because dots is numbered within the batch while assign
      // covers all the rows. Row norms are not needed: |p|^2 is the same for each centroid and
      // cannot change which is nearest.
      NUVO_SEARCH_PASS(products(centroids, k, rows, p0, n, dots));
      NUVO_SEARCH_CHECK("cluster_search: assignment", stream_.launch_builder(assign_fn)
                                                          .arg(std::as_const(dots))
                                                          .arg(n)
                                                          .arg(k)
                                                          .arg(std::as_const(centroid_norms))
                                                          .arg(p0)
                                                          .arg(assign)
                                                          .launch(grid(n)));
    }
    return Error();
  }

 private:
  const safe::CudaStream& stream_;
  std::uint32_t sms_;
  blas::safe::CudaBlas& cublas_;
  // Floats per vector; products also uses it as the leading dimension of both inputs, so vectors
  // must lie next to each other without padding.
  std::uint32_t dims_;
};

// Runs the whole search in phases that share centroids, centroid_norms and dots: settings and
// memory plan, sampling, k-means, filing the database, then the queries. Host and device take
// turns: the kernels assign vectors to centroids, and the host sorts the assignments into lists
// and uploads them again.
Error run(const vs::Challenge& challenge, const nuvo::SolutionCallback& solution,
          const nuvo::HyperParameters* hyperparameters, const safe::CudaModule& module,
          const nuvo::Handle<nuvo::CudaStream>& stream_handle) {
  const search::Hyperparameters hp("cluster_search", hyperparameters);
  // Done before values are read, so a misspelt key is reported and does not quietly leave its
  // setting at the default.
  NUVO_SEARCH_PASS(hp.refuse_unknown({"clusters", "iterations", "probes", "sample"}));
  const safe::CudaStream& stream = *stream_handle;
  const std::uint32_t nq = challenge.num_queries, nb = challenge.database_size,
                      dims = challenge.vector_dims;
  // Has to come before read_settings, whose clamp needs an upper bound of at least 1, and before
  // the sampling, which takes remainders by nb.
  if (nb == 0 || dims == 0) return Error::make("cluster_search: the instance has no database");
  const Settings s = NUVO_SEARCH_TAKE(read_settings(hp, nb));
  // Placed after the settings are read, so bad hyperparameters are refused even for an instance
  // without queries. Such an instance gets an empty answer and no device work.
  if (nq == 0) return search::submit_answer(solution, {});
  const std::uint32_t k = s.clusters;

  const char* const kKernel = "cluster_search: kernel";
  // The kernels are looked up before any device buffer is allocated, so a module lacking one of
  // them fails early.
  const safe::CudaFunction gather_fn = NUVO_SEARCH_TRY(kKernel, module.load_function("cs_gather"));
  const safe::CudaFunction norms_fn =
      NUVO_SEARCH_TRY(kKernel, module.load_function("cs_row_norms"));
  const safe::CudaFunction assign_fn = NUVO_SEARCH_TRY(kKernel, module.load_function("cs_assign"));
  const safe::CudaFunction update_fn = NUVO_SEARCH_TRY(kKernel, module.load_function("cs_update"));
  const safe::CudaFunction probe_fn = NUVO_SEARCH_TRY(kKernel, module.load_function("cs_probe"));
  const safe::CudaFunction scan_fn = NUVO_SEARCH_TRY(kKernel, module.load_function("cs_scan"));
  const std::uint32_t sms = NUVO_SEARCH_TAKE(search::multiprocessors(stream));
  // cuBLAS gets its own copy of the stream handle. Products and kernels then go to the same
  // stream, where work runs in order, so a kernel launched after a product reads finished values.
  blas::safe::CudaBlas cublas =
      NUVO_SEARCH_TRY("cluster_search: cannot create the cuBLAS handle",
                      blas::safe::CudaBlas::create(nuvo::Handle<nuvo::CudaStream>(stream_handle)));
  Run r(stream, dims, sms, cublas);

  // Memory: the sample, the centroids, the lists and the assignments are fixed;
  // the products take what is left, in batches of points.
  const std::uint64_t available = NUVO_SEARCH_TAKE(search::available_device_bytes(stream));
  // Per sample point: its vector plus 8 bytes for index and assignment. Per centroid: its vector
  // plus 12 bytes for norm, offset and first index. Per database vector: 8 bytes for assignment
  // and list entry. With nb = sample = 2000, k = 3 and dims = 100 that is 800,000 + 16,000 + 1,236
  // + 16,000 + 256 = 833,492 bytes. The sample and the lists are both counted although they are
  // not held together.
  const std::uint64_t fixed = std::uint64_t{s.sample} * dims * 4 + std::uint64_t{s.sample} * 8 +
                              std::uint64_t{k} * (dims * 4 + 12) + std::uint64_t{nb} * 8 + 256;
  // What one more point in a batch costs: a product per centroid, its probe entries and a 64-bit
  // answer. For 3 clusters and 3 probes that is 12 + 12 + 8 = 32 bytes.
  const std::uint64_t per_point = std::uint64_t{k} * 4 + std::uint64_t{s.probes} * 4 + 8;
  // Passing this test also keeps the unsigned subtraction below from wrapping and makes its
  // quotient at least 1.
  if (available < fixed + per_point)
    return Error::make("cluster_search: not enough device memory (" + std::to_string(available) +
                       " bytes available, at least " + std::to_string(fixed + per_point) +
                       " needed; fewer clusters or a smaller sample need less)");
  // The smallest of three limits: what memory allows, the ceiling on products, and the larger of
  // the two point counts, beyond which a batch could not be filled. For k = 2000 the ceiling gives
  // 67,108,864 / 2000 = 33,554 points. The inner max keeps the batch at 1 or more when k exceeds
  // the ceiling.
  const std::uint32_t batch = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({(available - fixed) / per_point,
                               std::max<std::uint64_t>(1, kMaxProducts / k), std::max(nb, nq)}));

  // The sample and the first centroids, from the instance seed's keyed hash.
  const KeyedHash hash(seeded_hasher(challenge.seed.data()));
  std::vector<std::uint32_t> sample_index(s.sample);
  // A sample as large as the database takes each row once. A smaller one is drawn with
  // replacement, so a row may appear more than once.
  for (std::uint32_t j = 0; j < s.sample; ++j)
    sample_index[j] = s.sample == nb ? j : static_cast<std::uint32_t>(hash.hash_u64(j) % nb);
  std::vector<std::uint32_t> first_centroid(k);
  // The top bit keeps these hash inputs apart from the sample's, which are below 2^32. The results
  // are positions within the sample, not database rows. Two centroids may start on the same point,
  // so lists can come out empty.
  for (std::uint32_t c = 0; c < k; ++c)
    first_centroid[c] =
        static_cast<std::uint32_t>(hash.hash_u64(0x8000000000000000ull | c) % s.sample);

  const char* const kAlloc = "cluster_search: device allocation";
  const char* const kCopy = "cluster_search: copy";
  safe::CudaSlice<float> centroids =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(std::size_t{k} * dims));
  safe::CudaSlice<float> centroid_norms = NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(k));
  // Sized for a full batch and reused by k-means, the filing and the queries; whichever product
  // ran last owns its contents.
  safe::CudaSlice<float> dots =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(std::size_t{batch} * k));
  // Scratch during k-means, then overwritten with the database's lists, which is why they are
  // declared outside the block below.
  std::vector<std::uint32_t> order, offsets;
  {  // the sample's memory goes to the lists afterwards
    const safe::CudaSlice<std::uint32_t> d_sample_index =
        NUVO_SEARCH_TRY(kCopy, stream.memcpy_stod(sample_index));
    // The drawn rows are scattered over the database, but the product needs its rows side by side,
    // hence the copy.
    safe::CudaSlice<float> sample =
        NUVO_SEARCH_TRY(kAlloc, stream.alloc<float>(std::size_t{s.sample} * dims));
    NUVO_SEARCH_CHECK("cluster_search: sampling", stream.launch_builder(gather_fn)
                                                      .arg(challenge.d_database_vectors)
                                                      .arg(d_sample_index)
                                                      .arg(s.sample)
                                                      .arg(dims)
                                                      .arg(sample)
                                                      .launch(r.grid(s.sample)));
    {
      // The source is the gathered sample, matching the way first_centroid was drawn. The block
      // ends the life of the index buffer before k-means allocates its own.
      const safe::CudaSlice<std::uint32_t> d_first =
          NUVO_SEARCH_TRY(kCopy, stream.memcpy_stod(first_centroid));
      NUVO_SEARCH_CHECK("cluster_search: first centroids", stream.launch_builder(gather_fn)
                                                               .arg(std::as_const(sample))
                                                               .arg(d_first)
                                                               .arg(k)
                                                               .arg(dims)
                                                               .arg(centroids)
                                                               .launch(r.grid(k)));
    }

    // k-means: assign the sample, move each centroid to its members' mean.
    {
      safe::CudaSlice<std::uint32_t> assign =
          NUVO_SEARCH_TRY(kAlloc, stream.alloc<std::uint32_t>(s.sample));
      // Each round ends by moving the centroids, so the sample's last assignment is already out of
      // date when the loop ends; the database is assigned afresh below. With 0 iterations the
      // drawn points themselves serve as centroids.
      for (std::uint32_t it = 0; it < s.iterations; ++it) {
        NUVO_SEARCH_PASS(r.assign_all(norms_fn, assign_fn, centroids, k, centroid_norms, sample,
                                      s.sample, batch, dots, assign));
        const std::vector<std::uint32_t> list_of =
            NUVO_SEARCH_TRY("cluster_search: reading the assignment", stream.memcpy_dtov(assign));
        // Turns the assignment into one run of members per centroid, in ascending order. That
        // fixed order matters for reproducible means, since a float sum depends on the order of
        // its terms.
        file_by_list(list_of, k, order, offsets);
        const safe::CudaSlice<std::uint32_t> d_order =
            NUVO_SEARCH_TRY(kCopy, stream.memcpy_stod(order));
        const safe::CudaSlice<std::uint32_t> d_offsets =
            NUVO_SEARCH_TRY(kCopy, stream.memcpy_stod(offsets));
        // One work item per centroid coordinate, so the item count is k * dims, widened before
        // multiplying. A centroid that drew no points arrives with two equal offsets.
        NUVO_SEARCH_CHECK("cluster_search: centroid update",
                          stream.launch_builder(update_fn)
                              .arg(std::as_const(sample))
                              .arg(d_order)
                              .arg(d_offsets)
                              .arg(k)
                              .arg(dims)
                              .arg(centroids)
                              .launch(r.grid(std::uint64_t{k} * dims)));
      }
    }
  }

  // The inverted lists: every database vector under its nearest centroid.
  {
    safe::CudaSlice<std::uint32_t> assign =
        NUVO_SEARCH_TRY(kAlloc, stream.alloc<std::uint32_t>(nb));
    // The same pass as in k-means, now over the full database with the final centroids. It also
    // leaves centroid_norms matching them, which the probing below relies on without computing
    // them again; with 0 iterations this is the only call that fills them.
    NUVO_SEARCH_PASS(r.assign_all(norms_fn, assign_fn, centroids, k, centroid_norms,
                                  challenge.d_database_vectors, nb, batch, dots, assign));
    const std::vector<std::uint32_t> list_of =
        NUVO_SEARCH_TRY("cluster_search: reading the lists", stream.memcpy_dtov(assign));
    // Each database row lands in exactly one list, so a query scans no row twice provided its
    // probed lists differ.
    file_by_list(list_of, k, order, offsets);
  }
  const safe::CudaSlice<std::uint32_t> d_members =
      NUVO_SEARCH_TRY(kCopy, stream.memcpy_stod(order));
  const safe::CudaSlice<std::uint32_t> d_list_offsets =
      NUVO_SEARCH_TRY(kCopy, stream.memcpy_stod(offsets));

  // The queries: nearest centroids, then an exact scan of their lists.
  const std::uint32_t qbatch = std::min(batch, nq);
  // Holds probes entries per query of a batch. qbatch is at most batch, so the query products fit
  // in the existing dots buffer.
  safe::CudaSlice<std::uint32_t> probe_lists =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<std::uint32_t>(std::size_t{qbatch} * s.probes));
  safe::CudaSlice<std::uint64_t> answer =
      NUVO_SEARCH_TRY(kAlloc, stream.alloc<std::uint64_t>(qbatch));
  std::vector<std::uint64_t> indexes;
  indexes.reserve(nq);
  for (std::uint32_t q0 = 0; q0 < nq; q0 += qbatch) {
    const std::uint32_t n = std::min(qbatch, nq - q0);
    NUVO_SEARCH_PASS(r.products(centroids, k, challenge.d_query_vectors, q0, n, dots));
    // No q0 is passed: the products and the lists written here are both numbered from the start of
    // the batch.
    NUVO_SEARCH_CHECK("cluster_search: probing", stream.launch_builder(probe_fn)
                                                     .arg(std::as_const(dots))
                                                     .arg(n)
                                                     .arg(k)
                                                     .arg(std::as_const(centroid_norms))
                                                     .arg(s.probes)
                                                     .arg(probe_lists)
                                                     .launch(r.grid(n)));
    // Takes q0 because it reads the query vectors themselves from the full array, while
    // probe_lists and answer stay batch-relative. The scan is exact only within the probed lists:
    // a nearer vector filed under another centroid is missed, unless probes equals clusters.
    NUVO_SEARCH_CHECK("cluster_search: list scan", stream.launch_builder(scan_fn)
                                                       .arg(challenge.d_query_vectors)
                                                       .arg(q0)
                                                       .arg(n)
                                                       .arg(challenge.d_database_vectors)
                                                       .arg(dims)
                                                       .arg(s.probes)
                                                       .arg(std::as_const(probe_lists))
                                                       .arg(std::as_const(d_list_offsets))
                                                       .arg(std::as_const(d_members))
                                                       .arg(answer)
                                                       .launch(r.grid(n)));
    // Reads n answers and not qbatch, because after a short last batch the rest of the buffer
    // still holds the previous batch's. Batches run in query order, so appending puts the answer
    // of query i at indexes[i].
    NUVO_SEARCH_PASS(search::append_answers("cluster_search: reading the answers back", stream,
                                            answer, n, indexes));
  }
  // Reached only when each batch has succeeded, so this function submits no partial answer.
  return search::submit_answer(solution, std::move(indexes));
}

// The numbers here are written by hand and repeat kVectorsPerList, kSamplePerCentroid, kMaxProbes
// and the defaults and ranges in read_settings. A change there has to be made here too.
const char* const kHelpText =
    "cluster_search: an approximate nearest neighbour per query by an inverted "
    "file.\n"
    "\n"
    "k-means on the GPU over a sample of the database (the sample and the "
    "first centroids\n"
    "are drawn with the keyed hash of the instance seed, so a run is "
    "reproducible; the\n"
    "products by cuBLAS, charged as GPU fuel), every database vector filed "
    "under its\n"
    "nearest centroid, then for each query the `probes` nearest centroids and "
    "an exact scan\n"
    "of their lists (distance summed in dimension order; ties: the lowest "
    "index). More\n"
    "probes: closer to exact, slower.\n"
    "\n"
    "Hyperparameters (a JSON object of integers; unknown keys are refused):\n"
    "  clusters    default 0 = database_size / 700 + 1, range [0, "
    "database_size]: lists\n"
    "  probes      default 3 (at most clusters), range [1, min(64, clusters)]: "
    "lists\n"
    "              scanned per query\n"
    "  iterations  default 6, range [0, 100]: k-means rounds\n"
    "  sample      default 0 = min(database_size, max(40 * clusters, 4096)), "
    "range\n"
    "              [clusters, database_size]: points k-means trains on\n";

}  // namespace

// Gives up the stream reference and then the module reference on every path.
nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            nuvo::SolutionCallback solution,
                            const nuvo::HyperParameters* hyperparameters,
                            nuvo::Handle<nuvo::CudaModule> module,
                            nuvo::Handle<nuvo::CudaStream> stream, const nuvo_device_properties*) {
  // The device properties are left unnamed because run gets the multiprocessor count and the
  // available memory from the stream.
  return search::solve("cluster_search: no challenge", challenge, solution, hyperparameters, module,
                       stream, run);
}

// Metered like the rest of the plug-in; the host runs help with a call's fuel budget. The
// text ends in its own line feed.
void help() {
  nuvo::LineWriter out(stdout);
  out.write(kHelpText);
}

}  // namespace nuvo_algorithms::vector_search::cluster_search

// The plug-in built from this file (nuvo_add_algorithm(cluster_search ...)) runs it.
NUVO_ALGORITHM(nuvo_algorithms::vector_search::cluster_search);
