#!/bin/sh
# Side-by-side system benchmark: the real `orvalle` executable under Xvfb with
# openbox, acquiring, plotting at 0,125 s and recording (or, headless, only
# acquiring and recording), interleaved with the
# floors doing the same exchanges (a C poller, a bare Qt program, a bare Qt
# window), each against its own instrument simulator answering "21,5" CR LF.
# Every CPU figure is also given as a ratio to the C poller of the same round
# and, since the machine's state changes from minute to minute, to a second C
# poller run beside each configuration over the very same seconds. Every
# configuration runs on the same CPU unless --no-pin: the scheduler's moves
# of a waking program from one CPU to the other cost a Qt program, whose
# wake-up touches far more memory, several times what they cost the C poller,
# so unpinned figures compare placements more than programs.
#
# Usage: bench/side_by_side.sh [options]     (scripts/bench.sh runs it)
#   --build DIR        build directory with orvalle, tools/ and bench/ (build-bench)
#   --rounds N         rounds; each runs every configuration once (5)
#   --seconds N        CPU and wake-up window per configuration and round (20)
#   --syscall-seconds N  system-call window that follows it, under perf (5)
#   --configs "LIST"   among c qtcore qtwin orvalle headless (default: all
#                      five; headless: `orvalle --headless --port PTY --record
#                      FILE`, the recording without a window, beside qtcore)
#   --orvalle NAME=CMD another Orvalle configuration, started as `exec CMD`
#                      (e.g. 'noglib=env QT_NO_GLIB=1 /tmp/orvalle'); repeatable
#   --headless NAME=CMD another headless configuration, started as `exec CMD
#                      --headless --port PTY --record FILE`; repeatable
#   --regions "LIST"   run each Orvalle configuration once per region, named
#                      CONFIG@REGION, with LANG=REGION and no LC_ variable
#                      (e.g. "C.UTF-8 fr_FR.UTF-8"; the locales must exist)
#   --no-beside        do not run the C floor beside each configuration
#   --no-pin           let the scheduler place the programs (default: each
#                      configuration on CPU 0, the C floor beside it on CPU 1)
#   --keep DIR         keep the per-round table, logs and records there
# Needs xvfb, openbox, xdotool, x11-utils and perf (scripts/deps.sh bench).
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside-xvfb" ]; then
  shift
  build=$1 rounds=$2 seconds=$3 sysseconds=$4 configs=$5 work=$6 beside=$7 pin=$8
  pinfloor="" pinapp=""
  if [ "$pin" = 1 ]; then pinfloor="taskset -c 1" pinapp="taskset -c 0"; fi
  sim="$build/tools/simulator"

  openbox >/dev/null 2>&1 &
  wm=$!
  app="" simpid="" floor="" floorsim=""
  cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    [ -n "$floor" ] && kill "$floor" 2>/dev/null
    [ -n "$floorsim" ] && kill "$floorsim" 2>/dev/null
    kill "$wm" 2>/dev/null
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  i=0; until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    sleep 0.1; i=$((i + 1)); [ $i -lt 100 ] || { echo "openbox did not start" >&2; exit 1; }; done

  # CPU time in ns and voluntary context switches, summed over the threads.
  cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
  wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s + 0}'; }
  migrations() { cat /proc/"$1"/task/*/sched 2>/dev/null | awk '/^se.nr_migrations/ {s += $3} END {print s + 0}'; }
  hwm_kb() { awk '/^VmHWM/ {print $2}' /proc/"$1"/status; }
  lines() { wc -l <"$1"; }

  # A simulator answering "21,5" CR LF, its input held open on a descriptor
  # of this shell. $1: name, $2: the descriptor, $3: request log.
  # Sets $spawned_pid and $spawned_pty.
  spawn_sim() {
    rm -f "$work/$1.in" "$work/$1.out"; mkfifo "$work/$1.in"
    "$sim" --reply '21,5\r\n' --log "$3" <"$work/$1.in" >"$work/$1.out" &
    spawned_pid=$!
    eval "exec $2>\"\$work/$1.in\""
    i=0; while [ ! -s "$work/$1.out" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    spawned_pty=$(head -n1 "$work/$1.out")
    case "$spawned_pty" in /dev/pts/*) ;; *) echo "the simulator gave no pseudo-terminal" >&2; exit 1 ;; esac
  }
  quit_sim() { # $1: its descriptor, $2: its pid
    echo quit >&"$1" 2>/dev/null || true
    eval "exec $1>&-"
    wait "$2" 2>/dev/null || true
  }
  start_sim() { spawn_sim sim 3 "$1"; simpid=$spawned_pid pty=$spawned_pty; }
  stop_sim() { quit_sim 3 "$simpid"; simpid=""; }
  # The C floor beside a configuration, with a simulator of its own.
  start_floor() {
    spawn_sim floorsim 4 "$1"; floorsim=$spawned_pid
    $pinfloor "$build/bench/floor_poller" "$spawned_pty" >/dev/null &
    floor=$!
  }
  stop_floor() {
    kill "$floor" 2>/dev/null; wait "$floor" 2>/dev/null || true; floor=""
    quit_sim 4 "$floorsim"; floorsim=""
  }
  wait_for() { # $1: tries of 0.1 s, then a command
    n=$1; shift; i=0
    until "$@" >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); [ $i -lt "$n" ] || return 1; done
  }

  # Drives the real window as a user would: "Configurer", the simulator's
  # path, "Ouvrir Port COM", "Valider" (60 s: 0,125 s a column),
  # "Sauvegarde" and a file name typed into the save dialog.
  drive_orvalle() { # $1: record path
    wid=$(xdotool search --sync --onlyvisible --name '^Orvalle 1\.2$' | head -n1)
    sleep 1
    info=$(xwininfo -id "$wid")
    wx=$(echo "$info" | awk '/Absolute upper-left X/ {print $4}')
    wy=$(echo "$info" | awk '/Absolute upper-left Y/ {print $4}')
    click() { xdotool mousemove "$((wx + $1))" "$((wy + $2))" click 1; }
    click 260 52                                       # "Configurer"
    dlg=$(xdotool search --sync --onlyvisible --name '^Setup$' | head -n1)
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    xdotool mousemove "$((X + WIDTH / 2))" "$((Y + 12))"
    xdotool key ctrl+a
    xdotool type --delay 20 "$pty"
    xdotool key Return                                 # "OK"
    wait_for 50 sh -c "! xdotool search --onlyvisible --name '^Setup\$'"
    click 356 36                                       # "Ouvrir Port COM"
    wait_for 50 test -s "$log" || { echo "orvalle: the port did not open on $pty" >&2; return 1; }
    sleep 1
    click 604 336                                      # "Valider"
    sleep 0.5
    click 604 52                                       # "Sauvegarde"
    sleep 1.5                                          # the save dialog, its name box focused
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Return
    wait_for 50 test -s "$1" || { echo "orvalle: no recording in $1" >&2; return 1; }
  }

  table="$work/rounds.tsv"
  printf 'round\tconfig\tcpu_pct\twakeups_s\tsyscalls_cycle\trequests_s\tvmhwm_kb\trecords\tfloor_beside_pct\tmigrations_s\n' >"$table"
  ncfg=$(echo "$configs" | wc -w)
  r=1
  while [ "$r" -le "$rounds" ]; do
    # A different configuration leads each round.
    order=$(echo "$configs" | tr ' ' '\n' | awk -v k=$(((r - 1) % ncfg)) 'NF {a[n++] = $0}
      END {for (i = 0; i < n; i++) print a[(i + k) % n]}')
    for cfg in $order; do
      log="$work/r$r-$cfg.requests"
      record="$work/r$r-$cfg.txt"
      start_sim "$log"
      case "$cfg" in
        c) $pinapp "$build/bench/floor_poller" "$pty" >/dev/null & app=$! ;;
        qtcore) $pinapp "$build/bench/floor_qt" "$pty" --core >/dev/null & app=$! ;;
        qtwin) $pinapp "$build/bench/floor_qt" "$pty" >/dev/null & app=$! ;;
        orvalle) $pinapp sh -c 'exec "$0"' "$build/orvalle" & app=$! ;;
        headless) $pinapp sh -c 'exec "$0" --headless --port "$1" --record "$2"' "$build/orvalle" "$pty" "$record" \
                    2>"$work/r$r-$cfg.stderr" & app=$! ;;
        *) cmd=$(grep "^$cfg=" "$work/headless" | head -n1 | cut -d= -f2-)
           if [ -n "$cmd" ]; then
             $pinapp sh -c "exec $cmd"' --headless --port "$0" --record "$1"' "$pty" "$record" \
               2>"$work/r$r-$cfg.stderr" & app=$!
           else
             cmd=$(grep "^$cfg=" "$work/variants" | head -n1 | cut -d= -f2-)
             $pinapp sh -c "exec $cmd" & app=$!
           fi ;;
      esac
      case "$cfg" in
        c|qtcore|qtwin) wait_for 50 test -s "$log"; sleep 2 ;;
        *) if grep -q "^$cfg=" "$work/headless" || [ "$cfg" = headless ]; then
             # Recording from the start: settled once its first records are there.
             wait_for 50 test -s "$record" || { echo "$cfg: no recording in $record" >&2; exit 1; }
             sleep 3
           else
             drive_orvalle "$record"; sleep 3
           fi ;;
      esac
      withfloor=0
      if [ "$beside" = 1 ] && [ "$cfg" != c ]; then
        start_floor "$work/r$r-$cfg.floor.requests"; withfloor=1
        wait_for 50 test -s "$work/r$r-$cfg.floor.requests"; sleep 2
      fi
      f0=0 f1=0
      if [ $withfloor = 1 ]; then f0=$(cpu_ns "$floor"); fi
      c0=$(cpu_ns "$app") w0=$(wakeups "$app") m0=$(migrations "$app") t0=$(date +%s%N)
      sleep "$seconds"
      c1=$(cpu_ns "$app") w1=$(wakeups "$app") m1=$(migrations "$app") t1=$(date +%s%N)
      if [ $withfloor = 1 ]; then f1=$(cpu_ns "$floor"); stop_floor; fi
      q0=$(lines "$log")
      s=$(perf stat -x, -e raw_syscalls:sys_enter -p "$app" -- sleep "$sysseconds" 2>&1 >/dev/null |
          awk -F, '/raw_syscalls:sys_enter/ {print $1}')
      q1=$(lines "$log")
      hwm=$(hwm_kb "$app")
      records=0
      [ -f "$record" ] && records=$(($(lines "$record") - 5))
      kill "$app"; wait "$app" 2>/dev/null || true; app=""
      stop_sim
      awk -v r=$r -v cfg=$cfg -v c=$((c1 - c0)) -v w=$((w1 - w0)) -v t=$((t1 - t0)) \
          -v s="$s" -v q=$((q1 - q0)) -v ss="$sysseconds" -v hwm="$hwm" -v rec=$records \
          -v f=$((f1 - f0)) -v wf=$withfloor -v mg=$((m1 - m0)) 'BEGIN {
        printf "%d\t%s\t%.3f\t%.1f\t%.2f\t%.1f\t%d\t%d\t%s\t%.1f\n", r, cfg, 100 * c / t, w * 1e9 / t,
               (q > 0 ? s / q : 0), q / ss, hwm, rec, (wf ? sprintf("%.3f", 100 * f / t) : "-"), mg * 1e9 / t }' >>"$table"
      tail -n1 "$table"
    done
    r=$((r + 1))
  done
  exit 0
fi

build=build-bench rounds=5 seconds=20 sysseconds=5 configs="c qtcore qtwin orvalle headless" keep="" beside=1 pin=1
variants="" headless="" regions=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --syscall-seconds) sysseconds=$2; shift 2 ;;
    --configs) configs=$2; shift 2 ;;
    --orvalle) variants="$variants$2
"; configs="$configs ${2%%=*}"; shift 2 ;;
    --headless) headless="$headless$2
"; configs="$configs ${2%%=*}"; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --regions) regions=$2; shift 2 ;;
    --no-beside) beside=0; shift ;;
    --no-pin) pin=0; shift ;;
    -h|--help) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "side_by_side.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
# A variant named like a built-in configuration would run the build's own
# program under that name, not the command given.
for variant in $(printf '%s%s' "$variants" "$headless" | sed -n 's/=.*//p'); do
  case "$variant" in
    c|qtcore|qtwin|orvalle|headless)
      echo "side_by_side.sh: \"$variant\" names a built-in configuration; give the variant another name" >&2; exit 2 ;;
  esac
done
for f in "$build/orvalle" "$build/tools/simulator" "$build/bench/floor_poller" "$build/bench/floor_qt"; do
  [ -x "$f" ] || { echo "side_by_side.sh: $f is missing (build with -DORVALLE_BENCH=ON)" >&2; exit 1; }
done
# Each Orvalle configuration once per region: LANG names it and no LC_
# variable of this shell overrides it.
if [ -n "$regions" ]; then
  available=$(locale -a)
  for region in $regions; do
    short=$(echo "$region" | sed 's/\.[Uu][Tt][Ff]-\{0,1\}8$/.utf8/')
    echo "$available" | grep -qx -e "$region" -e "$short" || {
      echo "side_by_side.sh: no $region locale here (uncomment it in /etc/locale.gen, run locale-gen)" >&2; exit 1; }
  done
  unset_lc="env -u LC_ALL -u LC_CTYPE -u LC_NUMERIC -u LC_TIME -u LC_COLLATE -u LC_MONETARY -u LC_MESSAGES"
  unset_lc="$unset_lc -u LC_PAPER -u LC_NAME -u LC_ADDRESS -u LC_TELEPHONE -u LC_MEASUREMENT -u LC_IDENTIFICATION"
  per_region=""
  for cfg in $configs; do
    case "$cfg" in
      c|qtcore|qtwin) per_region="$per_region $cfg" ;;
      *)
        if [ "$cfg" = orvalle ] || [ "$cfg" = headless ]; then cmd="$build/orvalle"
        else cmd=$(printf '%s%s' "$variants" "$headless" | grep "^$cfg=" | head -n1 | cut -d= -f2-); fi
        for region in $regions; do
          if [ "$cfg" = headless ] || printf '%s' "$headless" | grep -q "^$cfg="; then
            headless="$headless$cfg@$region=$unset_lc LANG=$region $cmd
"
          else
            variants="$variants$cfg@$region=$unset_lc LANG=$region $cmd
"
          fi
          per_region="$per_region $cfg@$region"
        done ;;
    esac
  done
  configs=$per_region
fi
# Pinning needs a second CPU for the floor beside.
[ "$(nproc)" -ge 2 ] || pin=0
if [ -n "$keep" ]; then work=$keep; mkdir -p "$work"; else work=$(mktemp -d); fi
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
printf '%s' "$variants" >"$work/variants"
printf '%s' "$headless" >"$work/headless"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$work/xdg; mkdir -p -m 700 "$XDG_RUNTIME_DIR"; export XDG_RUNTIME_DIR
fi
# The window is given the simulator's pseudo-terminal: its settings stay in
# the work folder, never the user's (unless the caller chose a folder).
if [ -z "${XDG_CONFIG_HOME:-}" ] || [ "$XDG_CONFIG_HOME" = "$HOME/.config" ]; then
  XDG_CONFIG_HOME=$work/config; export XDG_CONFIG_HOME
fi

echo "Side by side: $rounds rounds of ${seconds} s (+ ${sysseconds} s under perf) per configuration: $configs"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s '-screen 0 1024x768x24' sh "$0" --inside-xvfb "$build" "$rounds" "$seconds" "$sysseconds" \
  "$configs" "$work" "$beside" "$pin"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Medians over the rounds, the spread (lowest-highest), and CPU as a ratio to
# the C poller of the same round.
awk -F'\t' -v configs="$configs" '
  function median(list,   v, n, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    lo = v[1]; hi = v[n]
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  NR > 1 { cpu[$1, $2] = $3; row[$2] = row[$2] " " NR; rounds[$1] = 1
           if ($9 != "-" && $9 > 0) beside[$2] = beside[$2] " " $3 / $9
           w[$2] = w[$2] " " $4; s[$2] = s[$2] " " $5; h[$2] = h[$2] " " $7; c[$2] = c[$2] " " $3
           sps[$2] = sps[$2] " " $5 * $6
           mg[$2] = mg[$2] " " $10 }
  END {
    printf "\n%-24s %-22s %-22s %-22s %-18s %-18s %-18s %-20s %s\n", "config", "CPU % of a core", "x C floor (same round)",
           "x C floor beside", "wake-ups/s", "migrations/s", "syscalls/cycle", "syscalls/s", "VmHWM MB"
    n = split(configs, cf, " ")
    for (k = 1; k <= n; k++) {
      g = cf[k]; ratios = ""
      for (r in rounds) if (cpu[r, "c"] > 0 && (r, g) in cpu) ratios = ratios " " cpu[r, g] / cpu[r, "c"]
      m = median(c[g]); cs = sprintf("%.3f (%.3f-%.3f)", m, lo, hi)
      m = median(ratios); rs = sprintf("%.2f (%.2f-%.2f)", m, lo, hi)
      bs = "-"; if (beside[g] != "") { m = median(beside[g]); bs = sprintf("%.2f (%.2f-%.2f)", m, lo, hi) }
      m = median(w[g]); ws = sprintf("%.1f (%.1f-%.1f)", m, lo, hi)
      m = median(s[g]); ss = sprintf("%.2f (%.2f-%.2f)", m, lo, hi)
      m = median(sps[g]); sp = sprintf("%.1f (%.1f-%.1f)", m, lo, hi)
      m = median(mg[g]); ms = sprintf("%.1f (%.1f-%.1f)", m, lo, hi)
      m = median(h[g]); hs = sprintf("%.1f (%.1f-%.1f)", m / 1024, lo / 1024, hi / 1024)
      printf "%-24s %-22s %-22s %-22s %-18s %-18s %-18s %-20s %s\n", g, cs, rs, bs, ws, ms, ss, sp, hs
    }
    print "medians over the rounds, lowest-highest in brackets; \"beside\": CPU over that of a C floor run"
    print "at the same time, over the same seconds, against a simulator of its own"
  }' "$work/rounds.tsv"
