# cmake -DINPUT=<Intel HEX text> -DOUTPUT=<file> -P hex_to_array.cmake
# Writes the records of the text in their binary form (each line's bytes
# without the colon) as a comma-separated list of C byte literals.
file(STRINGS "${INPUT}" lines NO_HEX_CONVERSION)
set(bytes "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(NOT line MATCHES "^:([0-9A-Fa-f][0-9A-Fa-f])+$")
    message(FATAL_ERROR "${INPUT}: not an Intel HEX record: ${line}")
  endif()
  string(SUBSTRING "${line}" 1 -1 digits)
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " literals "${digits}")
  string(APPEND bytes "${literals}\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${bytes}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
