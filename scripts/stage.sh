# Sourced by the build scripts:
#   stage <name> <command...>             runs the command and prints one line
#                                         with its wall time and the CPU time
#                                         (user+sys) of the command and all its
#                                         children;
#   stage_in_background <name> <log> <command...>
#                                         the same, while the script goes on;
#                                         the command's output goes to file
#                                         <log>, whose end is shown if it fails;
#                                         it stops when the script does;
#   stage_wait <name>                     waits for a background stage (and
#                                         stops the script if it failed);
#   stage_summary                         prints every stage again, then the
#                                         script's whole wall time and the CPU
#                                         time of all stages.
# The CPU time hardly changes when other work shares the machine, the wall
# time does.

stage_dir=$(mktemp -d)
# A script that stops early stops its background stages with it.
stage_stop_background() {
  for group in "$stage_dir"/*.group; do
    # dash's kill takes no process group.
    [ ! -f "$group" ] || bash -c 'kill -TERM -- "-$0"' "$(cat "$group")" 2>/dev/null || :
  done
  wait
  rm -rf "$stage_dir"
}
trap stage_stop_background EXIT
trap 'exit 130' INT TERM
stage_log=$stage_dir/log
: >"$stage_log"
stage_script_start=$(date +%s.%N)

# Seconds of CPU used by the finished children of a shell, from the output of
# `times` in file $1.
stage_cpu() {
  awk 'NR == 2 {
    split($0, t, /[ \t]+/); s = 0
    for (i in t) { split(t[i], p, /m/); sub(/s$/, "", p[2]); s += p[1] * 60 + p[2] }
    print s }' "$1"
}

# The command runs in a shell of its own whose `times` counts it and nothing
# else, so stages that overlap do not count each other's CPU.
stage_run() {
  stage_name=$1
  shift
  stage_times=$stage_dir/$stage_name.times
  stage_start=$(date +%s.%N)
  stage_status=0
  sh -c '"$@"; status=$?; times >"$0"; exit $status' "$stage_times" "$@" || stage_status=$?
  stage_end=$(date +%s.%N)
  line=$(awk -v n="$stage_name" -v w0="$stage_start" -v w1="$stage_end" \
             -v c="$(stage_cpu "$stage_times")" -v s="$stage_status" \
    'BEGIN { printf "stage %-16s %8.1f s wall %8.1f s CPU%s", n, w1 - w0, c,
             s == 0 ? "" : "  FAILED (" s ")" }')
  echo "$line"
  echo "$line" >>"$stage_log"
  return "$stage_status"
}

stage() {
  stage_run "$@" || { stage_status=$?; stage_summary; exit "$stage_status"; }
}

stage_in_background() {
  stage_name=$1
  stage_output=$2
  shift 2
  # In a process group of its own, which the script can stop as a whole:
  # bash's job control makes one even without a terminal, dash's does not. A
  # new session (setsid) would be a group too, but the kernel shares the CPU
  # between sessions first, and the build would no longer yield to others.
  stage_run "$stage_name" bash -c 'output=$0 group=$1
    shift
    set -m
    "$@" >"$output" 2>&1 &
    set +m
    echo $! >"$group"
    wait $! || { status=$?; tail -n 100 "$output"; exit $status; }' \
    "$stage_output" "$stage_dir/$stage_name.group" "$@" &
  echo $! >"$stage_dir/$stage_name.pid"
}

stage_wait() {
  stage_status=0
  wait "$(cat "$stage_dir/$1.pid")" || stage_status=$?
  rm -f "$stage_dir/$1.group"
  [ "$stage_status" -eq 0 ] || { stage_summary; exit "$stage_status"; }
}

stage_summary() {
  echo "---- stages"
  cat "$stage_log"
  awk -v w0="$stage_script_start" -v w1="$(date +%s.%N)" '{ c += $6 }
    END { printf "stage %-16s %8.1f s wall %8.1f s CPU\n", "total", w1 - w0, c }' "$stage_log"
}
