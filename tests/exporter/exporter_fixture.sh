# Shared by the exporter's process tests: velkor-sim on a private device root
# with a small known workload, and velkor-exporter on a free loopback port.
# Source it with EXPORTER and SIM set; it leaves nothing behind on exit.
set -euo pipefail

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Fails unless velkor-exporter, given these arguments, exits 2 with its error
# line.
expect_usage_error() {
  local status
  set +e
  "$EXPORTER" "$@" >/dev/null 2>"$work/usage.err"
  status=$?
  set -e
  [ $status -eq 2 ] || fail "velkor-exporter $*: status $status, not 2"
  grep -q "^velkor-exporter: " "$work/usage.err" || fail "velkor-exporter $*: no error line"
}

# Adapter 0: channel 0 a direct NCQ disk at 1000 commands/s, 8 units each,
# 4 in flight; channel 1 a port multiplier with disks at 500 and 250
# commands/s on ports 0 and 2.
cat >"$work/scenario.json" <<'JSON'
{"adapters": [
  {"number": 0, "deviceId": "0x1201", "bus": "pci-x 133",
   "channels": {
     "0": {"device": {"model": "DISK A", "ncq": true,
                      "workload": {"commandsPerSecond": 1000, "sectorsPerCommand": 8,
                                   "outstanding": 4}}},
     "1": {"portMultiplier": {"devicePorts": 3, "devices": {
             "0": {"model": "DISK B", "workload": {"commandsPerSecond": 500}},
             "2": {"model": "DISK C", "workload": {"commandsPerSecond": 250,
                                                    "sectorsPerCommand": 16}}}}}
   }}
]}
JSON

export VELKOR_DEVICE_ROOT=$work/root
mkdir -m 700 "$VELKOR_DEVICE_ROOT"

# Waits until file has a line starting with text, for up to 20 s.
wait_for_line() {
  local file=$1 text=$2
  for _ in $(seq 200); do
    grep -q "^$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line \"$text\" in $file: $(cat "$file" 2>/dev/null)"
}

start_sim() {
  "$SIM" --scenario "$work/scenario.json" --root "$VELKOR_DEVICE_ROOT" >"$work/sim.out" 2>&1 &
  pids+=($!)
  wait_for_line "$work/sim.out" "velkor-sim: serving adapters 0"
}

# Starts the exporter on a free port (tried at random until one binds) and
# sets PORT and URL.
start_exporter() {
  local out=$work/exporter.out
  for _ in $(seq 20); do
    PORT=$((20000 + RANDOM % 10000))
    "$EXPORTER" --listen "127.0.0.1:$PORT" "$@" >"$out" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
      if grep -q "^velkor-exporter: serving" "$out"; then
        pids+=("$pid")
        URL=http://127.0.0.1:$PORT
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "the exporter did not start: $(cat "$out")"
}

# The value of the sample whose name and labels are exactly $2, in file $1.
sample() {
  awk -v key="$2" '$1 == key { print $2; found = 1 } END { if (!found) exit 1 }' "$1" ||
    fail "no sample $2 in $1"
}

# Starts a real Prometheus server (Debian's prometheus) on a free loopback
# port, scraping the exporter on PORT every second in the job velkor, and
# sets prom_pid and api (its HTTP API's URL).
start_prometheus() {
  mkdir "$work/prometheus"
  cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: velkor
    static_configs:
      - targets: ['127.0.0.1:$PORT']
YAML
  local ready=0
  for _ in $(seq 20); do
    local prom_port=$((30000 + RANDOM % 10000))
    prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/prometheus" \
      --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.out" 2>&1 &
    prom_pid=$!
    for _ in $(seq 150); do
      if curl -sf "http://127.0.0.1:$prom_port/-/ready" >/dev/null 2>&1; then
        ready=1
        break
      fi
      kill -0 "$prom_pid" 2>/dev/null || break
      sleep 0.2
    done
    if [ $ready -eq 1 ]; then
      pids+=("$prom_pid")
      break
    fi
    kill "$prom_pid" 2>/dev/null || true
    wait "$prom_pid" 2>/dev/null || true
  done
  [ $ready -eq 1 ] || fail "prometheus did not start: $(tail -n 5 "$work/prometheus.out")"
  api=http://127.0.0.1:$prom_port/api/v1
}
