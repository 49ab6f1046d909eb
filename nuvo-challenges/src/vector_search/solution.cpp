/*
 * Turns a list of 64-bit indexes into text and back, and reads or writes the same list as a JSON
 * object. Encoding runs encode_binary, then compression, then base64; decode_solution undoes these
 * in reverse and returns at the first layer that fails, with that layer's error attached. Nothing
 * is kept between calls. The size limit acts during decompression, before any index is parsed. The
 * JSON object form goes through FieldReader and uses none of the three layers.
 */
#include "nuvo_challenges/vector_search/solution.hpp"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "nuvo_challenges/vector_search/base64.hpp"
#include "nuvo_challenges/vector_search/compression.hpp"

namespace nuvo_challenges::vector_search {
namespace {

constexpr std::size_t kWord = 8;
constexpr std::string_view kIndexesField = "indexes";

// Shifting puts the low byte first whatever the host's byte order: 258 is written as 2, 1, then
// six zeros. The caller must provide 8 writable bytes.
void put_u64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads from byte 7 down, so the first byte ends up lowest and put_u64 is undone. The span must
// hold at least 8 bytes.
std::uint64_t get_u64(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<std::size_t>(i)];
  return v;
}

std::string type_error(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " +
         std::string(expected);
}

Result<std::vector<std::uint64_t>> read_indexes(const nlohmann::json& value) {
  if (!value.is_array()) {
    return make_error("field 'indexes': " + type_error(value, "a list of unsigned 64-bit integers"));
  }
  std::vector<std::uint64_t> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& item = value[i];
    const std::string where = "field 'indexes'[" + std::to_string(i) + "]: ";
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // too: 2^63 read as int64_t would turn negative and be refused. Signed values that are not
    // negative occur when the JSON value was built from C++ ints.
    if (item.is_number_unsigned()) {
      out.push_back(item.get<std::uint64_t>());
    } else if (item.is_number_integer()) {
      const auto v = item.get<std::int64_t>();
      if (v < 0) {
        return make_error(where + "invalid value: " + std::to_string(v) +
                     ", expected an unsigned 64-bit integer");
      }
      out.push_back(static_cast<std::uint64_t>(v));
    } else {
      // A float such as 1.0 lands here too, although its value is whole.
      return make_error(where + type_error(item, "an unsigned 64-bit integer"));
    }
  }
  return out;
}

// Collects the fields of a record, refusing unknown ones. (A JSON object holds each key
// once, so a field cannot repeat.)
class FieldReader {
 public:
  std::optional<Error> field(const std::string& name, const nlohmann::json& value) {
    if (name != kIndexesField) {
      return make_error("unknown field '" + name + "', expected 'indexes'");
    }
    auto read = read_indexes(value);
    if (!read) return std::move(read).take_error();
    indexes_ = std::move(read).value();
    return std::nullopt;
  }

  Result<SolutionData> finish() && {
    if (!indexes_) return make_error("missing field 'indexes'");
    return SolutionData{std::move(*indexes_)};
  }

 private:
  // Stays empty until the field has been read, which keeps a missing field apart from a list
  // without elements.
  std::optional<std::vector<std::uint64_t>> indexes_;
};

}  // namespace

SolutionData to_data(const Solution& solution) { return SolutionData{solution.indexes}; }
Solution from_data(SolutionData data) { return Solution{std::move(data.indexes)}; }

std::vector<std::uint8_t> encode_binary(const SolutionData& data) {
  // The extra word holds the count, so no indexes still give 8 bytes and 3 indexes give 32.
  std::vector<std::uint8_t> out(kWord * (data.indexes.size() + 1));
  put_u64(out.data(), data.indexes.size());
  std::uint8_t* p = out.data() + kWord;
  for (std::uint64_t index : data.indexes) {
    put_u64(p, index);
    p += kWord;
  }
  return out;
}

Result<SolutionData> decode_binary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kWord) {
    return make_error("body of " + std::to_string(bytes.size()) +
                 " bytes is too short for its 8-byte count");
  }
  const std::uint64_t count = get_u64(bytes.first(kWord));
  // Dividing the size, rather than multiplying the count, keeps a huge announced count from
  // overflowing into a match. Of 20 bytes, 12 follow the count: available is 1, and the remainder
  // of 4 refuses the body even when count is 1.
  const std::uint64_t available = (bytes.size() - kWord) / kWord;
  if (count != available || (bytes.size() - kWord) % kWord != 0) {
    return make_error("body announces " + std::to_string(count) + " indexes but holds " +
                 std::to_string(bytes.size() - kWord) + " bytes after its count");
  }
  SolutionData data;
  // The count has been matched against the body by now, so it cannot ask for more memory than the
  // input's size justifies.
  data.indexes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    data.indexes[i] = get_u64(bytes.subspan(kWord * (i + 1), kWord));
  }
  return data;
}

std::string encode_solution(const Solution& solution) {
  const auto body = encode_binary(to_data(solution));
  const auto compressed = compression::compress(body);
  return base64::encode(compressed);
}

Result<Solution> decode_solution(std::string_view text, std::size_t max_indexes) {
  auto compressed = base64::decode(text);
  if (!compressed) return make_error("invalid solution: its base64 layer is malformed", std::move(compressed).take_error());
  // The largest body a solution of max_indexes indexes has (saturating: a caller asking
  // for no bound gets none).
  constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();
  // Ten indexes allow 88 bytes. A body takes 8 * (count + 1) bytes, so this limit also caps the
  // count, and decode_binary needs no limit of its own.
  const std::size_t max_body =
      max_indexes >= kNoBound / kWord - 1 ? kNoBound : kWord * (max_indexes + 1);
  auto body = compression::decompress(*compressed, max_body);
  if (!body) return make_error("invalid solution: its compressed layer is malformed", std::move(body).take_error());
  auto data = decode_binary(*body);
  if (!data) return make_error("invalid solution: its binary layer is malformed", std::move(data).take_error());
  return from_data(std::move(data).value());
}

Result<Solution> read_solution(const nlohmann::json& value, std::size_t max_indexes) {
  if (!value.is_string()) return make_error(type_error(value, kSolutionExpectation));
  return decode_solution(value.get_ref<const std::string&>(), max_indexes);
}

void to_json(nlohmann::json& out, const Solution& solution) {
  out = encode_solution(solution);
}

Result<SolutionData> read_solution_data(const nlohmann::json& value) {
  if (!value.is_object()) return make_error(type_error(value, kSolutionDataExpectation));
  FieldReader reader;
  for (const auto& [key, field_value] : value.items()) {
    if (auto problem = reader.field(key, field_value)) {
      return make_error("invalid SolutionData", std::move(*problem));
    }
  }
  auto data = std::move(reader).finish();
  if (!data) return make_error("invalid SolutionData", std::move(data).take_error());
  return data;
}

void to_json(nlohmann::json& out, const SolutionData& data) {
  out = nlohmann::json::object();
  out[std::string(kIndexesField)] = data.indexes;
}

}  // namespace nuvo_challenges::vector_search
