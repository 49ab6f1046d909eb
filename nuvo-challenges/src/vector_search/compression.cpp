/*
 * Packs bytes into a zlib stream and unpacks them again, entirely in memory. Both directions run
 * the same loop: hand zlib the next piece of input once the last is used up, make sure there is
 * room for output, then call zlib until it reports the end of the stream. The stream's total_out
 * doubles as the write position, so the output vector may be resized between calls and is cut to
 * its true length at the end.
 */
#include "nuvo_challenges/vector_search/compression.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include <zlib.h>

namespace nuvo_challenges::vector_search::compression {
namespace {

// zlib counts in uInt; feed it at most this much per call so that larger inputs still work.
constexpr std::size_t kChunk = std::numeric_limits<uInt>::max() / 2;

// zlib leaves msg null for some failures, so the numeric status stands in for it.
std::string zlib_reason(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return "zlib status " + std::to_string(code);
}

// Ends the stream on every exit, so no zlib state outlives the call.
struct InflateGuard {
  z_stream* stream;
  ~InflateGuard() { inflateEnd(stream); }
};
struct DeflateGuard {
  z_stream* stream;
  ~DeflateGuard() { deflateEnd(stream); }
};

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes) {
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    // Only fails when zlib cannot allocate its state.
    throw std::bad_alloc();
  }
  // Created only after deflateInit has succeeded, so the guard never ends a stream that was not
  // set up.
  DeflateGuard guard{&stream};
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  std::size_t in_pos = 0;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    if (stream.avail_in == 0 && in_pos < bytes.size()) {
      const std::size_t n = std::min(kChunk, bytes.size() - in_pos);
      stream.next_in = const_cast<Bytef*>(bytes.data() + in_pos);
      stream.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    // deflate can make no progress without output space, so a full buffer grows before the call.
    if (stream.total_out == out.size()) out.resize(out.size() * 2 + 64);
    const std::size_t out_pos = stream.total_out;
    stream.next_out = out.data() + out_pos;
    stream.avail_out = static_cast<uInt>(std::min(kChunk, out.size() - out_pos));
    // in_pos counts bytes handed over, not bytes consumed, so the last piece already goes in with
    // Z_FINISH. Empty input finishes on the first call and still yields a valid stream.
    const int flush = in_pos == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
    code = deflate(&stream, flush);
    if (code == Z_STREAM_ERROR) throw std::logic_error("zlib deflate state corrupted");
  }
  out.resize(stream.total_out);
  return out;
}

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t max_output) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
  InflateGuard guard{&stream};

  std::vector<std::uint8_t> out;
  std::size_t in_pos = 0;
  while (true) {
    if (stream.avail_in == 0 && in_pos < compressed.size()) {
      const std::size_t n = std::min(kChunk, compressed.size() - in_pos);
      stream.next_in = const_cast<Bytef*>(compressed.data() + in_pos);
      stream.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    const std::size_t out_pos = stream.total_out;
    if (out_pos == out.size()) {
      if (out.size() > max_output) {
        return make_error("decompressed data is larger than " + std::to_string(max_output) +
                     " bytes");
      }
      // Grow geometrically but never more than one byte past the limit: that one byte is
      // enough to tell "exactly at the limit" from "over it".
      // (With no limit, max_output + 1 would wrap to 0.)
      const std::size_t cap =
          max_output == std::numeric_limits<std::size_t>::max() ? max_output : max_output + 1;
      // With a limit of 1000 the buffer grows 256, 512, 1001; if all 1001 bytes fill up, the next
      // pass refuses the data.
      out.resize(std::min(cap, std::max<std::size_t>(256, out.size() * 2)));
    }
    stream.next_out = out.data() + out_pos;
    stream.avail_out = static_cast<uInt>(std::min(kChunk, out.size() - out_pos));
    const int code = inflate(&stream, Z_NO_FLUSH);
    if (code == Z_STREAM_END) break;
    if (code == Z_NEED_DICT) return make_error("compressed data needs a preset dictionary");
    if (code == Z_DATA_ERROR) return make_error(zlib_reason(stream, code));
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR means no progress was possible. As there is always output space here, having no
    // input left means the stream is cut short; empty input ends up here as well.
    if (code == Z_BUF_ERROR && stream.avail_in == 0 && in_pos == compressed.size()) {
      return make_error("compressed data ends before its stream does");
    }
    if (code != Z_OK && code != Z_BUF_ERROR) return make_error(zlib_reason(stream, code));
  }
  // A stream can end on the very call that writes the one byte past the limit, leaving the loop
  // before the check inside it runs again.
  if (stream.total_out > max_output) {
    return make_error("decompressed data is larger than " + std::to_string(max_output) +
                 " bytes");
  }
  // Counts input never handed over plus input zlib left unread: 110 bytes whose stream ends after
  // 100 give 0 + 10.
  if (stream.avail_in != 0 || in_pos != compressed.size()) {
    return make_error(std::to_string(compressed.size() - in_pos + stream.avail_in) +
                 " bytes follow the end of the compressed stream");
  }
  out.resize(stream.total_out);
  return out;
}

}  // namespace nuvo_challenges::vector_search::compression
