# Sourced by the build scripts: `stage <name> <command...>` runs the command
# and prints one line with its wall time and the CPU time (user+sys) of the
# command and all its children; `stage_summary` prints every stage again with
# the totals. The CPU time hardly changes when other work shares the machine,
# the wall time does.

stage_log=$(mktemp)
stage_before=$(mktemp)
stage_after=$(mktemp)
trap 'rm -f "$stage_log" "$stage_before" "$stage_after"' EXIT

# Seconds of CPU used by the finished children of this shell, from the output
# of `times` in file $1. `times` itself must run in this shell, not in a
# command substitution: a subshell's children start at zero.
stage_cpu() {
  awk 'NR == 2 {
    split($0, t, /[ \t]+/); s = 0
    for (i in t) { split(t[i], p, /m/); sub(/s$/, "", p[2]); s += p[1] * 60 + p[2] }
    print s }' "$1"
}

stage() {
  stage_name=$1
  shift
  stage_start=$(date +%s.%N)
  times >"$stage_before"
  stage_status=0
  "$@" || stage_status=$?
  times >"$stage_after"
  stage_end=$(date +%s.%N)
  stage_cpu_start=$(stage_cpu "$stage_before")
  stage_cpu_end=$(stage_cpu "$stage_after")
  line=$(awk -v n="$stage_name" -v w0="$stage_start" -v w1="$stage_end" \
             -v c0="$stage_cpu_start" -v c1="$stage_cpu_end" -v s="$stage_status" \
    'BEGIN { printf "stage %-16s %8.1f s wall %8.1f s CPU%s", n, w1 - w0, c1 - c0,
             s == 0 ? "" : "  FAILED (" s ")" }')
  echo "$line"
  echo "$line" >>"$stage_log"
  [ "$stage_status" -eq 0 ] || { stage_summary; exit "$stage_status"; }
}

stage_summary() {
  echo "---- stages"
  cat "$stage_log"
  awk '{ w += $3; c += $6 } END { printf "stage %-16s %8.1f s wall %8.1f s CPU\n", "total", w, c }' \
    "$stage_log"
}
