/*
 * Turns a negative status into a thrown exception by using its negated value as an index into a
 * table of throwing functions, and falls back to a runtime_error with the library's text.
 */
#include "network/network_exceptions.h"

#include <zorvan/nw.h>

#include <string>

namespace Zorvan::Network {

namespace {

template <typename E>
[[noreturn]] void raise() {
  throw E();
}

using Thrower = void (*)();

// Indexed by -status for the statuses -1 to -19; -18 has no class.
constexpr Thrower kThrowers[] = {
    nullptr,
    raise<ErrorUnknownException>,
    raise<ErrorInvalidHandleException>,
    raise<ErrorNullptrException>,
    raise<ErrorCallbackNotSetException>,
    raise<ErrorTimeoutException>,
    raise<ErrorNameNotResolved>,
    raise<ErrorAsyncConnectFailed>,
    raise<ErrorStringLength>,
    raise<ErrorConnectionRefused>,
    raise<ErrorTls>,
    raise<ErrorNotSupported>,
    raise<ErrorUnsuccessful>,
    raise<ErrorConnectionAlreadyStarted>,
    raise<ErrorConnectionNotStarted>,
    raise<ErrorConnectionAlreadyStopped>,
    raise<ErrorAddressInUse>,
    raise<ErrorHostNotFound>,
    nullptr,
    raise<ErrorInvalidArgument>,
};

}  // namespace

void checkStatus(int32_t status) {
  if (status >= 0)
    return;
  // Widened first, since negating the lowest int32_t would overflow. Status -5 gives index 5 and
  // throws ErrorTimeoutException; -18 meets a null entry and -20 lies past the 20 entries, so both
  // go on to the runtime_error.
  const int64_t index = -int64_t{status};
  if (index < static_cast<int64_t>(std::size(kThrowers)) && kThrowers[index] != nullptr)
    kThrowers[index]();
  const char* text = zorvan_nw_get_status_str(status);
  throw std::runtime_error("libzorvan-nw error " + std::to_string(status) + ": " +
                           (text != nullptr ? text : "unknown status"));
}

}  // namespace Zorvan::Network
