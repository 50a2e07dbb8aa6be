#pragma once

#include "core/callback_switch.h"
#include "library/library_context.h"

#include <functional>
#include <memory>
#include <utility>

namespace Zorvan {

// A caller's function as the library calls it: through the context's
// switch, so that none of the caller's callbacks begins once the last fini
// has switched them off, whatever still holds the object that calls it,
// and the last fini waits for those that run.
template <typename... Args, typename Call>
std::function<void(Args...)> caller_callback(LibraryContext& context, Call call) {
  return [callbacks = context.getCallerCallbacks(), call = std::move(call)](Args... args) {
    if (CallbackSwitch::Call counted{*callbacks}) {
      counted.calling();
      call(args...);
    }
  };
}

}  // namespace Zorvan
