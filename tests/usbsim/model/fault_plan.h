#pragma once

#include "usbsim/model/usb_function.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test::UsbSim {

// Faults a test sets on a function's answers, the same on either host: each
// rule picks control requests (by bRequest), OUT transfers (by endpoint,
// and optionally their first byte) or the answers of IN transfers (by
// endpoint), the nth of them or every one, and spoils the answer.
struct FaultRule {
  enum class Target { Control, Out, In };
  enum class Action {
    Stall,    // the request stalls
    Cut,      // only `count` bytes are answered (IN) or taken (OUT)
    SetByte,  // byte `index` of the IN answer becomes `value`
    Delay,    // the answer comes `delay` later
    // Never answered: a control or OUT transfer times out; an IN answer is
    // lost and the transfer waits for the next one.
    NoAnswer,
    // Answered, then the function leaves the bus.
    UnplugAfter,
  };

  Target target = Target::Control;
  uint8_t request = 0;
  uint8_t endpoint = 0;
  std::optional<uint8_t> firstByte{};
  // 1 the first matching one, 2 the second, ...; 0 every one.
  size_t nth = 0;
  Action action = Action::Stall;
  size_t count = 0;
  size_t index = 0;
  uint8_t value = 0;
  std::chrono::milliseconds delay{0};
};

class FaultPlan {
public:
  void add(FaultRule rule);
  void clear();

  // The answer after the rules that match this request or transfer.
  Reply applyToControl(const ControlSetup& setup, Reply reply);
  Reply applyToOut(uint8_t endpoint, const std::vector<uint8_t>& data, Reply reply);
  // The answer an IN transfer passes on; spoiled tells whether a rule
  // fired.
  InDelivery applyToIn(uint8_t endpoint, uint8_t* data, InDelivery delivery, bool* spoiled);
  // Whether any rule looks at IN answers: the fast path of the endless
  // source skips the plan otherwise.
  bool hasInRules() const { return m_inRules.load() != 0; }

private:
  struct Armed {
    FaultRule rule;
    size_t seen = 0;
  };

  // Which rules fire for a match, counting it for each.
  std::vector<FaultRule> firing(FaultRule::Target target, uint8_t key,
                                std::optional<uint8_t> firstByte);
  static Reply spoil(const FaultRule& rule, Reply reply, size_t outLength);

  std::mutex m_mutex;
  std::vector<Armed> m_rules;
  std::atomic<size_t> m_inRules{0};
};

}  // namespace Zorvan::Test::UsbSim
