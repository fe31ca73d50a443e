#!/usr/bin/env bash
# velkor-exporter against velkor-sim's demo over real sockets: the labels
# made for queries, the SMART series of the failing, worn and SMART-off
# drives, the SMART cache, a failed SMART read, and a scrape that answers by
# its deadline while the driver is stopped, then whole again once it runs,
# and one that serves the other adapters while the driver hangs on one.
EXPORTER=$1
SIM=$2
source "$(dirname "$0")/exporter_fixture.sh"
cp "$(dirname "$0")/../../sim/scenarios/demo.json" "$work/scenario.json"
# A stopped driver takes no signal but SIGCONT: let it run before cleaning up.
trap 'for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done; cleanup' EXIT

for args in "--scrape-timeout 0" "--scrape-timeout x" "--smart-interval 0.5" "--smart-interval"; do
  # shellcheck disable=SC2086
  expect_usage_error $args
done

start_sim
sim_pid=${pids[0]}
ctl() { "$SIM" ctl --root "$VELKOR_DEVICE_ROOT" "$@"; }
millis() { date +%s%3N; }
# A scrape with Prometheus' 3 s timeout into file: it must answer by its
# deadline (2.5 s, plus 1 s for the way) while the driver is in the named state.
scrape_by_deadline() {
  local t0 took
  t0=$(millis)
  curl -sf -H 'X-Prometheus-Scrape-Timeout-Seconds: 3' "$URL/metrics" -o "$1" ||
    fail "no answer with $2"
  took=$(($(millis) - t0))
  [ "$took" -le 3500 ] || fail "a scrape with $2 took $took ms, deadline 2500 ms"
}
# Fails unless file has a line with exactly this sample, or has none when
# value is "absent".
expect() {
  local file=$1 key=$2 value=$3 got
  # Label values may hold blanks: the value is the last field.
  got=$(awk -v key="$key" '{ v = $NF; if (substr($0, 1, length($0) - length(v) - 1) == key) print v }' \
    "$file")
  if [ "$value" = absent ]; then
    [ -z "$got" ] || fail "$key is $got in $file, expected none"
  else
    [ "$got" = "$value" ] || fail "$key is \"$got\" in $file, expected $value"
  fi
}

start_exporter --smart-interval 3600 --scrape-timeout 2
curl -sf "$URL/metrics" -o "$work/first.txt" || fail "GET /metrics"
promtool check metrics <"$work/first.txt" || fail "promtool check metrics"

# Labels for queries.
expect "$work/first.txt" 'velkor_adapter_info{adapter="0",device_id="0x1201",revision="2",family="SecondGeneration",bus_mode="pcix",bus_mhz="133",lanes="",base_address="0xFE800000"}' 1
grep -q '^velkor_adapter_info{adapter="2",.*bus_mode="pcie",bus_mhz="",lanes="4",' "$work/first.txt" ||
  fail "adapter 2's PCI-Express lanes"
a0='adapter="0"'
for pair in 0:direct 1:port_multiplier 2:none 3:reserved; do
  grep -q "^velkor_channel_info{$a0,channel=\"${pair%%:*}\",attachment=\"${pair#*:}\"," \
    "$work/first.txt" || fail "channel ${pair%%:*}'s attachment is not ${pair#*:}"
done
expect "$work/first.txt" "velkor_device_info{$a0,channel=\"1\",port=\"4\",model=\"SIMDISK ARCHIVE 2TB NCQ TCQ DUAL QUEUE\",serial=\"VS000104\",firmware=\"SIM 1.0\",connection=\"port_multiplier\",port_multiplier=\"PM:Ven 5653, Dev 0005\"}" 1
grep -q "^velkor_device_info{$a0,channel=\"0\",port=\"0\",model=\"SIMDISK 500GB NCQ\",serial=\"SD5N0A1K0001\"," \
  "$work/first.txt" || fail "the serial number from IDENTIFY"
expect "$work/first.txt" "velkor_device_link_speed_bytes_per_second{$a0,channel=\"1\",port=\"2\"}" 150000000
expect "$work/first.txt" "velkor_device_max_link_speed_bytes_per_second{$a0,channel=\"0\",port=\"0\"}" 300000000

# SMART: the failing drive behind the multiplier, the worn one on channel 4,
# and channel 6's drive with SMART off.
failing="$a0,channel=\"1\",port=\"2\""
worn="$a0,channel=\"4\",port=\"0\""
off="$a0,channel=\"6\",port=\"0\""
realloc='id="5",name="Reallocated_Sector_Count",prefail="true"'
for sample in \
  "velkor_device_smart_enabled{$failing} 1" "velkor_device_smart_healthy{$failing} 0" \
  "velkor_device_smart_read_failed{$failing} 0" "velkor_device_temperature_celsius{$failing} 47" \
  "velkor_device_smart_attribute_value{$failing,$realloc} 12" \
  "velkor_device_smart_attribute_worst{$failing,$realloc} 12" \
  "velkor_device_smart_attribute_threshold{$failing,$realloc} 36" \
  "velkor_device_smart_attribute_raw{$failing,$realloc} 3712" \
  "velkor_device_smart_attribute_value{$failing,id=\"9\",name=\"Power_On_Hours\",prefail=\"false\"} 31" \
  "velkor_device_smart_enabled{$worn} 1" "velkor_device_smart_healthy{$worn} 1" \
  "velkor_device_temperature_celsius{$worn} 41" \
  "velkor_device_smart_attribute_value{$worn,$realloc} 61" \
  "velkor_device_smart_attribute_raw{$worn,$realloc} 1384" \
  "velkor_device_smart_enabled{$off} 0" "velkor_device_smart_read_failed{$off} 0" \
  "velkor_device_smart_healthy{$off} absent" "velkor_device_temperature_celsius{$off} absent" \
  "velkor_device_health{$failing,state=\"failing\"} 1" "velkor_device_health{$failing,state=\"ok\"} 0" \
  "velkor_device_health{$worn,state=\"warning\"} 1" "velkor_device_health{$worn,state=\"failing\"} 0" \
  "velkor_device_health{$off,state=\"smart_off\"} 1" "velkor_device_health{$off,state=\"unknown\"} 0"; do
  expect "$work/first.txt" "${sample% *}" "${sample##* }"
done
! grep -q "^velkor_device_smart_attribute_[a-z]*{$off," "$work/first.txt" ||
  fail "attributes of a drive with SMART off"

# The SMART cache: inside the interval a scrape sends no ATA command at all,
# only what a scrape sent before SMART was shown.
ctl log --clear >/dev/null
curl -sf "$URL/metrics" -o "$work/steady.txt" || fail "GET /metrics, steady"
ctl log >"$work/steady.log"
[ -s "$work/steady.log" ] || fail "the steady scrape sent no request"
ata=$(grep -c '"subCode":131072,' "$work/steady.log" || true)
[ "$ata" = 0 ] || fail "$ata ATA commands in a steady scrape inside the SMART interval"
expect "$work/steady.txt" "velkor_device_smart_healthy{$failing}" 0

# The driver stopped: the scrape answers by its deadline (the header's 3 s
# less half a second, plus 1 s for the way), every adapter down and counted,
# with the identity its last discovery gave and no other series of theirs.
kill -STOP "$sim_pid"
scrape_by_deadline "$work/stalled.txt" "a stopped driver"
promtool check metrics <"$work/stalled.txt" || fail "promtool check metrics, stopped driver"
for adapter in 0 1 2 4; do
  expect "$work/stalled.txt" "velkor_up{adapter=\"$adapter\"}" 0
  expect "$work/stalled.txt" "velkor_adapter_unanswered_scrapes_total{adapter=\"$adapter\"}" 1
done
! grep -Eq '^velkor_(port|channel|device)' "$work/stalled.txt" ||
  fail "series of an adapter that did not answer"
for adapter in 0 1 2 4; do
  grep -q "^velkor_adapter_info{adapter=\"$adapter\"," "$work/stalled.txt" ||
    fail "adapter $adapter's identity while the driver is stopped"
done
expect "$work/stalled.txt" 'velkor_driver_answering' 0
expect "$work/stalled.txt" 'velkor_driver_adapters' 4
# The request still hangs: the next scrape does not wait behind it, and
# without the header it keeps to --scrape-timeout.
t0=$(millis)
curl -sf "$URL/metrics" -o "$work/stalled2.txt" || fail "no second answer while stopped"
took=$(($(millis) - t0))
[ "$took" -le 1000 ] || fail "the second scrape with a stopped driver took $took ms"
expect "$work/stalled2.txt" 'velkor_up{adapter="0"}' 0
expect "$work/stalled2.txt" 'velkor_adapter_unanswered_scrapes_total{adapter="0"}' 2

# Running again, the next scrape is whole and the counters kept counting.
kill -CONT "$sim_pid"
curl -sf "$URL/metrics" -o "$work/back.txt" || fail "GET /metrics after the driver ran again"
for adapter in 0 1 2 4; do expect "$work/back.txt" "velkor_up{adapter=\"$adapter\"}" 1; done
expect "$work/back.txt" 'velkor_adapter_unanswered_scrapes_total{adapter="0"}' 2
expect "$work/back.txt" "velkor_device_smart_healthy{$failing}" 0
key="velkor_port_commands_total{$a0,channel=\"0\",port=\"0\"}"
before=$(awk -v key="$key" '$1 == key { print $2 }' "$work/steady.txt")
after=$(awk -v key="$key" '$1 == key { print $2 }' "$work/back.txt")
if [ -z "$after" ] || [ "$after" -lt "$before" ]; then fail "$key went from $before to $after"; fi

# The driver hangs on adapter 2 alone: adapters 0, 1 and 4 are served whole,
# adapter 2 is down, counted and named by its identity. Once it answers
# again, the scrape is whole.
ctl stall 2 >/dev/null
for unanswered in 3 4; do
  scrape_by_deadline "$work/hang.txt" "adapter 2 hanging"
  promtool check metrics <"$work/hang.txt" || fail "promtool check metrics, adapter 2 hanging"
  for adapter in 0 1 4; do
    expect "$work/hang.txt" "velkor_up{adapter=\"$adapter\"}" 1
    expect "$work/hang.txt" "velkor_adapter_unanswered_scrapes_total{adapter=\"$adapter\"}" 2
    grep -q "^velkor_port_commands_total{adapter=\"$adapter\"," "$work/hang.txt" ||
      fail "adapter $adapter's counters while adapter 2 hangs"
  done
  expect "$work/hang.txt" "velkor_device_smart_healthy{$failing}" 0
  expect "$work/hang.txt" 'velkor_up{adapter="2"}' 0
  expect "$work/hang.txt" 'velkor_adapter_state{adapter="2",state="not_answering"}' 1
  expect "$work/hang.txt" 'velkor_adapter_unanswered_scrapes_total{adapter="2"}' "$unanswered"
  grep -q '^velkor_adapter_info{adapter="2",device_id="0x1210",' "$work/hang.txt" ||
    fail "adapter 2's identity while it hangs"
  ! grep -Eq '^velkor_(port|channel|device)[a-z_]*\{adapter="2"' "$work/hang.txt" ||
    fail "series of adapter 2 while it hangs"
  expect "$work/hang.txt" 'velkor_driver_answering' 1
  expect "$work/hang.txt" 'velkor_driver_adapters' 4
done
# A scrape queued behind a slower one (no timeout header, so 2 s here) still
# shows every adapter.
curl -sf "$URL/metrics" -o "$work/slow.txt" &
slow=$!
scrape_by_deadline "$work/queued.txt" "a scrape queued behind a slower one"
wait "$slow" || fail "the slower scrape"
for adapter in 0 1 4; do expect "$work/queued.txt" "velkor_up{adapter=\"$adapter\"}" 1; done
expect "$work/queued.txt" 'velkor_up{adapter="2"}' 0
ctl release 2 >/dev/null
curl -sf "$URL/metrics" -o "$work/released.txt" || fail "GET /metrics after adapter 2 answers"
for adapter in 0 1 2 4; do expect "$work/released.txt" "velkor_up{adapter=\"$adapter\"}" 1; done

# A failed SMART read shows as such, with no verdict left from before, and
# the next read brings the verdict back.
start_exporter --smart-interval 1
curl -sf "$URL/metrics" -o "$work/smart1.txt" || fail "GET /metrics, short SMART interval"
expect "$work/smart1.txt" "velkor_device_smart_healthy{$worn}" 1
sleep 1.2
ctl fail always --adapter 0 --sub-code ata-command --channel 4 >/dev/null
curl -sf "$URL/metrics" -o "$work/smart2.txt" || fail "GET /metrics, SMART failing"
ctl clear-faults >/dev/null
expect "$work/smart2.txt" 'velkor_up{adapter="0"}' 1
expect "$work/smart2.txt" "velkor_device_smart_read_failed{$worn}" 1
expect "$work/smart2.txt" "velkor_device_smart_enabled{$worn}" 1
expect "$work/smart2.txt" "velkor_device_smart_healthy{$worn}" absent
expect "$work/smart2.txt" "velkor_device_temperature_celsius{$worn}" absent
! grep -q "^velkor_device_smart_attribute_[a-z]*{$worn," "$work/smart2.txt" ||
  fail "attributes after a failed SMART read"
expect "$work/smart2.txt" "velkor_device_smart_healthy{$failing}" 0
sleep 1.2
curl -sf "$URL/metrics" -o "$work/smart3.txt" || fail "GET /metrics, SMART back"
expect "$work/smart3.txt" "velkor_device_smart_read_failed{$worn}" 0
expect "$work/smart3.txt" "velkor_device_smart_healthy{$worn}" 1
echo "exporter scrape test passed"
