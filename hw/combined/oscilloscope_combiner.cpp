#include "combined/oscilloscope_combiner.h"

#include "combined/combining_bus_walk.h"
#include "combined/device_list_item_combined_oscilloscope.h"
#include "combined/hardware_oscilloscope_combined_kxcf.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "list/device_list.h"

#include <algorithm>
#include <utility>

namespace Zorvan {

namespace {

constexpr uint32_t kWirelessCombineMode = 2;

// Marks the calling thread as the one walking the bus while it lives.
class WalkerMark {
public:
  explicit WalkerMark(std::atomic<std::thread::id>& walker) : m_walker(walker) {
    m_walker = std::this_thread::get_id();
  }
  ~WalkerMark() { m_walker = std::thread::id{}; }
  WalkerMark(const WalkerMark&) = delete;
  WalkerMark& operator=(const WalkerMark&) = delete;

private:
  std::atomic<std::thread::id>& m_walker;
};

using Items = std::vector<std::shared_ptr<AbstractDeviceListItem>>;
using CombinedItems = std::vector<std::shared_ptr<DeviceListItemCombinedOscilloscope>>;

CombinedItems combinedItemsLocked(const DeviceList& list) {
  CombinedItems combined;
  for (const auto& item : list.getItemsLocked()) {
    if (auto found = std::dynamic_pointer_cast<DeviceListItemCombinedOscilloscope>(item))
      combined.push_back(std::move(found));
  }
  return combined;
}

bool isListedAlready(DeviceList& list, const OscilloscopeCombiner::Scopes& chain) {
  std::lock_guard lock(list.getMutex());
  const CombinedItems combined = combinedItemsLocked(list);
  return std::any_of(combined.begin(), combined.end(), [&chain](const auto& item) {
    return item->getItems() == chain;
  });
}

// The items that own the chain's scopes, in list order, each opened by
// force so that nobody else can open a member.
Items claimMemberItems(DeviceList& list, const OscilloscopeCombiner::Scopes& chain) {
  Items owners;
  {
    std::lock_guard lock(list.getMutex());
    for (const auto& item : list.getItemsLocked()) {
      const auto& hardware = item->getOscilloscopeHardware();
      if (hardware && std::find(chain.begin(), chain.end(), hardware) != chain.end())
        owners.push_back(item);
    }
  }
  // Opening emits the item's open-state signal, which must not run under
  // the list's mutex.
  for (const auto& owner : owners)
    owner->openOscilloscope(true);
  return owners;
}

bool overlapsListedCombination(DeviceList& list, const Items& owners) {
  std::lock_guard lock(list.getMutex());
  for (const auto& item : combinedItemsLocked(list)) {
    for (const auto& member : item->getItems()) {
      const uint32_t serial = member->getInfo().serialNumber;
      if (std::any_of(owners.begin(), owners.end(),
                      [serial](const auto& owner) { return owner->getSerialNumber() == serial; }))
        return true;
    }
  }
  return false;
}

bool isRecheckable(const DeviceListItemCombinedOscilloscope& item) {
  const auto& members = item.getItems();
  if (members.empty() || !members.front()->isCombinable())
    return false;
  // Members of a wireless combination work in its mode; their cables mean
  // nothing to it.
  return members.front()->getCombineMode() != kWirelessCombineMode;
}

}  // namespace

OscilloscopeCombiner::OscilloscopeCombiner(DeviceList& deviceList)
    : m_deviceList(deviceList),
      m_changedConnection(m_deviceList.changed.connect([this] { onDeviceListChanged(); })) {}

OscilloscopeCombiner::~OscilloscopeCombiner() = default;

bool OscilloscopeCombiner::isWalkingThread() const {
  return m_walker.load() == std::this_thread::get_id();
}

void OscilloscopeCombiner::update() {
  DeviceList::UpdateScope bracket(m_deviceList);
  if (isWalkingThread())
    return;
  {
    std::lock_guard lock(m_walkMutex);
    WalkerMark mark(m_walker);
    // This pass searches as well: a search asked for until now is covered.
    m_searchPending = false;
    recheckCombinations();
    searchCombinations();
  }
  runPendingSearches();
}

void OscilloscopeCombiner::onDeviceListChanged() {
  m_searchPending = true;
  runPendingSearches();
}

// A search asked for while another walk ran is run by whoever finds the bus
// free first; the one that lets the bus go looks again, so none is lost.
void OscilloscopeCombiner::runPendingSearches() {
  while (m_searchPending.load() && !isWalkingThread()) {
    std::unique_lock lock(m_walkMutex, std::try_to_lock);
    if (!lock.owns_lock())
      return;
    WalkerMark mark(m_walker);
    if (m_searchPending.exchange(false))
      searchCombinations();
  }
}

uint64_t OscilloscopeCombiner::collectCandidates(Scopes& candidates) {
  candidates.clear();
  std::lock_guard lock(m_deviceList.getMutex());
  for (const auto& item : m_deviceList.getItemsLocked()) {
    if (!item->hasOscilloscope())
      continue;
    const auto& hardware = item->getOscilloscopeHardware();
    if (hardware && hardware->isCombinable())
      candidates.push_back(hardware);
  }
  return candidates.size();
}

void OscilloscopeCombiner::searchCombinations() {
  DeviceList::UpdateScope bracket(m_deviceList);
  Scopes candidates;
  collectCandidates(candidates);
  while (candidates.size() >= 2) {
    std::shared_ptr<AbstractHardwareOscilloscope> start = candidates.front();
    candidates.erase(candidates.begin());
    combineChain(start, candidates);
  }
}

void OscilloscopeCombiner::combineChain(const std::shared_ptr<AbstractHardwareOscilloscope>& start,
                                        Scopes& candidates) {
  Scopes chain{start};
  CombiningBus::releaseAll(chain);
  CombiningBus::releaseAll(candidates);
  CombiningBus::walkFront(chain, candidates);
  CombiningBus::walkBack(chain, candidates);
  if (chain.size() < 2)
    return;
  if (chain.front()->getInfo().serialNumber > chain.back()->getInfo().serialNumber)
    std::reverse(chain.begin(), chain.end());
  if (isListedAlready(m_deviceList, chain))
    return;

  const Items owners = claimMemberItems(m_deviceList, chain);
  // Devices opened on a member, and a combination that holds one, hear
  // that the instrument has gone to another owner.
  for (const auto& scope : chain)
    scope->notifyRemoved();
  if (overlapsListedCombination(m_deviceList, owners)) {
    for (const auto& owner : owners)
      owner->oscilloscopeClosed();
    return;
  }

  auto item = std::make_shared<DeviceListItemCombinedOscilloscope>(
      chain, &HardwareOscilloscopeCombinedKXCF::createForCombiner, false);
  for (const auto& owner : owners) {
    item->destroyed.connect(
        boost::signals2::signal<void()>::slot_type(&AbstractDeviceListItem::oscilloscopeClosed,
                                                   owner.get())
            .track_foreign(std::weak_ptr<AbstractDeviceListItem>(owner)));
  }
  m_deviceList.add(item);
}

void OscilloscopeCombiner::recheckCombinations() {
  DeviceList::UpdateScope bracket(m_deviceList);
  CombinedItems checked;
  {
    std::lock_guard lock(m_deviceList.getMutex());
    for (auto& item : combinedItemsLocked(m_deviceList)) {
      if (isRecheckable(*item))
        checked.push_back(std::move(item));
    }
  }
  for (const auto& item : checked) {
    if (!CombiningBus::isChainIntact(item->getItems()))
      m_deviceList.remove(item);
  }
}

}  // namespace Zorvan
