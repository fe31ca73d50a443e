#!/usr/bin/env bash
# velkor-exporter as a separate process over real sockets against velkor-sim:
# the text passes promtool, the counters follow the workload and stay
# monotonic across a wrap, bad requests are refused, and the textfile mode
# writes the same text.
EXPORTER=$1
SIM=$2
source "$(dirname "$0")/exporter_fixture.sh"

# --version and --help.
"$EXPORTER" --version | grep -Eq '^velkor-exporter [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
help=$("$EXPORTER" --help)
for option in --listen --textfile --interval --once --web-config --version --help; do
  grep -q -- "$option" <<<"$help" || fail "--help does not list $option"
done
for args in "--listen 127.0.0.1" "--listen 127.0.0.1:0" "--listen ::1:80" "--interval 5" \
            "--textfile $work --interval 0.5" "--bogus"; do
  # shellcheck disable=SC2086
  expect_usage_error $args
done

start_sim
start_exporter
curl -sf "$URL/metrics" -o "$work/m0.txt" || fail "GET /metrics"
# A port's counters a second short of the wrap; the jump up to them reads as
# counters that started again.
"$SIM" ctl --root "$VELKOR_DEVICE_ROOT" counters 0 0 0 4294966296 4294959296
t1=$(date +%s%3N)
curl -sf "$URL/metrics" -o "$work/m1.txt" || fail "GET /metrics"
t1end=$(date +%s%3N)
promtool check metrics <"$work/m1.txt" || fail "promtool check metrics"
curl -sf -D "$work/headers.txt" "$URL/metrics" -o /dev/null
grep -qi '^content-type: text/plain; version=0.0.4' "$work/headers.txt" || fail "content type"
sleep 2
t2=$(date +%s%3N)
curl -sf "$URL/metrics" -o "$work/m2.txt"
t2end=$(date +%s%3N)
promtool check metrics <"$work/m2.txt" || fail "promtool check metrics, second scrape"

port0='{adapter="0",channel="0",port="0"}'
# The wrap: the second scrape is past 2^32, and nothing fell.
c1=$(sample "$work/m1.txt" "velkor_port_commands_total$port0")
c2=$(sample "$work/m2.txt" "velkor_port_commands_total$port0")
d1=$(sample "$work/m1.txt" "velkor_port_data_units_total$port0")
d2=$(sample "$work/m2.txt" "velkor_port_data_units_total$port0")
[ "$c2" -gt 4294967296 ] || fail "commands did not pass 2^32: $c1 then $c2"
[ "$d2" -gt 4294967296 ] || fail "data units did not pass 2^32: $d1 then $d2"
for name in velkor_port_commands_total velkor_port_data_units_total velkor_channel_commands_total \
            velkor_channel_data_units_total velkor_channel_queue_depth_sum_total; do
  while read -r key value; do
    before=$(awk -v key="$key" '$1 == key { print $2 }' "$work/m1.txt")
    [ -n "$before" ] || continue
    [ "$value" -ge "$before" ] || fail "$key fell from $before to $value"
  done < <(grep "^$name{" "$work/m2.txt")
done

# The counters follow the workload: 8 units per command and 4 in flight on
# channel 0, 8 and 16 units behind the multiplier; at 1000 commands/s the
# count lies between what the shortest and the longest interval the two
# scrapes' driver reads can span allow.
ch0='{adapter="0",channel="0"}'
dc=$((c2 - c1))
[ $((d2 - d1)) -eq $((dc * 8)) ] || fail "data units moved $((d2 - d1)), not 8 x $dc"
q1=$(sample "$work/m1.txt" "velkor_channel_queue_depth_sum_total$ch0")
q2=$(sample "$work/m2.txt" "velkor_channel_queue_depth_sum_total$ch0")
[ $((q2 - q1)) -eq $((dc * 4)) ] || fail "queue depth sum moved $((q2 - q1)), not 4 x $dc"
[ "$dc" -ge $((t2 - t1end - 5)) ] && [ "$dc" -le $((t2end - t1 + 5)) ] ||
  fail "$dc commands between scrapes $((t2 - t1end)) to $((t2end - t1)) ms apart at 1000/s"
pm2='{adapter="0",channel="1",port="2"}'
e1=$(sample "$work/m1.txt" "velkor_port_commands_total$pm2")
e2=$(sample "$work/m2.txt" "velkor_port_commands_total$pm2")
f1=$(sample "$work/m1.txt" "velkor_port_data_units_total$pm2")
f2=$(sample "$work/m2.txt" "velkor_port_data_units_total$pm2")
[ $((f2 - f1)) -eq $(((e2 - e1) * 16)) ] || fail "port 2 behind the multiplier: not 16 units each"
ch1c=$(($(sample "$work/m2.txt" 'velkor_channel_commands_total{adapter="0",channel="1"}') -
        $(sample "$work/m1.txt" 'velkor_channel_commands_total{adapter="0",channel="1"}')))
p0c=$(($(sample "$work/m2.txt" 'velkor_port_commands_total{adapter="0",channel="1",port="0"}') -
       $(sample "$work/m1.txt" 'velkor_port_commands_total{adapter="0",channel="1",port="0"}')))
[ "$ch1c" -eq $((p0c + e2 - e1)) ] || fail "channel 1 is not the sum of its ports"
[ "$(sample "$work/m2.txt" 'velkor_up{adapter="0"}')" = 1 ] || fail "velkor_up"
grep -q '^velkor_device_info{adapter="0",channel="1",port="2",model="DISK C",' "$work/m2.txt" ||
  fail "device info of port 2 behind the multiplier"
[ "$(sample "$work/m2.txt" 'velkor_channel_queuing_mode{adapter="0",channel="0",mode="ncq"}')" = 1 ] ||
  fail "queuing mode"

# The driver is read only when scraped: no request between scrapes.
"$SIM" ctl --root "$VELKOR_DEVICE_ROOT" log --clear >/dev/null
sleep 1
[ "$("$SIM" ctl --root "$VELKOR_DEVICE_ROOT" count)" = 0 ] || fail "the driver was read between scrapes"

# An adapter whose statistics fail is down, and comes back.
"$SIM" ctl --root "$VELKOR_DEVICE_ROOT" fail once --adapter 0 --sub-code statistics
curl -sf "$URL/metrics" -o "$work/m3.txt"
[ "$(sample "$work/m3.txt" 'velkor_up{adapter="0"}')" = 0 ] || fail "velkor_up after a failure"
! grep -q "^velkor_port_commands_total" "$work/m3.txt" || fail "counters of a down adapter"
curl -sf "$URL/metrics" -o "$work/m4.txt"
[ "$(sample "$work/m4.txt" 'velkor_up{adapter="0"}')" = 1 ] || fail "velkor_up after recovery"
[ "$(sample "$work/m4.txt" "velkor_port_commands_total$port0")" -ge "$c2" ] || fail "fell after recovery"

# Bad requests.
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(status "$URL/")" = 200 ] || fail "GET /"
curl -sf "$URL/" | grep -q 'href="/metrics"' || fail "/ does not link to /metrics"
[ "$(status "$URL/nothing")" = 404 ] || fail "GET /nothing"
[ "$(status "$URL/metrics/x")" = 404 ] || fail "GET /metrics/x"
[ "$(status -X POST -d x=1 "$URL/metrics")" = 405 ] || fail "POST /metrics"
[ "$(status -X DELETE "$URL/")" = 405 ] || fail "DELETE /"
[ "$(status -X PUT "$URL/metrics")" = 405 ] || fail "PUT /metrics"

# HTTP as clients expect it: HEAD, Date, Host, the absolute form, one
# connection for many requests, gzip when asked.
curl -sf -I "$URL/metrics" -o /dev/null -D "$work/head.txt" || fail "HEAD /metrics"
grep -qi '^content-length: [1-9]' "$work/head.txt" || fail "HEAD without Content-Length"
date_field=$(grep -i '^date: ' "$work/head.txt" | cut -d' ' -f2- | tr -d '\r')
[ -n "$date_field" ] || fail "no Date field: $(cat "$work/head.txt")"
[ $(($(date -d "$date_field" +%s) - $(date +%s))) -le 5 ] || fail "Date is not now: $date_field"
[ "$(status -H 'Host:' "$URL/")" = 400 ] || fail "HTTP/1.1 without Host"
[ "$(status -0 -H 'Host:' "$URL/")" = 200 ] || fail "HTTP/1.0 without Host"
[ "$(status --request-target "http://127.0.0.1:$PORT/metrics" "$URL/")" = 200 ] ||
  fail "absolute-form target"
curl -sfv "$URL/metrics" "$URL/" "$URL/metrics" -o "$work/k1.txt" -o "$work/k2.txt" \
  -o "$work/k3.txt" 2>"$work/keep.err" || fail "three requests on one connection"
[ "$(grep -c '^\* Re-using existing connection' "$work/keep.err")" = 2 ] ||
  fail "the connection was not kept: $(grep '^\*' "$work/keep.err")"
promtool check metrics <"$work/k3.txt" || fail "the third answer on a kept connection"
grep -q 'href="/metrics"' "$work/k2.txt" || fail "the second answer on a kept connection"
grep -q "velkor-exporter $("$EXPORTER" --version | cut -d' ' -f2)" "$work/k2.txt" ||
  fail "/ does not name the version"
# A HEAD has no body: were one sent, the GET behind it on the same
# connection would be read wrong.
python3 - "$PORT" <<'PY2' || fail "HEAD then GET on one connection"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=15)
s.sendall(b"HEAD / HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
reply = b""
while chunk := s.recv(65536):
    reply += chunk
heads = reply.split(b"HTTP/1.1 ")
if len(heads) != 3 or not all(h.startswith(b"200 ") for h in heads[1:]):
    sys.exit(f"got {reply[:300]!r}")
if heads[1].count(b"<html>") != 0 or heads[2].count(b"<html>") != 1:
    sys.exit(f"HEAD carried a body: {reply[:300]!r}")
PY2
curl -sf -H 'Accept-Encoding: gzip' -D "$work/gz.txt" "$URL/metrics" -o "$work/m.gz" ||
  fail "GET /metrics with gzip"
grep -qi '^content-encoding: gzip' "$work/gz.txt" || fail "no gzip though asked"
gzip -dc "$work/m.gz" | promtool check metrics || fail "the gzip answer"
curl -sf -D "$work/plain.txt" "$URL/metrics" -o /dev/null
! grep -qi '^content-encoding' "$work/plain.txt" || fail "gzip though not asked"
headers=()
for i in $(seq 70); do headers+=(-H "X-Filler-$i: $i"); done
[ "$(status "${headers[@]}" "$URL/metrics")" = 431 ] || fail "70 headers"
big=$(head -c 40000 /dev/zero | tr '\0' a)
# Too much is refused with its status, not a reset, though the client is
# still sending when the answer comes.
[ "$(status -H "X-Big: $big" "$URL/metrics")" = 431 ] || fail "a 40 KB header field"
[ "$(status "$URL/metrics?$big")" = 414 ] || fail "a 40 KB request line"
# A client that sends half a request and waits is answered 408 once its
# request head has taken 10 s, and the exporter keeps serving meanwhile.
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET /metrics HTTP/1.1\r\nHost: x\r\n' >&3
started=$SECONDS
[ "$(status "$URL/metrics")" = 200 ] || fail "served while a client stalls"
stalled=$(cat <&3 || true)
exec 3<&-
[ $((SECONDS - started)) -le 15 ] || fail "a stalled connection lived $((SECONDS - started)) s"
[[ $stalled == "HTTP/1.1 408 "* ]] || fail "a stalled request got: ${stalled:0:60}"

# Two scrapers at once: each answer is whole and nothing falls.
scrapers=()
for i in 1 2 3 4; do
  curl -sf "$URL/metrics" -o "$work/p$i.txt" &
  scrapers+=($!)
done
for pid in "${scrapers[@]}"; do wait "$pid" || fail "a concurrent scrape failed"; done
for i in 1 2 3 4; do promtool check metrics <"$work/p$i.txt" || fail "concurrent scrape $i"; done

# The textfile mode writes the same families, through a rename.
mkdir "$work/textfile"
"$EXPORTER" --textfile "$work/textfile" --once
promtool check metrics <"$work/textfile/velkor.prom" || fail "textfile"
grep -q "^velkor_port_commands_total$port0 " "$work/textfile/velkor.prom" || fail "textfile content"
[ "$(ls -A "$work/textfile")" = velkor.prom ] || fail "textfile left: $(ls -A "$work/textfile")"
set +e
"$EXPORTER" --textfile "$work/missing" --once 2>"$work/tf.err"
[ $? -eq 1 ] || fail "a missing textfile folder is not an error"
set -e
echo "exporter sockets test passed"
