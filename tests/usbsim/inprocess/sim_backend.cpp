/*
 * Keeps the functions plugged into the in-process bus and mirrors them into the library's device
 * list while the library runs. Requests by a model to be replaced or to leave after its answer are
 * queued for one worker thread, which unplugs the function and plugs in any successor. m_mutex
 * guards the plugged functions and the list pointer, and is taken before a function's state mutex
 * or the list's mutex. m_replaceMutex guards only the queue and is never held together with
 * m_mutex.
 */
#include "usbsim/inprocess/sim_backend.h"

#include "usbsim/inprocess/device_sim.h"

#include "thread_name.h"

#include "usb_device_list.h"

#include <algorithm>
#include <stdexcept>

namespace Zorvan::Test::UsbSim {
namespace {

// Whether a list item stands for the function.
auto listing(const SimPlugged& plugged) {
  // The reference is captured, so the predicate must not outlive the function. Items of other back
  // ends fail the cast and never match.
  return [&plugged](const Usb::AbstractUsbDeviceListItem& item) {
    const auto* sim = dynamic_cast<const DeviceListItemSim*>(&item);
    return sim != nullptr && sim->plugged() == &plugged;
  };
}

}  // namespace

// The description is read through the member because the parameter has been moved from; m_function
// must therefore be declared before m_description.
SimPlugged::SimPlugged(SimBackend& backend, std::shared_ptr<UsbFunction> function)
  : m_backend(backend), m_function(std::move(function)), m_description(m_function->description()) {}

bool SimPlugged::present() const {
  std::lock_guard lock(m_stateMutex);
  return m_present;
}

bool SimPlugged::claim() {
  std::lock_guard lock(m_stateMutex);
  // Test and set happen under one lock, so of two hosts opening at the same moment only one
  // succeeds.
  if (m_claimed)
    return false;
  m_claimed = true;
  return true;
}

bool SimPlugged::claimed() const {
  std::lock_guard lock(m_stateMutex);
  return m_claimed;
}

void SimPlugged::release() {
  std::lock_guard lock(m_stateMutex);
  m_claimed = false;
}

void SimPlugged::queueIn(uint8_t endpoint, std::vector<uint8_t> bytes) {
  m_in.queue(endpoint, std::move(bytes));
}

void SimPlugged::queueInStatus(uint8_t endpoint, int status) { m_in.queueStatus(endpoint, status); }

void SimPlugged::setEndlessIn(uint8_t endpoint) { m_in.setEndless(endpoint); }

void SimPlugged::pauseEndlessIn(bool paused) { m_in.pauseEndless(paused); }

void SimPlugged::setEndlessLimit(uint64_t position) { m_in.setEndlessLimit(position); }

uint64_t SimPlugged::endlessPosition() const { return m_in.endlessPosition(); }

size_t SimPlugged::pendingIn(uint8_t endpoint) const { return m_in.pending(endpoint); }

void SimPlugged::replaceWith(std::shared_ptr<UsbFunction> successor) {
  // Only queued, because a model may ask from inside a handler whose answer still has to go out.
  m_backend.replaceLater(*this, std::move(successor));
}

// Acts at once and throws when the function has already left; unplugAfterAnswer ends quietly in
// that case.
void SimPlugged::unplug() { m_backend.unplug(*m_function); }

void SimPlugged::unplugAfterAnswer() { m_backend.replaceLater(*this, nullptr); }

InQueue::Result SimPlugged::takeIn(uint8_t endpoint, uint8_t* data, size_t room,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::atomic<bool>* cancel) {
  for (;;) {
    // The deadline is a point in time, so answers the model drops do not prolong the wait: after a
    // drop at 400 ms of 1000, 600 ms remain.
    const InQueue::Result result = m_in.take(endpoint, data, room, deadline, cancel);
    if (!result.answered)
      return result;
    // The model sees each answer before the host does and may change its status and length or drop
    // it.
    const InDelivery delivery = m_function->handleIn(endpoint, result.status, data,
                                                     result.length, result.endlessPosition);
    if (delivery.dropped)
      continue;
    if (delivery.unplugAfter)
      unplugAfterAnswer();
    return {delivery.status, delivery.length, true, std::nullopt};
  }
}

SimBackend::SimBackend() = default;

SimBackend::~SimBackend() {
  {
    std::lock_guard lock(m_replaceMutex);
    // Set under the mutex, so that the worker cannot miss it between testing its condition and
    // going to sleep.
    m_closing = true;
    m_replaceWake.notify_all();
  }
  // Joined before the functions are taken out, or the worker could still plug in a successor
  // afterwards.
  if (m_replacer.joinable())
    m_replacer.join();
  // Functions still plugged outlive their ports, which go with the bus: a
  // model's own thread must not reach a port afterwards.
  std::vector<std::shared_ptr<SimPlugged>> plugged;
  {
    std::lock_guard lock(m_mutex);
    plugged.swap(m_plugged);
  }
  for (const auto& each : plugged)
    each->function().detachFromPort();
}

std::shared_ptr<SimPlugged> SimBackend::plug(std::shared_ptr<UsbFunction> function) {
  auto plugged = std::make_shared<SimPlugged>(*this, std::move(function));
  // The function gets its port before it is listed, so that a host that finds it can already use
  // it.
  plugged->function().plugInto(*plugged);
  std::lock_guard lock(m_mutex);
  m_plugged.push_back(plugged);
  // Without a running library nothing is listed yet; a later rescan does it.
  if (m_list != nullptr)
    listLocked(plugged);
  return plugged;
}

void SimBackend::unplug(const UsbFunction& function) {
  if (!unplugIfPlugged(function))
    throw std::logic_error("unplug: the function is not plugged in");
}

std::shared_ptr<SimPlugged> SimBackend::findPlugged(const SimPlugged* plugged) {
  std::lock_guard lock(m_mutex);
  // Compares addresses only and never follows the pointer, which may belong to a function long
  // gone. The shared pointer returned keeps a found one alive for the caller.
  const auto found = std::find_if(m_plugged.begin(), m_plugged.end(),
                                  [&](const auto& p) { return p.get() == plugged; });
  return found == m_plugged.end() ? nullptr : *found;
}

bool SimBackend::unplugIfPlugged(const UsbFunction& function) {
  std::shared_ptr<SimPlugged> gone;
  {
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_plugged.begin(), m_plugged.end(),
                                    [&](const auto& p) { return &p->function() == &function; });
    if (found == m_plugged.end())
      return false;
    // This copy keeps the object alive after the erase, for the steps below.
    gone = *found;
    m_plugged.erase(found);
    {
      // From here on, opening through a list item that a program still holds fails too.
      std::lock_guard stateLock(gone->m_stateMutex);
      gone->m_present = false;
    }
    // Transfers in progress fail as after a real disconnect.
    gone->in().close();
    // Recorded before the listing goes: whoever sees the device unlisted
    // finds its departure in the transcript.
    gone->function().leftBus();
    if (m_list != nullptr) {
      // One hold of the list's mutex spans search and removal, so that the iterator stays valid
      // between them.
      std::lock_guard listLock(m_list->mutex());
      const auto item = m_list->findIf(listing(*gone));
      if (item != m_list->end())
        m_list->remove(item);
    }
  }
  // Done after m_mutex is released, since a model's calls through its port can need that mutex.
  gone->function().detachFromPort();
  return true;
}

void SimBackend::init(Usb::UsbDeviceList& list) {
  std::lock_guard lock(m_mutex);
  // Functions plugged in earlier are not listed here but at the next rescan.
  m_list = &list;
}

void SimBackend::stop() {
  std::lock_guard lock(m_mutex);
  // Later plugs and unplugs then leave the library's list alone. The count below adds up over
  // several stops.
  m_list = nullptr;
  // The real libusb leaks a device still open when its context ends, and
  // the device stays taken: counted, so that tests see it here too.
  m_claimedAtStop += static_cast<size_t>(std::count_if(
      m_plugged.begin(), m_plugged.end(), [](const auto& plugged) { return plugged->claimed(); }));
}

size_t SimBackend::claimedAtStop() const {
  std::lock_guard lock(m_mutex);
  return m_claimedAtStop;
}

void SimBackend::rescan() {
  std::lock_guard lock(m_mutex);
  if (m_list == nullptr)
    return;
  for (const auto& plugged : m_plugged)
    listLocked(plugged);
}

void SimBackend::listLocked(const std::shared_ptr<SimPlugged>& plugged) {
  std::lock_guard listLock(m_list->mutex());
  // Makes repeated rescans harmless: a function already listed keeps its one item. The caller
  // holds m_mutex and has checked that m_list is set.
  if (m_list->findIf(listing(*plugged)) != m_list->end())
    return;
  m_list->add(std::make_shared<DeviceListItemSim>(plugged));
}

void SimBackend::replaceLater(SimPlugged& plugged, std::shared_ptr<UsbFunction> successor) {
  std::lock_guard lock(m_replaceMutex);
  // Only the address is kept, so a queued request does not keep the function alive; findPlugged
  // checks it later. The worker is started by the first request.
  m_replacements.emplace_back(&plugged, std::move(successor));
  if (!m_replacer.joinable())
    m_replacer = std::thread(&SimBackend::replaceInTurn, this);
  m_replaceWake.notify_all();
}

void SimBackend::replaceInTurn() {
  setThreadName("usb-sim");
  std::unique_lock lock(m_replaceMutex);
  for (;;) {
    m_replaceWake.wait(lock, [this] { return m_closing || !m_replacements.empty(); });
    // Replacements still queued at shutdown are abandoned.
    if (m_closing)
      return;
    auto [raw, successor] = m_replacements.front();
    m_replacements.pop_front();
    // Must be released before waiting for the handler: a handler that is running may itself call
    // replaceLater, which needs this mutex, and each would wait for the other.
    lock.unlock();
    // A function may have left the bus since it asked (a test pulled it, or
    // an earlier request of its own did).
    if (const std::shared_ptr<SimPlugged> plugged = findPlugged(raw)) {
      {
        // The answer that asked for the re-enumeration goes out first.
        std::lock_guard handler(plugged->handlerMutex());
      }
      // Without a successor the function only leaves the bus.
      if (unplugIfPlugged(plugged->function()) && successor)
        plug(std::move(successor));
    }
    lock.lock();
  }
}

}  // namespace Zorvan::Test::UsbSim
