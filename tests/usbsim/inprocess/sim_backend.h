#pragma once

#include "usbsim/model/in_queue.h"
#include "usbsim/model/usb_function.h"

#include "usb_backend.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Zorvan::Usb {
class UsbDeviceList;
}

namespace Zorvan::Test::UsbSim {

class SimBackend;

// One function on the in-process bus: its port and IN answers, and whether
// a host holds its interface.
class SimPlugged : public Port {
public:
  SimPlugged(SimBackend& backend, std::shared_ptr<UsbFunction> function);

  UsbFunction& function() const { return *m_function; }
  const std::shared_ptr<UsbFunction>& sharedFunction() const { return m_function; }
  DeviceDescription description() const { return m_description; }
  InQueue& in() { return m_in; }
  // One IN transfer as the host sees it: the queue's answer after the
  // function's faults, recorded in its transcript.
  InQueue::Result takeIn(uint8_t endpoint, uint8_t* data, size_t room,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancel = nullptr);
  // The host calls the function's handlers one at a time.
  std::mutex& handlerMutex() { return m_handlerMutex; }
  bool present() const;
  // False when a host holds the interface already.
  bool claim();
  void release();
  bool claimed() const;

  void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes) override;
  void queueInStatus(uint8_t endpoint, int status) override;
  void setEndlessIn(uint8_t endpoint) override;
  void pauseEndlessIn(bool paused) override;
  void setEndlessLimit(uint64_t position) override;
  uint64_t endlessPosition() const override;
  size_t pendingIn(uint8_t endpoint) const override;
  void replaceWith(std::shared_ptr<UsbFunction> successor) override;
  void unplug() override;
  void unplugAfterAnswer() override;

private:
  friend class SimBackend;

  SimBackend& m_backend;
  const std::shared_ptr<UsbFunction> m_function;
  const DeviceDescription m_description;
  InQueue m_in;
  std::mutex m_handlerMutex;
  mutable std::mutex m_stateMutex;
  bool m_present = true;
  bool m_claimed = false;
};

// The in-process host: simulated functions served straight to
// libzorvan-usb's device list, beside libusb. Add it with
// Usb::Library::addBackend before zorvan_usb_init; functions plugged before
// that appear at the first rescan, later ones at once.
class SimBackend : public Usb::UsbBackend, public std::enable_shared_from_this<SimBackend> {
public:
  SimBackend();
  ~SimBackend() override;

  // The function's port, for tests that script it from outside.
  std::shared_ptr<SimPlugged> plug(std::shared_ptr<UsbFunction> function);
  void unplug(const UsbFunction& function);

  void init(Usb::UsbDeviceList& list) override;
  void stop() override;
  void rescan() override;
  // Functions a host still held when libzorvan-usb stopped, over every stop
  // so far.
  size_t claimedAtStop() const;

private:
  friend class SimPlugged;

  bool unplugIfPlugged(const UsbFunction& function);
  std::shared_ptr<SimPlugged> findPlugged(const SimPlugged* plugged);
  // Callers hold m_mutex.
  void listLocked(const std::shared_ptr<SimPlugged>& plugged);
  void replaceInTurn();
  void replaceLater(SimPlugged& plugged, std::shared_ptr<UsbFunction> successor);

  mutable std::mutex m_mutex;
  Usb::UsbDeviceList* m_list = nullptr;
  size_t m_claimedAtStop = 0;
  std::vector<std::shared_ptr<SimPlugged>> m_plugged;

  std::mutex m_replaceMutex;
  std::condition_variable m_replaceWake;
  std::deque<std::pair<SimPlugged*, std::shared_ptr<UsbFunction>>> m_replacements;
  bool m_closing = false;
  std::thread m_replacer;
};

}  // namespace Zorvan::Test::UsbSim
