#!/bin/sh
# What publishing the live readings costs (--mqtt, --metrics) and how late a
# reading reaches a subscriber. A Mosquitto broker on 127.0.0.1 started here,
# one mosquitto_sub subscribed to orvalle/# so that messages flow, and a
# scraper fetching /metrics every 15 s as Prometheus would, for the whole run.
#
# 1. Cost: bench/side_by_side.sh, in interleaved rounds, pinned, each
#    configuration beside a C floor of its own: `c` (the C floor), `orvalle`
#    (the window driven as a user would: 0,125 s a column, recording),
#    `window-pub` (the same with --mqtt, --bench and --metrics), `headless`
#    (orvalle --headless --port PTY --record FILE) and `headless-pub` (the
#    same publishing). Each Orvalle configuration keeps its settings in a
#    folder of its own: the window remembers the lab's options, which would
#    otherwise make the next configuration publish too. Printed: the side by
#    side summary, then for each pair, medians over the rounds (lowest-highest)
#    of the CPU with publishing over the CPU without in the same round, each to
#    the C floor of that round, and what publishing adds to the wake-ups per
#    second (all threads) and to the system calls per request/reply cycle.
#
# 2. Latency, from a reading to the subscriber: orvalle --headless publishing
#    for --latency-seconds against a simulator answering "21,5" CR LF, whose
#    --write-log timestamps each reply on CLOCK_MONOTONIC just before writing
#    it. The program publishes the first complete reading of each second of
#    the wall clock (CLOCK_REALTIME); a second mosquitto_sub, subscribed to
#    the temperature alone, prints each message's arrival in Unix time
#    (-F '%U', nanoseconds). Both clocks are read together before and after
#    the run (the pair read with the smallest gap of 20); the offset between
#    them puts the replies on the wall clock, and its change over the run is
#    printed (a clock slewed by NTP moves it). For each message, the reply
#    that made its reading is the first reply written at or after the start
#    of the second it arrived in; if that reply came after the message, the
#    reading belongs to an earlier moment: the last reply before the second's
#    start, read only once the second had begun, when the previous message
#    already took the second before; else the first reply of that previous
#    second. Printed: arrival minus reply, median, 99th percentile and
#    highest, over every message but the first (sent on connecting, it
#    carries the reading kept while the connection was being made: its delay
#    is the connection's), and the messages whose second saw its last
#    earlier reply less than 2 ms before it began (the case where the reply
#    chosen may be the wrong one).
#
# Usage: bench/live_publishing.sh [options]
#   --build DIR           build directory with -DORVALLE_BENCH=ON (build-bench)
#   --rounds N            side-by-side rounds (5; 0 skips the cost)
#   --seconds N           CPU and wake-up window per configuration (20)
#   --syscall-seconds N   system-call window after it (5)
#   --latency-seconds N   length of the latency run (600; 0 skips it)
#   --keep DIR            keep the tables, logs and records there
# Needs what side_by_side.sh needs, plus mosquitto, mosquitto-clients, curl
# and python3 (scripts/deps.sh bench). Figures only: nothing is asserted.
set -eu
cd "$(dirname "$0")/.."

build=build-bench rounds=5 seconds=20 sysseconds=5 latency=600 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --syscall-seconds) sysseconds=$2; shift 2 ;;
    --latency-seconds) latency=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,50p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "live_publishing.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
for f in "$build/orvalle" "$build/tools/simulator"; do
  [ -x "$f" ] || { echo "live_publishing.sh: $f is missing (build with -DORVALLE_BENCH=ON)" >&2; exit 1; }
done
for t in mosquitto mosquitto_sub curl python3; do
  command -v "$t" >/dev/null || { echo "live_publishing.sh: $t is missing (scripts/deps.sh bench)" >&2; exit 1; }
done
if [ -n "$keep" ]; then work=$(cd "$(dirname "$keep")" && pwd)/$(basename "$keep"); mkdir -p "$work"
else work=$(mktemp -d); fi
build=$(cd "$build" && pwd)

broker="" subscriber="" scraper="" app="" simpid="" latsub=""
cleanup() {
  for p in $app $simpid $latsub $scraper $subscriber $broker; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

wait_for() { # $1: tries of 0.1 s, then a command
  n=$1; shift; i=0
  until "$@" >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); [ $i -lt "$n" ] || return 1; done
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# CLOCK_REALTIME and CLOCK_MONOTONIC read together: "REALTIME_NS MONOTONIC_NS",
# the realtime the middle of two reads around the monotonic one, the pair
# with the smallest gap of 20.
clock_pair() {
  python3 -c '
import time
best = None
for _ in range(20):
    a = time.clock_gettime_ns(time.CLOCK_REALTIME)
    m = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    b = time.clock_gettime_ns(time.CLOCK_REALTIME)
    if best is None or b - a < best[0]:
        best = (b - a, (a + b) // 2, m)
print(best[1], best[2])'
}

# The broker, on a free port of 127.0.0.1 (another program may take the port
# first: then another).
tries=0
while :; do
  bport=$(free_port)
  {
    echo "listener $bport 127.0.0.1"
    echo "allow_anonymous true"
    # Started as root, mosquitto becomes the user "mosquitto", who cannot read $work.
    [ "$(id -u)" -ne 0 ] || echo "user root"
  } >"$work/mosquitto.conf"
  : >"$work/broker.log"
  mosquitto -c "$work/mosquitto.conf" -v >>"$work/broker.log" 2>&1 &
  broker=$!
  if wait_for 100 grep -q ' running' "$work/broker.log"; then break; fi
  kill "$broker" 2>/dev/null || true; wait "$broker" 2>/dev/null || true; broker=""
  tries=$((tries + 1))
  [ $tries -lt 5 ] || { echo "live_publishing.sh: mosquitto did not start:" >&2; cat "$work/broker.log" >&2; exit 1; }
done
mport=$(free_port)
bench=livebench
publish="--mqtt mqtt://127.0.0.1:$bport --bench $bench --metrics $mport"

mosquitto_sub -h 127.0.0.1 -p "$bport" -t 'orvalle/#' -F '%U %t %p' >"$work/messages" 2>"$work/subscriber.err" &
subscriber=$!
# Prometheus's default: a scrape every 15 s; the answer's status is logged.
(
  while :; do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 5 "http://127.0.0.1:$mport/metrics" || true
    sleep 15
  done
) >"$work/scrapes" 2>/dev/null &
scraper=$!
wait_for 50 sh -c "grep -q 'Subscribed\\|SUBSCRIBE' '$work/broker.log'" || true

echo "Publishing: broker mosquitto $(mosquitto -h 2>/dev/null | head -n1 | awk '{print $3}') on 127.0.0.1:$bport," \
     "metrics on 127.0.0.1:$mport, a scrape every 15 s"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$rounds" -gt 0 ]; then
  echo
  echo "== The cost of publishing, side by side"
  mkdir -p "$work/config-plain" "$work/config-pub"
  pubcmd="env XDG_CONFIG_HOME=$work/config-pub $build/orvalle $publish"
  : >"$work/messages"
  XDG_CONFIG_HOME=$work/config-plain sh bench/side_by_side.sh --build "$build" --rounds "$rounds" \
    --seconds "$seconds" --syscall-seconds "$sysseconds" --configs "c orvalle headless" \
    --orvalle "window-pub=$pubcmd" --headless "headless-pub=$pubcmd" --keep "$work/side"
  echo
  echo "messages received during the cost run: $(grep -c " orvalle/$bench/temperature " "$work/messages" || true)" \
       "temperatures, $(wc -l <"$work/messages") in all; scrapes answered 200: $(grep -c '^200$' "$work/scrapes" || true)" \
       "of $(wc -l <"$work/scrapes")"
  # Per round, the configuration with publishing against the same without.
  awk -F'\t' '
    function median(list,   v, n, i, j, t) {
      n = split(list, v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      lo = v[1]; hi = v[n]
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    NR > 1 { cpu[$1, $2] = $3; wk[$1, $2] = $4; sc[$1, $2] = $5; hwm[$1, $2] = $7; rounds[$1] = 1 }
    END {
      printf "\n%-24s %-20s %-20s %-20s %-20s %-20s %s\n", "publishing against not", "CPU x without",
             "without x C floor", "with x C floor", "+ wake-ups/s", "+ syscalls/cycle", "+ VmHWM MB"
      pairs["orvalle"] = "window-pub"; pairs["headless"] = "headless-pub"
      split("orvalle headless", order, " ")
      for (k = 1; k <= 2; k++) {
        a = order[k]; b = pairs[a]; x = ""; fa = ""; fb = ""; dw = ""; ds = ""; dh = ""
        for (r in rounds) if ((r, a) in cpu && (r, b) in cpu && cpu[r, a] > 0) {
          x = x " " cpu[r, b] / cpu[r, a]
          if (cpu[r, "c"] > 0) { fa = fa " " cpu[r, a] / cpu[r, "c"]; fb = fb " " cpu[r, b] / cpu[r, "c"] }
          dw = dw " " wk[r, b] - wk[r, a]; ds = ds " " sc[r, b] - sc[r, a]; dh = dh " " (hwm[r, b] - hwm[r, a]) / 1024
        }
        if (x == "") continue
        m = median(x); xs = sprintf("%.3f (%.3f-%.3f)", m, lo, hi)
        m = median(fa); fas = sprintf("%.2f (%.2f-%.2f)", m, lo, hi)
        m = median(fb); fbs = sprintf("%.2f (%.2f-%.2f)", m, lo, hi)
        m = median(dw); dws = sprintf("%+.1f (%+.1f-%+.1f)", m, lo, hi)
        m = median(ds); dss = sprintf("%+.2f (%+.2f-%+.2f)", m, lo, hi)
        m = median(dh); dhs = sprintf("%+.1f (%+.1f-%+.1f)", m, lo, hi)
        printf "%-24s %-20s %-20s %-20s %-20s %-20s %s\n", b " / " a, xs, fas, fbs, dws, dss, dhs
      }
      print "medians over the rounds of the same-round figures, lowest-highest in brackets"
    }' "$work/side/rounds.tsv"
fi

if [ "$latency" -gt 0 ]; then
  echo
  echo "== From a reading to the subscriber, over $latency s (headless, publishing)"
  rm -f "$work/sim.in"; mkfifo "$work/sim.in"
  "$build/tools/simulator" --reply '21,5\r\n' --write-log "$work/latency.writes" <"$work/sim.in" >"$work/sim.out" &
  simpid=$!
  exec 3>"$work/sim.in"
  wait_for 50 test -s "$work/sim.out"
  pty=$(head -n1 "$work/sim.out")
  mosquitto_sub -h 127.0.0.1 -p "$bport" -t "orvalle/$bench-latency/temperature" -F '%U' \
    >"$work/latency.arrivals" 2>"$work/latency-subscriber.err" &
  latsub=$!
  wait_for 50 sh -c "[ \$(grep -c 'orvalle/$bench-latency/temperature' '$work/broker.log') -ge 1 ]" || true
  mkdir -p "$work/config-latency"
  pair0=$(clock_pair)
  XDG_CONFIG_HOME=$work/config-latency "$build/orvalle" --headless --port "$pty" --record "$work/latency.txt" \
    --mqtt "mqtt://127.0.0.1:$bport" --bench "$bench-latency" --metrics "$mport" 2>"$work/latency.stderr" &
  app=$!
  sleep "$latency"
  kill "$app"; wait "$app" 2>/dev/null || true; app=""
  pair1=$(clock_pair)
  echo flush >&3
  wait_for 50 sh -c "grep -q '^ok' '$work/sim.out'" || true
  echo quit >&3; exec 3>&-
  wait "$simpid" 2>/dev/null || true; simpid=""
  kill "$latsub" 2>/dev/null || true; wait "$latsub" 2>/dev/null || true; latsub=""
  printf '%s\n%s\n' "$pair0" "$pair1" >"$work/latency.clocks"
  set -- $pair0
  r0=$1 m0=$2
  set -- $pair1
  drift=$(python3 -c "print(($1 - $2) - ($r0 - $m0))")
  echo "realtime minus monotonic moved by $drift ns over the run"
  r0s=$(python3 -c "print($r0 // 1000000000)") r0n=$(python3 -c "print($r0 % 1000000000)")
  # Times in ns from the first clock pair: small enough for awk's doubles.
  awk -v m0="$m0" -v rs="$r0s" -v rn="$r0n" -v run="$latency" '
    function lb(t,   lo, hi, mid) { lo = 0; hi = n
      while (lo < hi) { mid = int((lo + hi) / 2); if (w[mid] < t) lo = mid + 1; else hi = mid }
      return lo }
    FNR == NR { w[n++] = $1 - m0; next }
    # The first message is the one sent on connecting: the reading kept
    # while the connection was being made.
    FNR == 1 { next }
    {
      split($1, p, "."); ns = substr(p[2] "000000000", 1, 9)
      a = (p[1] - rs) * 1e9 + (ns - rn)
      s = p[1] + 0; ts = (s - rs) * 1e9 - rn
      i = lb(ts)
      if (i < n && w[i] <= a) reply = w[i]
      else if (last == s - 1 && i > 0) { i = i - 1; reply = w[i] }
      else { s = s - 1; ts -= 1e9; i = lb(ts); reply = w[i] }
      if (s == last) doubled++
      last = s
      ts = (s - rs) * 1e9 - rn; j = lb(ts)
      if (j > 0 && ts - w[j - 1] < 2e6) near++
      lat[m++] = (a - reply) / 1e6
    }
    END {
      if (m == 0) { print "no message arrived"; exit }
      for (i = 1; i < m; i++) for (j = i; j > 0 && lat[j - 1] > lat[j]; j--) { t = lat[j]; lat[j] = lat[j - 1]; lat[j - 1] = t }
      printf "replies written: %d; messages: %d after the first (%d s run)\n", n, m, run
      printf "reply to arrival, ms: median %.3f, p99 %.3f, highest %.3f, lowest %.3f\n",
             m % 2 ? lat[(m - 1) / 2] : (lat[m / 2 - 1] + lat[m / 2]) / 2, lat[int(0.99 * (m - 1) + 0.5)], lat[m - 1], lat[0]
      printf "messages whose second began less than 2 ms after a reply: %d; two messages for one second: %d\n",
             near, doubled
    }' "$work/latency.writes" "$work/latency.arrivals"
fi
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
