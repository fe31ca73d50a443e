#!/usr/bin/env bash
# The Grafana dashboard that ships beside the alert rules, against a real
# Prometheus server that scrapes velkor-exporter on the demo scenario: every
# variable and every panel's query finds data (tests/exporter/dashboard_check.py).
EXPORTER=$1
SIM=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/exporter_fixture.sh"

cp "$root/sim/scenarios/demo.json" "$work/scenario.json"
start_sim
start_exporter
start_prometheus

# Enough scrapes for a rate over the dashboard's interval (5 s in the check).
samples=""
for _ in $(seq 100); do
  samples=$(curl -sf --data-urlencode 'query=count_over_time(velkor_up{adapter="0"}[1m])' \
    "$api/query" | sed -n 's/^[^]]*"value":\[[^,]*,"\([^"]*\)"\].*/\1/p')
  [ -n "$samples" ] && [ "${samples%.*}" -ge 7 ] && break
  sleep 0.5
done
[ -n "$samples" ] && [ "${samples%.*}" -ge 7 ] || fail "prometheus did not scrape the exporter"

python3 "$(dirname "$0")/dashboard_check.py" "$api" "$root/exporter/grafana/velkor-dashboard.json" ||
  fail "the dashboard's queries"
echo "exporter dashboard test passed"
