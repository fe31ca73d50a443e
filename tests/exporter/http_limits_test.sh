#!/usr/bin/env bash
# velkor-exporter's port and connections over real sockets against
# velkor-sim: a second exporter on the same address fails at start and no
# socket can share the port; idle connections and clients that send their
# request a byte a second do not delay a scrape, and each slow client gets
# its 408; the exporter holds a bounded number of connections.
EXPORTER=$1
SIM=$2
source "$(dirname "$0")/exporter_fixture.sh"

# 500 idle and 50 slow connections, with the exporter's own, on one machine.
ulimit -n 4096 2>/dev/null || ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -ge 1200 ] ||
  fail "cannot raise the open-file limit to 1200 (hard limit $(ulimit -Hn))"

start_sim
start_exporter
exporter_pid=${pids[-1]}
curl -sf "$URL/metrics" -o /dev/null || fail "GET /metrics"

# The taken port: a second exporter fails at once, and names the address.
set +e
"$EXPORTER" --listen "127.0.0.1:$PORT" >"$work/second.out" 2>"$work/second.err" &
second=$!
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then
  kill "$second"
  fail "a second exporter on the taken port is still running: $(cat "$work/second.out")"
fi
wait "$second"
status=$?
set -e
[ $status -eq 1 ] || fail "a second exporter on the taken port: status $status, not 1"
[ "$(cat "$work/second.err")" = "velkor-exporter: cannot listen on 127.0.0.1:$PORT: address in use" ] ||
  fail "a second exporter on the taken port said: $(cat "$work/second.err")"
! grep -q serving "$work/second.out" || fail "a second exporter on the taken port says it serves"

# Nor can any other socket share it, with SO_REUSEPORT or without.
python3 - "$PORT" <<'PY' || fail "another socket bound the exporter's port"
import socket, sys
for reuse_port in (True, False):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if reuse_port:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
    except OSError:
        continue
    finally:
        s.close()
    print("bound with SO_REUSEPORT" if reuse_port else "bound", file=sys.stderr)
    sys.exit(1)
PY

# The crowd. The slow clients begin a request and send a byte a second; the
# scrapes are timed while the crowd is there, when the exporter must hold no
# more than its 256 connections (and a few other descriptors). Then, past the
# exporter's 10 s for a request head, every slow client must have its 408:
# the idle connections gave way to them.
python3 - "$PORT" "$exporter_pid" <<'PY' || fail "idle and slow clients"
import socket, sys, time, os

port, pid = int(sys.argv[1]), sys.argv[2]
IDLE, SLOW = 500, 50
SCRAPE_BOUND = 1.0  # seconds

def open_descriptors():
    return len(os.listdir(f"/proc/{pid}/fd"))

def scrape():
    started = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=15)
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
    s.close()
    took = time.monotonic() - started
    if not reply.startswith(b"HTTP/1.1 200 ") or b"\nvelkor_up{" not in reply:
        sys.exit(f"a scrape beside the crowd got: {reply[:200]!r}")
    return took

idle = [socket.create_connection(("127.0.0.1", port), timeout=15) for _ in range(IDLE)]
slow = [socket.create_connection(("127.0.0.1", port), timeout=15) for _ in range(SLOW)]
request = b"GET /metrics HTTP/1.1\r\nHost: t\r\nX-Slow: " + b"a" * 100
times = []
# The bytes stop a while before the 408 is due, so that none is still on
# its way when the exporter closes the connection after answering.
for second in range(12):
    for s in slow if second < 8 else []:
        s.send(request[second:second + 1])
    if second == 2:
        held = open_descriptors()
    if 2 <= second <= 6:
        times.append(scrape())
    time.sleep(1)
print("scrapes beside %d idle and %d slow clients: %s s"
      % (IDLE, SLOW, " ".join("%.3f" % t for t in times)))
for t in times:
    if t > SCRAPE_BOUND:
        sys.exit(f"a scrape beside the crowd took {t:.3f} s, more than {SCRAPE_BOUND} s")

for i, s in enumerate(slow):
    s.settimeout(5)
    try:
        reply = s.recv(200)
    except OSError as e:
        sys.exit(f"slow client {i}: no answer ({e})")
    if not reply.startswith(b"HTTP/1.1 408 "):
        sys.exit(f"slow client {i} got {reply[:60]!r}, not 408")
print(f"exporter descriptors with the crowd connected: {held}")
if held > 256 + 20:
    sys.exit(f"the exporter holds {held} descriptors beside a crowd of {IDLE + SLOW}")
for s in idle + slow:
    s.close()
PY
curl -sf "$URL/metrics" -o /dev/null || fail "GET /metrics after the crowd"
echo "exporter http limits test passed"
