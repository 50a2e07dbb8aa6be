#pragma once

// The steps that every export of the C interface shares, written once:
//
//   take the library context      LIBRARY_NOT_INITIALIZED without one
//   resolve the handle            INVALID_HANDLE for 0 or a handle of nothing
//   test the object's class       INVALID_HANDLE (or the resolver's own code)
//   call the body                 with SUCCESS already set
//   catch every exception         UNSUCCESSFUL / OBJECT_GONE, see error_status.h
//
// and at the first failure the export returns its default value. An export
// then only says what differs:
//
//   double zorvan_hw_xxx_get_yyy(uint32_t handle) {
//     return with_object<const Xxx>(handle, NAN, [](const Xxx& xxx) { return xxx.getYyy(); });
//   }
//
// A body takes the object, or the context and the object; it returns the
// export's result and may set a status of its own (a warning, or an error
// together with the default value). Exports without a result leave out the
// default value. Resolvers other than a plain class test (a server behind an
// item, a channel of an oscilloscope) go through with_resolved.

#include "api/error_status.h"
#include "api/object_resolution.h"
#include "core/status.h"
#include "library/library_context.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace Zorvan {

// Runs the body and returns its result; an exception becomes the calling
// thread's status and the fallback.
template <typename Result, typename Body>
Result guarded_call(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_status_from_current_exception();
    return fallback;
  }
}

template <typename Body>
void guarded_call(Body&& body) noexcept {
  guarded_call(false, [&] {
    body();
    return false;
  });
}

// For exports whose every failure inside reads UNSUCCESSFUL, whatever the
// exception's class (the instrument-server functions).
template <typename Result, typename Body>
Result unsuccessful_on_exception(Result fallback, Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return fallback;
  }
}

// For bodies that need only the context (device list, library-wide calls).
template <typename Result, typename Body>
Result with_context(Result fallback, Body&& body) noexcept {
  return guarded_call(fallback, [&]() -> Result {
    const std::shared_ptr<LibraryContext> context = get_library_context();
    if (!context) {
      set_status(ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
      return fallback;
    }
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    return body(*context);
  });
}

template <typename Body>
void with_context(Body&& body) noexcept {
  with_context(false, [&](LibraryContext& context) {
    body(context);
    return false;
  });
}

// Calls body(target) or, when the body asks for it, body(context, target).
template <typename Result, typename Body, typename Target>
Result invoke_body(Body& body, LibraryContext& context, Target& target) {
  if constexpr (std::is_invocable_v<Body&, LibraryContext&, Target&>)
    return body(context, target);
  else
    return body(target);
}

// resolve turns the handle's object into what the body works on (a shared
// or raw pointer, empty after setting its status when it cannot); the
// resolved object stays alive until the body has returned.
template <typename Result, typename Resolve, typename Body>
Result with_resolved(uint32_t handle, Result fallback, Resolve&& resolve, Body&& body) noexcept {
  return guarded_call(fallback, [&]() -> Result {
    const ResolvedObject resolved = get_object_by_handle(handle);
    const auto target = resolve(resolved.object);
    if (!target)
      return fallback;
    return invoke_body<Result>(body, *resolved.context, *target);
  });
}

// The handle's object as a T (const for queries), INVALID_HANDLE otherwise.
template <typename T, typename Result, typename Body>
Result with_object(uint32_t handle, Result fallback, Body&& body) noexcept {
  return with_resolved(handle, fallback, class_test<T>, body);
}

template <typename T, typename Body>
void with_object(uint32_t handle, Body&& body) noexcept {
  with_object<T>(handle, false, [&](LibraryContext& context, T& object) {
    invoke_body<void>(body, context, object);
    return false;
  });
}

}  // namespace Zorvan
