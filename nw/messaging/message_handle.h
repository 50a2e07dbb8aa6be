#pragma once

#include "message.h"

#include <zorvan/nw.h>

#include <memory>

// What a zorvan_nw_message pointer points to: one shared reference to a
// message. Every handle the library hands out holds a message.
struct _zorvan_nw_message {
  std::shared_ptr<Zorvan::Nw::Message> message;
};

namespace Zorvan::Nw {

inline zorvan_nw_message* newMessageHandle(std::shared_ptr<Message> message) {
  return new zorvan_nw_message{std::move(message)};
}

// The message of a handle, nullptr for a null or empty handle.
inline Message* messageOf(const zorvan_nw_message* handle) {
  return handle != nullptr ? handle->message.get() : nullptr;
}

}  // namespace Zorvan::Nw
