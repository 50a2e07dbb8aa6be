#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Zorvan::Test::UsbSim {

// Simulated instruments whose trigger lines are cabled together: when the
// master's measurement triggers, every member's measurement triggers with
// it. A member other than the master sees the link as its trigger's cause
// and hears it lateBy sample periods after the shared instant; every
// member's synchronisation position comes from one counter the link keeps,
// offset by the member's own skew. The counters count 65,535 steps, as the
// instruments' do. Each member's model is armed with what
// it sees before its measurement runs.
class TriggerLink {
public:
  struct Trigger {
    bool throughLink;
    int32_t lateBy;
    uint16_t syncPosition;
  };
  using Arm = std::function<void(const Trigger&)>;

  // The new member's number.
  size_t join(Arm arm, int32_t lateBy = 0, int16_t skew = 0) {
    members.push_back({std::move(arm), lateBy, skew});
    return members.size() - 1;
  }

  // The master's measurement triggers; the shared counter moves on.
  void trigger(size_t master) {
    for (size_t i = 0; i < members.size(); ++i) {
      const Member& member = members[i];
      member.arm({i != master, i == master ? 0 : member.lateBy,
                  static_cast<uint16_t>((syncCounter + kSyncSteps + member.skew) % kSyncSteps)});
    }
    syncCounter = static_cast<uint16_t>((syncCounter + 1) % kSyncSteps);
  }

  void setSyncCounter(uint16_t value) { syncCounter = static_cast<uint16_t>(value % kSyncSteps); }

private:
  static constexpr int32_t kSyncSteps = 65'535;
  struct Member {
    Arm arm;
    int32_t lateBy;
    int16_t skew;
  };
  std::vector<Member> members;
  uint16_t syncCounter = 0;
};

}  // namespace Zorvan::Test::UsbSim
