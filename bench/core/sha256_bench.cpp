// SHA-256 throughput of each body beside OpenSSL's EVP digest.
#include "comparison_reporter.h"
#include "sha256.h"

#include <zorvan/core.h>

#include <openssl/evp.h>

#include <vector>

namespace {

const int64_t sizes[] = {64, 8 << 10, 1 << 20};

void zorvanExport(benchmark::State& state) {
  std::vector<uint8_t> data(state.range(0), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    zorvan_core_hash_sha256(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  // The library divides these bytes by the elapsed time to give bytes_per_second, the counter
  // runWithRatios reads.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void zorvanPortable(benchmark::State& state) {
  std::vector<uint8_t> data(state.range(0), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    // The compression body is named in the call, so this rate is that of compressPortable.
    Zorvan::Core::Sha256::digest(data.data(), data.size(), out,
                                 Zorvan::Core::Sha256::compressPortable);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openSsl(benchmark::State& state) {
  std::vector<uint8_t> data(state.range(0), 0x5A);
  uint8_t out[32];
  unsigned size = 0;
  for (auto _ : state) {
    // The one-shot call sets up a digest context each time, a cost that weighs most at 64 bytes.
    EVP_Digest(data.data(), data.size(), out, &size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int64_t size : sizes) {
    benchmark::RegisterBenchmark("zorvan_core_hash_sha256", zorvanExport)->Arg(size);
    benchmark::RegisterBenchmark("portable", zorvanPortable)->Arg(size);
    benchmark::RegisterBenchmark("openssl_evp_sha256", openSsl)->Arg(size);
    std::string suffix = "/";
    suffix += std::to_string(size);
    // The library appends the argument to the name, so 8 << 10 runs as
    // zorvan_core_hash_sha256/8192; without the same suffix here the ratio would be left out. The
    // portable body is in no pair and shows only in the table.
    pairs.emplace_back("zorvan_core_hash_sha256" + suffix, "openssl_evp_sha256" + suffix);
  }
  return Zorvan::Bench::runWithRatios(argc, argv, pairs);
}
