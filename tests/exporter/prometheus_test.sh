#!/usr/bin/env bash
# End to end: a real Prometheus server on loopback scrapes velkor-exporter
# every second; the command rate it computes matches the scenario's.
EXPORTER=$1
SIM=$2
source "$(dirname "$0")/exporter_fixture.sh"

start_sim
start_exporter

start_prometheus

# The first value of a query's result vector, or empty.
query() {
  curl -sf --data-urlencode "query=$1" "$api/query" |
    sed -n 's/^[^]]*"value":\[[^,]*,"\([^"]*\)"\].*/\1/p'
}

# Two scrapes at least, then enough for a rate over several samples.
for _ in $(seq 100); do
  samples=$(query 'count_over_time(velkor_up{adapter="0"}[1m])')
  [ -n "$samples" ] && [ "${samples%.*}" -ge 6 ] && break
  sleep 0.5
done
[ -n "$samples" ] && [ "${samples%.*}" -ge 6 ] || fail "prometheus did not scrape the exporter"
[ "$(query 'up{job="velkor"}')" = 1 ] || fail "the scrape target is not up"

# The scenario: 1000 commands/s on port 0 of channel 0, 500 + 250 on channel
# 1. Prometheus extrapolates rate() from scrape times that jitter, so 5 % is
# allowed.
check_rate() {
  local expr=$1 expected=$2
  local got
  got=$(query "$expr")
  [ -n "$got" ] || fail "no answer for $expr"
  awk -v got="$got" -v want="$expected" \
    'BEGIN { d = got - want; if (d < 0) d = -d; exit !(d <= 0.05 * want) }' ||
    fail "$expr = $got, expected $expected within 5 %"
  echo "$expr = $got (scenario: $expected)"
}
check_rate 'rate(velkor_port_commands_total{adapter="0",channel="0",port="0"}[5s])' 1000
check_rate 'sum(rate(velkor_port_commands_total{adapter="0",channel="1"}[5s]))' 750
check_rate 'rate(velkor_channel_queue_depth_sum_total{adapter="0",channel="0"}[5s]) / rate(velkor_channel_commands_total{adapter="0",channel="0"}[5s])' 4

kill "$prom_pid"
wait "$prom_pid" 2>/dev/null || true
rm -rf "$work/prometheus"
[ ! -e "$work/prometheus" ] || fail "prometheus' data folder is still there"
echo "exporter prometheus test passed"
