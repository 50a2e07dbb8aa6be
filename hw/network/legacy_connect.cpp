#include "network/legacy_connect.h"

#include "network/network_connection.h"
#include "network/network_exceptions.h"

#include <zorvan/nw.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Zorvan::Network {

namespace {

struct ConnectStatusRecord {
  zorvan_nw_connection* handle = nullptr;
  std::shared_ptr<Connection>* slot = nullptr;
  std::function<void(int32_t)> completion;
};

}  // namespace

void connectStatusTrampoline(void* user, int32_t status) {
  std::unique_ptr<ConnectStatusRecord> record(static_cast<ConnectStatusRecord*>(user));
  if (status == ZORVAN_NW_STATUS_SUCCESS) {
    try {
      *record->slot = Connection::create(record->handle);
    } catch (const std::exception&) {
      // Nobody could ever delete the handle otherwise.
      zorvan_nw_connection_delete(record->handle);
      status = ZORVAN_NW_STATUS_UNSUCCESSFUL;
    }
  }
  record->completion(status);
}

std::shared_ptr<Connection> connectLegacy(const std::string& url, int32_t& status) {
  std::mutex mutex;
  std::condition_variable completed;
  bool done = false;
  int32_t result = -1;
  std::shared_ptr<Connection> slot;

  auto record = std::make_unique<ConnectStatusRecord>();
  record->slot = &slot;
  record->completion = [&](int32_t reported) {
    std::lock_guard lock(mutex);
    result = reported;
    done = true;
    completed.notify_all();
  };
  // A call refused at once never calls back, so the record is still ours.
  const int32_t started = zorvan_nw_client_connect_legacy(url.c_str(), connectStatusTrampoline,
                                                          record.get(), &record->handle, nullptr);
  checkStatus(started);
  record.release();

  std::unique_lock lock(mutex);
  completed.wait(lock, [&] { return done; });
  status = result;
  return result == ZORVAN_NW_STATUS_SUCCESS ? std::move(slot) : nullptr;
}

}  // namespace Zorvan::Network
