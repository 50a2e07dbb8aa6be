// Message compression and decompression of 1,000,000-byte messages (the
// largest that are compressed) beside zlib's compress2 and uncompress on the
// same bytes with buffers allocated once.
#include "comparison_reporter.h"
#include "messaging/message_compression.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Zorvan::Nw;

namespace {

// Times compressMessage and decompressMessage against zlib at level 1 on the same payload. Each
// benchmark prepares its input before the loop, and the argument, 0 or 1, selects the payload and
// ends the name by which main pairs the two sides. All four count uncompressed bytes, so the rates
// compare directly in both directions.
constexpr uint32_t messageSize = 1'000'000;

// 16-bit samples of a sine with a little noise, as an instrument sends them,
// or all zeros (argument 0).
std::vector<uint8_t> payload(int64_t kind) {
  std::vector<uint8_t> bytes(messageSize);
  if (kind == 0)
    return bytes;
  // The fixed seed makes every benchmark and run work on the same bytes.
  std::mt19937 generator(7);
  std::normal_distribution<double> noise(0.0, 4.0);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // i counts bytes, so a period of the sine spans about 6283 bytes or 3142 samples. The
    // amplitude of 8000 leaves ample room for the noise within 16 bits.
    const auto sample = static_cast<int16_t>(8000.0 * std::sin(i * 0.001) + noise(generator));
    std::memcpy(&bytes[i], &sample, 2);
  }
  return bytes;
}


void compressMessages(benchmark::State& state) {
  const auto bytes = payload(state.range(0));
  auto message = Message::createEvent(300, messageSize, bytes.data());
  for (auto _ : state)
    benchmark::DoNotOptimize(compressMessage(message));
  state.SetBytesProcessed(state.iterations() * messageSize);
}

void zlibCompress(benchmark::State& state) {
  const auto bytes = payload(state.range(0));
  // compressBound gives the worst-case size, so the output always fits.
  std::vector<uint8_t> out(compressBound(messageSize));
  for (auto _ : state) {
    // compress2 takes the capacity in size and overwrites it with the compressed length, so it is
    // set anew each time.
    uLongf size = out.size();
    compress2(out.data(), &size, bytes.data(), messageSize, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * messageSize);
}

void decompressMessages(benchmark::State& state) {
  const auto bytes = payload(state.range(0));
  // Compressed once outside the loop, so only decompression is timed.
  auto compressed = compressMessage(Message::createEvent(300, messageSize, bytes.data()));
  for (auto _ : state)
    benchmark::DoNotOptimize(decompressMessage(compressed));
  state.SetBytesProcessed(state.iterations() * messageSize);
}

void zlibUncompress(benchmark::State& state) {
  const auto bytes = payload(state.range(0));
  std::vector<uint8_t> stream(compressBound(messageSize));
  uLongf streamSize = stream.size();
  // Leaves the real stream length in streamSize, which uncompress needs below.
  compress2(stream.data(), &streamSize, bytes.data(), messageSize, 1);
  std::vector<uint8_t> out(messageSize);
  for (auto _ : state) {
    uLongf size = out.size();
    uncompress(out.data(), &size, stream.data(), streamSize);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * messageSize);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int64_t kind : {0, 1}) {
    std::string suffix = "/";
    // Matches the "/0" or "/1" that Arg adds to the registered names.
    suffix += std::to_string(kind);
    benchmark::RegisterBenchmark("compressMessage", compressMessages)->Arg(kind);
    benchmark::RegisterBenchmark("zlib_compress2", zlibCompress)->Arg(kind);
    benchmark::RegisterBenchmark("decompressMessage", decompressMessages)->Arg(kind);
    benchmark::RegisterBenchmark("zlib_uncompress", zlibUncompress)->Arg(kind);
    pairs.emplace_back("compressMessage" + suffix, "zlib_compress2" + suffix);
    pairs.emplace_back("decompressMessage" + suffix, "zlib_uncompress" + suffix);
  }
  return Zorvan::Bench::runWithRatios(argc, argv, pairs);
}
