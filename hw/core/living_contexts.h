#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

// One kind of state that each library context owns: the states of the
// contexts that live, newest last, and one of the process for the time no
// context lives. What begins belongs to the newest context's state, so a
// context torn down late, while a newer one lives, ends and waits for what
// is its own and never for, or against, what the newer one does.
//
// One instance per kind for the whole process, never destroyed: a context
// can still be torn down while the library is unloaded.
template <typename State>
class LivingContexts {
public:
  static LivingContexts& instance() {
    static LivingContexts* const contexts = new LivingContexts;
    return *contexts;
  }

  // The newest living context's state, or the process's.
  std::shared_ptr<State> current() const {
    std::lock_guard lock(m_mutex);
    return m_living.empty() ? m_process : m_living.back();
  }

  // A new context's state, the newest from now on.
  std::shared_ptr<State> open() {
    auto state = std::make_shared<State>();
    std::lock_guard lock(m_mutex);
    m_living.push_back(state);
    return state;
  }

  // The context is going: what begins from now on belongs to another.
  void close(const State& state) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_living, [&](const std::shared_ptr<State>& living) {
      return living.get() == &state;
    });
  }

private:
  LivingContexts() = default;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<State>> m_living;
  const std::shared_ptr<State> m_process = std::make_shared<State>();
};

}  // namespace Zorvan
