/*
 * Finds product names and rate suffixes in small constant tables and maps a product id to its OEM
 * counterpart. The functions share no state; an id that mapProductIdKXB returns can be passed to
 * the other two.
 */
#include "usb/kxb/product_names_kxb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Zorvan {

namespace {

struct ProductNameKXB {
  uint32_t productId;
  const char* name;
  const char* shortName;
};

constexpr ProductNameKXB kProductNamesKXB[] = {
    {15, "Kalvix KXB", "KXB"},   {20, "Kalvix KXB DIFF", "KXBD"}, {39, "Airvane AVBD", "AVBD"},
    {40, "MTR-NDW", "MTR-NDW"}, {42, "MTR-N", "MTR-N"},          {43, "MTR-ND", "MTR-ND"},
};

struct RateSuffixKXB {
  double rate;
  const char* suffix;
};

constexpr RateSuffixKXB kRateSuffixesKXB[] = {
    {5e7, "-50"}, {2.5e7, "-25"}, {1e7, "-10"}, {5e6, "-5"}};

bool isOemProductKXB(uint32_t productId) { return productId == 42 || productId == 43; }

}  // namespace

// The result points to a string literal, so it stays valid and must not be freed. An unknown id
// gives an empty string and length 0, not null.
const char* getProductNameKXB(uint32_t productId, bool shortName, size_t* length) {
  const char* name = "";
  for (const auto& entry : kProductNamesKXB)
    if (entry.productId == productId)
      name = shortName ? entry.shortName : entry.name;
  if (length != nullptr)
    *length = std::strlen(name);
  return name;
}

uint32_t mapProductIdKXB(uint32_t productId, uint32_t variant) {
  if (variant != 1)
    return productId;
  if (productId == 15)
    return 42;
  if (productId == 20)
    return 43;
  return productId;
}

std::string getNameSuffixKXB(uint32_t productId, double maximumSampleRate) {
  // Infinity has to be excluded here: in the relative comparison below both sides would be
  // infinite, and the first entry would match with "-50".
  if (isOemProductKXB(productId) || !std::isfinite(maximumSampleRate))
    return {};
  for (const auto& entry : kRateSuffixesKXB) {
    const double scale = std::max(std::fabs(entry.rate), std::fabs(maximumSampleRate));
    if (std::fabs(entry.rate - maximumSampleRate) <= DBL_EPSILON * scale)
      return entry.suffix;
  }
  return {};
}

}  // namespace Zorvan
