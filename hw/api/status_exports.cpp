/*
 * Gives C callers the last status as a number or text, preferring a stored message.
 */
#include "core/status.h"

#include <string>

using namespace Zorvan;

int32_t zorvan_hw_get_last_status(void) { return get_status(); }

const char* zorvan_hw_get_last_status_str(void) {
  const std::string& message = get_status_message();
  if (!message.empty())
    return message.c_str();
  return status_text(get_status());
}
