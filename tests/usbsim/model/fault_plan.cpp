/*
 * Decides which fault rules hit an answer and applies them. The method firing counts and picks the
 * matching rules under the mutex; the applyTo methods then change the answer rule by rule, in the
 * order the rules were added, each working on what the one before left. Control and OUT answers
 * share spoil, while IN answers are edited in the transfer's own buffer.
 */
#include "usbsim/model/fault_plan.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace Zorvan::Test::UsbSim {

void FaultPlan::add(FaultRule rule) {
  std::lock_guard lock(m_mutex);
  m_rules.push_back({rule, 0});
  // Counted apart in an atomic, so that hasInRules can answer without the mutex.
  if (rule.target == FaultRule::Target::In)
    ++m_inRules;
}

void FaultPlan::clear() {
  std::lock_guard lock(m_mutex);
  m_rules.clear();
  m_inRules = 0;
}

std::vector<FaultRule> FaultPlan::firing(FaultRule::Target target, uint8_t key,
                                         std::optional<uint8_t> firstByte) {
  // Holds copies, because a Delay rule sleeps after the lock is released and clear may empty
  // m_rules meanwhile.
  std::vector<FaultRule> rules;
  std::lock_guard lock(m_mutex);
  for (Armed& armed : m_rules) {
    const FaultRule& rule = armed.rule;
    const uint8_t ruleKey = target == FaultRule::Target::Control ? rule.request : rule.endpoint;
    // A rule with a first byte does not match when the caller passes none, as for control
    // requests, IN answers and empty OUT transfers.
    if (rule.target != target || ruleKey != key ||
        (rule.firstByte && rule.firstByte != firstByte))
      continue;
    // Each match counts, fired or not: with nth 2 the first match leaves seen at 1 and passes, the
    // second fires, the third passes again.
    ++armed.seen;
    if (rule.nth == 0 || rule.nth == armed.seen)
      rules.push_back(rule);
  }
  return rules;
}

Reply FaultPlan::spoil(const FaultRule& rule, Reply reply, size_t outLength) {
  switch (rule.action) {
  case FaultRule::Action::Stall:
    return {.status = -EPIPE, .data = {}, .accepted = {}};
  case FaultRule::Action::Cut:
    if (reply.data.size() > rule.count)
      reply.data.resize(rule.count);
    // Without an accepted count the whole transfer is assumed taken: 64 bytes sent with count 10
    // gives 10, while a reply that had accepted 5 keeps 5.
    reply.accepted = std::min(reply.accepted.value_or(outLength), rule.count);
    return reply;
  case FaultRule::Action::SetByte:
    if (rule.index < reply.data.size())
      reply.data[rule.index] = rule.value;
    return reply;
  case FaultRule::Action::Delay:
    std::this_thread::sleep_for(rule.delay);
    return reply;
  case FaultRule::Action::NoAnswer:
    return {.status = -ETIMEDOUT, .data = {}, .accepted = {}};
  case FaultRule::Action::UnplugAfter:
    reply.unplugAfter = true;
    return reply;
  }
  return reply;
}

InDelivery FaultPlan::applyToIn(uint8_t endpoint, uint8_t* data, InDelivery delivery,
                                bool* spoiled) {
  *spoiled = false;
  for (const FaultRule& rule : firing(FaultRule::Target::In, endpoint, std::nullopt)) {
    *spoiled = true;
    switch (rule.action) {
    case FaultRule::Action::Stall:
      delivery.status = -EPIPE;
      delivery.length = 0;
      break;
    case FaultRule::Action::Cut:
      delivery.length = std::min(delivery.length, rule.count);
      break;
    case FaultRule::Action::SetByte:
      // Checked against the length earlier rules left: after a Cut to 4 of 8 bytes, index 6
      // changes nothing.
      if (rule.index < delivery.length)
        data[rule.index] = rule.value;
      break;
    case FaultRule::Action::Delay:
      std::this_thread::sleep_for(rule.delay);
      break;
    case FaultRule::Action::NoAnswer:
      delivery.dropped = true;
      break;
    case FaultRule::Action::UnplugAfter:
      delivery.unplugAfter = true;
      break;
    }
  }
  return delivery;
}

Reply FaultPlan::applyToControl(const ControlSetup& setup, Reply reply) {
  for (const FaultRule& rule : firing(FaultRule::Target::Control, setup.request, std::nullopt))
    reply = spoil(rule, std::move(reply), setup.length);
  return reply;
}

Reply FaultPlan::applyToOut(uint8_t endpoint, const std::vector<uint8_t>& data, Reply reply) {
  const std::optional<uint8_t> first =
    data.empty() ? std::nullopt : std::optional<uint8_t>(data.front());
  for (const FaultRule& rule : firing(FaultRule::Target::Out, endpoint, first))
    reply = spoil(rule, std::move(reply), data.size());
  return reply;
}

}  // namespace Zorvan::Test::UsbSim
