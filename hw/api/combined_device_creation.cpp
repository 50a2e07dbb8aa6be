/*
 * Turns a list of oscilloscope handles into one combined item in the device list. The handles are
 * resolved to hardware, checked for duplicates, matched to a combination kind and, where that kind
 * asks for it, checked for wireless modules, all before anything is changed. Only then are the
 * members' list items claimed, the callers' scopes told of the removal and the combined hardware
 * built. A claim is given back exactly where the combination ends: at once when building fails,
 * otherwise through the new item's destroyed signal.
 */
#include "api/combined_device_creation.h"

#include "api/device_resolution.h"
#include "combined/hardware_oscilloscope_combined_kxab.h"
#include "combined/hardware_oscilloscope_combined_wqmb.h"
#include "combined/wireless_trigger_module.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace Zorvan {

namespace {

using Members = DeviceListItemCombinedOscilloscope::Members;
using MemberItems = std::vector<std::shared_ptr<AbstractDeviceListItem>>;

// A way of joining scopes: which scopes it takes, whether their wireless
// trigger modules must be checked first, and how the hardware is built.
struct CombinationKind {
  bool (*isSupported)(const std::shared_ptr<AbstractHardwareOscilloscope>&);
  bool needsWirelessModules;
  CombinedHardwareFactory create;
};

// Gives the reference-taking check the shared-pointer signature that the table's isSupported field
// needs.
bool is_wireless_member(const std::shared_ptr<AbstractHardwareOscilloscope>& scope) {
  return HardwareOscilloscopeCombinedWQMB::isSupported(*scope);
}

// No model is in both kinds.
const CombinationKind kKinds[] = {
    {&HardwareOscilloscopeCombinedKXAB::isSupported, false,
     &HardwareOscilloscopeCombinedKXAB::create},
    {&is_wireless_member, true, &HardwareOscilloscopeCombinedWQMB::create},
};

// The hardware of every handle's oscilloscope, in handle order; stops at the
// first handle that names no oscilloscope, leaving its status.
bool resolve_members(const uint32_t* handles, uint32_t count, Members& members) {
  for (uint32_t i = 0; i < count; ++i) {
    const std::shared_ptr<Oscilloscope> scope =
        get_oscilloscope(get_object_by_handle(handles[i]).object);
    // The caller replaces this status with INVALID_HANDLE, since a failed resolve ends there as a
    // missing kind.
    if (!scope)
      return false;
    auto hardware = std::dynamic_pointer_cast<AbstractHardwareOscilloscope>(scope->getHardware());
    if (!hardware) {
      set_status(ZORVAN_HW_STATUS_INVALID_HANDLE);
      return false;
    }
    members.push_back(std::move(hardware));
  }
  return true;
}

bool has_duplicates(const Members& members) {
  // Compares hardware addresses, not handles: two different handles opened on the same driver give
  // the same pointer, so the second insert reports false.
  std::set<const AbstractHardwareOscilloscope*> seen;
  for (const auto& member : members) {
    if (!seen.insert(member.get()).second)
      return true;
  }
  return false;
}

// One kind must take all members; a mix of both kinds gives nullptr. An empty list would match the
// first kind, which the caller's minimum of two handles rules out.
const CombinationKind* kind_of(const Members& members) {
  for (const CombinationKind& kind : kKinds) {
    if (std::all_of(members.begin(), members.end(),
                    [&kind](const auto& member) { return kind.isSupported(member); }))
      return &kind;
  }
  return nullptr;
}

// Every member needs a module, all of one band.
bool check_wireless_modules(const Members& members) {
  std::vector<WirelessTriggerModuleInfo> modules;
  for (const auto& member : members) {
    const WirelessTriggerModuleInfo module = detectWirelessTriggerModule(*member);
    if (!module.present) {
      const HardwareInfo& info = member->getInfo();
      set_status_message(ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED,
                         fmt::format("Wireless trigger module not found in {}({})", info.shortName,
                                     info.serialNumber));
      return false;
    }
    modules.push_back(module);
  }
  // Comparing neighbours is enough because equality carries along the list: with bands A, A, B the
  // loop passes at i = 1 and fails at i = 2.
  for (size_t i = 1; i < modules.size(); ++i) {
    if (modules[i].band != modules[i - 1].band) {
      set_status(ZORVAN_HW_STATUS_WIRELESSTRIGGER_INVALID_MODULE_CONFIGURATION);
      return false;
    }
  }
  return true;
}

// Undoes one openOscilloscope(true) per item, so it must run once for each successful claim and no
// more.
void release_member_items(const MemberItems& items) {
  for (const auto& item : items)
    item->oscilloscopeClosed();
}

// Marks the members' own items open once more on behalf of the combination.
bool claim_member_items(DeviceList& list, const Members& members, MemberItems& claimed) {
  // Held over the whole walk, so the list cannot change between finding an item and claiming it.
  std::lock_guard lock(list.getMutex());
  for (const auto& item : list.getItemsLocked()) {
    const auto& own = item->getOscilloscopeHardware();
    // Items without oscilloscope hardware are passed over, and a member that has no item in the
    // list is no error: it just adds nothing to claimed.
    if (!own || std::find(members.begin(), members.end(), own) == members.end())
      continue;
    // All or nothing: when the third item refuses, the two already claimed are released again and
    // claimed is left empty.
    if (!item->openOscilloscope(true)) {
      release_member_items(claimed);
      claimed.clear();
      return false;
    }
    claimed.push_back(item);
  }
  return true;
}

}  // namespace

std::shared_ptr<DeviceListItemCombinedOscilloscope> create_combined_device_list_item(
    const uint32_t* handles, uint32_t count, DeviceType* type) {
  const std::shared_ptr<LibraryContext> context = get_library_context();
  if (!context) {
    set_status(ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
    return {};
  }
  if (handles == nullptr || count < 2) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return {};
  }
  Members members;
  const bool resolved = resolve_members(handles, count, members);
  // One scope listed twice would be started twice and read on two threads.
  if (resolved && has_duplicates(members)) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return {};
  }
  // An unresolved handle and a set of scopes that fit no kind both become a null kind here and
  // share the status below.
  const CombinationKind* kind = resolved ? kind_of(members) : nullptr;
  if (kind != nullptr && kind->needsWirelessModules && !check_wireless_modules(members))
    return {};
  if (kind == nullptr) {
    set_status(ZORVAN_HW_STATUS_INVALID_HANDLE);
    return {};
  }
  // Makes the member order independent of the handle order: serial numbers 300, 100, 200 become
  // 100, 200, 300. Equal serial numbers keep their handle order.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return a->getInfo().serialNumber < b->getInfo().serialNumber;
  });

  DeviceList& list = context->getDeviceList();
  MemberItems memberItems;
  // Claiming comes before notifyRemoved, so a refused claim leaves the caller's oscilloscopes
  // untouched.
  if (!claim_member_items(list, members, memberItems)) {
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return {};
  }
  for (const auto& member : members)
    member->notifyRemoved();

  auto item = std::make_shared<DeviceListItemCombinedOscilloscope>(members, kind->create, true);
  if (!item->getOscilloscopeHardware()) {
    // A listed item without hardware would keep the members for nothing.
    release_member_items(memberItems);
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return {};
  }
  for (const auto& memberItem : memberItems) {
    // The weak pointer keeps the combined item from prolonging the life of a member's item. The
    // connections are made before the item is listed, so whoever drops it later finds the release
    // already in place.
    item->destroyed.connect([weak = std::weak_ptr<AbstractDeviceListItem>(memberItem)] {
      if (const auto memberItem = weak.lock())
        memberItem->oscilloscopeClosed();
    });
  }
  list.add(item);
  if (type != nullptr)
    *type = DeviceType::Oscilloscope;
  set_status(ZORVAN_HW_STATUS_SUCCESS);
  return item;
}

}  // namespace Zorvan
