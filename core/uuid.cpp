/*
 * Backs the C interface's UUID calls, working on the 16 raw bytes in the caller's struct. Both
 * parse calls share one helper that turns Boost's exceptions into false, and the three comparisons
 * share one byte-wise helper that differs only in the test put to its result. Random generation
 * relies on the clear call as its failure path.
 */
#include <zorvan/core.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

bool parseInto(std::string_view text, zorvan_core_uuid* out) {
  if (text.empty() || out == nullptr)
    return false;
  try {
    // Parsing goes to a local first, so malformed text throws before the caller's UUID is touched.
    const boost::uuids::uuid parsed = boost::uuids::string_generator()(text.begin(), text.end());
    std::copy(parsed.begin(), parsed.end(), out->data);
    return true;
  } catch (...) {
    return false;
  }
}

// Every comparison with a missing UUID is false, so neither order nor
// equality is claimed for it.
template <typename Holds>
bool compare(const zorvan_core_uuid* a, const zorvan_core_uuid* b, Holds holds) {
  if (a == nullptr || b == nullptr)
    return false;
  return holds(std::memcmp(a->data, b->data, sizeof a->data));  // unsigned, byte 0 first
}

}  // namespace

void zorvan_core_uuid_generate_random(zorvan_core_uuid* out) {
  if (out == nullptr)
    return;
  try {
    // One generator per thread, so concurrent callers share no generator state and need no lock.
    thread_local boost::uuids::random_generator generator;
    const boost::uuids::uuid random = generator();
    std::copy(random.begin(), random.end(), out->data);
    // Byte 6 carries the version in its high nibble, 4 for random: 0xAB becomes 0x4B.
    out->data[6] = static_cast<uint8_t>((out->data[6] & 0x0F) | 0x40);
    // Byte 8 carries the variant in its top two bits, binary 10: 0xFF becomes 0xBF.
    out->data[8] = static_cast<uint8_t>((out->data[8] & 0x3F) | 0x80);
  } catch (...) {
    // No entropy: hand out the null UUID, which a caller can recognise,
    // rather than a predictable one.
    zorvan_core_uuid_clear(out);
  }
}

void zorvan_core_uuid_clear(zorvan_core_uuid* out) {
  if (out != nullptr)
    std::memset(out->data, 0, sizeof out->data);
}

bool zorvan_core_uuid_parse(const char* text, zorvan_core_uuid* out) {
  return text != nullptr && parseInto(text, out);
}

bool zorvan_core_uuid_parse2(const char* text, uint64_t length, zorvan_core_uuid* out) {
  // The explicit length means the text needs no terminating NUL.
  return text != nullptr && parseInto(std::string_view(text, length), out);
}

void zorvan_core_uuid_unparse(const zorvan_core_uuid* uuid, char* out) {
  if (uuid == nullptr || out == nullptr)
    return;
  static constexpr char digits[] = "0123456789abcdef";
  // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping. The caller's buffer must
  // hold 37 characters: 32 digits, 4 hyphens and the NUL.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      *out++ = '-';
    *out++ = digits[uuid->data[i] >> 4];
    *out++ = digits[uuid->data[i] & 0x0F];
  }
  *out = '\0';
}

bool zorvan_core_uuid_is_null(const zorvan_core_uuid* uuid) {
  // A missing UUID is not a null one: a null pointer answers false.
  return uuid != nullptr && std::all_of(std::begin(uuid->data), std::end(uuid->data), [](uint8_t b) { return b == 0; });
}

void zorvan_core_uuid_copy(zorvan_core_uuid* destination, const zorvan_core_uuid* source) {
  if (destination != nullptr && source != nullptr)
    std::memmove(destination->data, source->data, sizeof destination->data);
}

bool zorvan_core_uuid_compare_eq(const zorvan_core_uuid* a, const zorvan_core_uuid* b) {
  return compare(a, b, [](int order) { return order == 0; });
}

bool zorvan_core_uuid_compare_gt(const zorvan_core_uuid* a, const zorvan_core_uuid* b) {
  return compare(a, b, [](int order) { return order > 0; });
}

bool zorvan_core_uuid_compare_lt(const zorvan_core_uuid* a, const zorvan_core_uuid* b) {
  return compare(a, b, [](int order) { return order < 0; });
}
