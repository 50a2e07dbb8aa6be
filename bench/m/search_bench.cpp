// Searches and streaming trigger kernels on u8 and u16 data without a match,
// in bytes per second, beside glibc's memchr on the same bytes; each trigger
// kernel also beside the search that its waiting state runs.
#include "comparison_reporter.h"

#include <zorvan/m.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Times searches and triggers over a block of equal bytes chosen so that nothing matches, which
// forces each call to go through the whole block. cases builds a table of names, partners and
// callables; main registers each at every size and pairs it with its partner; run supplies the
// data. The callables check that the reported position equals the sample count and abort if it
// does not. Trigger cases with state keep one stream for the whole program, so an iteration
// continues where the last one stopped.
const int64_t sizes[] = {64, 256, 4 << 10, 64 << 10, 4 << 20};

// bytes of 0x10; as u16 samples 0x1010.
using Body = std::function<void(const uint8_t* bytes, uint64_t size)>;

// The size is always in bytes; the u16 cases halve it themselves, so throughput stays comparable
// across sample widths.
void run(benchmark::State& state, const Body& body) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  std::vector<uint8_t> bytes(size, 0x10);
  for (auto _ : state) {
    body(bytes.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Every size in the table is even, so no byte is left over when the block is read as 16-bit
// samples.
const uint16_t* words(const uint8_t* bytes) { return reinterpret_cast<const uint16_t*>(bytes); }

// Position equal to count is how the kernels report that nothing was found. Testing it also uses
// the result of the call.
void check(uint64_t position, uint64_t count) {
  if (position != count)
    std::abort();  // the data was meant to hold no match
}

// A trigger stream that lives across iterations, one block per iteration.
struct Stream {
  // Null until the first kernel call that is given its address; the armed case below relies on
  // this to tell whether it still has to arm.
  void* state = nullptr;
  ~Stream() { zorvan_m_state_free(&state); }
};

// An empty reference means that no ratio is wanted, as for memchr itself.
struct Case {
  std::string name;
  std::string reference;  // the benchmark its throughput is compared with
  Body body;
};

// The streams are static because the callables run after this function has returned. Each case has
// its own, so no trigger inherits the state another one left.
std::vector<Case> cases() {
  static Stream edge8, edge16, armed16, pulse16, interval8, runt8;
  return {
    {"memchr", "", [](const uint8_t* b, uint64_t n) { benchmark::DoNotOptimize(std::memchr(b, 0xFF, n)); }},
    {"index_gte_u8", "memchr", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0; zorvan_m_index_gte_u8(b, n, 0x80, &p); check(p, n); }},
    {"index_lt_u8", "memchr", [](const uint8_t* b, uint64_t n) {
       // 0x10 is not below 0x08, so the search reaches the end.
       uint64_t p = 0; zorvan_m_index_lt_u8(b, n, 0x08, &p); check(p, n); }},
    {"index_out_u8", "memchr", [](const uint8_t* b, uint64_t n) {
       // The data must lie inside the window here: 0x10 is between 0x08 and 0x7F.
       uint64_t p = 0; zorvan_m_index_out_u8(b, n, 0x7F, 0x08, &p); check(p, n); }},
    {"index_in_u8", "memchr", [](const uint8_t* b, uint64_t n) {
       // The opposite of the case above: the lower bound is 0x20, so 0x10 falls below the window
       // and never enters it.
       uint64_t p = 0; zorvan_m_index_in_u8(b, n, 0x7F, 0x20, &p); check(p, n); }},
    {"index_gte_u16", "memchr", [](const uint8_t* b, uint64_t n) {
       // As 16-bit samples the data is 0x1010, below 0x8000.
       uint64_t p = 0; zorvan_m_index_gte_u16(words(b), n / 2, 0x8000, &p); check(p, n / 2); }},
    {"index_lt_u16", "memchr", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0; zorvan_m_index_lt_u16(words(b), n / 2, 0x0100, &p); check(p, n / 2); }},
    {"index_lte_u16", "memchr", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0; zorvan_m_index_lte_u16(words(b), n / 2, 0x0100, &p); check(p, n / 2); }},
    {"index_out_u16", "memchr", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0; zorvan_m_index_out_u16(words(b), n / 2, 0x7FFF, 0x0100, &p); check(p, n / 2); }},
    // Waiting in state 0 for the signal to go below the arming level.
    {"trigger_edge_rising_u8", "index_lt_u8", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0; zorvan_m_trigger_edge_rising_u8(b, n, 0x08, 0x80, &p, &edge8.state); check(p, n); }},
    {"trigger_window_outside_u8", "index_out_u8", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0; zorvan_m_trigger_window_outside_u8(b, n, 0x7F, 0x08, &p); check(p, n); }},
    {"trigger_interval_positive_u8", "index_lt_u8", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0;
       // 0x10 is neither below 0x08 nor as high as 0x80, so the stream does not advance from one
       // block to the next.
       zorvan_m_trigger_interval_positive_u8(b, n, 0x80, 0x08, 0, 0, 0, &p, &interval8.state);
       check(p, n); }},
    {"trigger_runt_pulse_any_u8", "index_out_u8", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0;
       zorvan_m_trigger_runt_pulse_any_u8(b, n, 0x7F, 0x08, 0, 0, 0, &p, &runt8.state);
       check(p, n); }},
    {"trigger_edge_rising_u16", "index_lt_u16", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0;
       zorvan_m_trigger_edge_rising_u16(words(b), n / 2, 0x0100, 0x8000, &p, &edge16.state);
       check(p, n / 2); }},
    // Armed (state 2): waits for the first sample at or above the trigger level.
    {"trigger_edge_rising_armed_u16", "index_gte_u16", [](const uint8_t* b, uint64_t n) {
       // Arms once per program, on the first call. Sample 0 is below the arming level 0x1000, and
       // 0x2000 rises above it without reaching the trigger level 0x8000.
       if (armed16.state == nullptr) {
         const uint16_t arm[] = {0, 0x2000};
         uint64_t p = 0;
         zorvan_m_trigger_edge_rising_u16(arm, 2, 0x1000, 0x8000, &p, &armed16.state);
       }
       uint64_t p = 0;
       // 0x1010 lies between the two levels, so the stream stays armed however many blocks follow.
       zorvan_m_trigger_edge_rising_u16(words(b), n / 2, 0x1000, 0x8000, &p, &armed16.state);
       check(p, n / 2); }},
    {"trigger_pulse_width_positive_u16", "index_lte_u16", [](const uint8_t* b, uint64_t n) {
       uint64_t p = 0;
       zorvan_m_trigger_pulse_width_positive_u16(words(b), n / 2, 0x8000, 0x0100, 0, 0, 0, &p,
                                                 &pulse16.state);
       check(p, n / 2); }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  zorvan_m_init();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Case& c : cases()) {
    for (int64_t size : sizes) {
      // Copies the callable, since the vector returned by cases is gone by the time the benchmarks
      // run.
      benchmark::RegisterBenchmark(c.name.c_str(), [body = c.body](benchmark::State& s) { run(s, body); })
          ->Arg(size);
      std::string suffix = "/";
      suffix += std::to_string(size);
      if (!c.reference.empty())
        pairs.emplace_back(c.name + suffix, c.reference + suffix);
      // Triggers paired with a search get a second ratio, to memchr, at 65536 bytes only; the
      // searches already have memchr as their partner at every size.
      if (c.reference != "memchr" && !c.reference.empty() && size == (64 << 10))
        pairs.emplace_back(c.name + suffix, "memchr" + suffix);
    }
  }
  const int result = Zorvan::Bench::runWithRatios(argc, argv, pairs);
  zorvan_m_fini();
  return result;
}
