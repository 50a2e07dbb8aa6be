# One imported target per library: zorvan::core, zorvan::m, zorvan::nw,
# zorvan::usb, zorvan::hw and zorvan::tp. Their public headers are plain C, so
# nothing else has to be found.
include("${CMAKE_CURRENT_LIST_DIR}/zorvan-targets.cmake")
