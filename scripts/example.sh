#!/bin/sh
# Sets the machine up, builds the libraries and the examples in release mode,
# then runs both examples: one measurement with a demo oscilloscope, and the
# same measurement with a demo oscilloscope that the simulated instrument
# server shares over the network. Only what the libraries need is installed
# and built; the test command adds the rest.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
# Configured every time, whatever an earlier command left in the folder's
# cache: the tests and the benchmarks need packages this script does not
# install, a sanitizer or fuzzing build is no release. A folder configured
# before keeps its generator; a second configure with the same options
# changes no file, so nothing is rebuilt.
generator=
[ -f build/release/CMakeCache.txt ] || generator="-G Ninja"
# shellcheck disable=SC2086 # the generator option is two words or none
cmake -S . -B build/release $generator -DCMAKE_BUILD_TYPE=Release \
  -DZORVAN_BUILD_TESTS=OFF -DZORVAN_BUILD_BENCH=OFF -DZORVAN_SANITIZE= -DZORVAN_FUZZ=OFF \
  >/dev/null
# Parallel whatever the generator: make alone builds one file at a time.
cmake --build build/release --parallel "$(nproc)" --target demo_measurement remote_measurement \
  zorvan_info zorvan_instrument_server
build/release/examples/demo_measurement
echo

# The simulated server shares a demo KXF on the loopback address only, on a
# port the system chooses, without a discovery server. Its controls come
# through a pipe that stays open until it is stopped by its process id; its
# first line, read as soon as it is written, names its port.
work=$(mktemp -d)
server=
stop_server() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$server" ] || wait "$server" 2>/dev/null || true
  exec 3>&- 4<&- 2>/dev/null || true
  rm -rf "$work"
}
trap stop_server EXIT INT TERM
mkfifo "$work/controls" "$work/output"
build/release/simulators/instrument_server/zorvan_instrument_server \
  --address 127.0.0.1 --port 0 --instrument 24 <"$work/controls" >"$work/output" &
server=$!
# In the order the server opens them, or both would wait for each other.
exec 3>"$work/controls" 4<"$work/output"
# Ends at the port line, or empty when the server ends without one.
line=
IFS= read -r line <&4 || true
port=${line#port }
case $port in
  '' | *[!0-9]*) echo "the instrument server did not start" >&2; exit 1 ;;
esac
build/release/examples/remote_measurement "127.0.0.1:$port"
