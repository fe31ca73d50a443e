#!/usr/bin/env bash
# velkor-exporter --web-config over real sockets: HTTPS with basic auth and
# HTTPS with client certificates, each scraped by a real Prometheus server;
# wrong or missing credentials are refused, plain HTTP on the TLS port gets
# no metrics, a replaced certificate is used without a restart, and a bad
# web configuration stops the start naming its line.
EXPORTER=$1
SIM=$2
source "$(dirname "$0")/exporter_fixture.sh"

# A CA, the exporter's certificate for 127.0.0.1, a client certificate from
# the same CA and one from a CA the exporter does not know.
pki=$work/pki
mkdir "$pki"
certificate() {  # NAME SUBJECT ISSUER [EXTENSION]
  local name=$1 subject=$2 issuer=$3 extension=${4:-}
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$subject" \
    -keyout "$pki/$name.key" -out "$pki/$name.csr" 2>/dev/null
  local args=(-req -in "$pki/$name.csr" -days 2 -out "$pki/$name.crt" -set_serial "0x$RANDOM$RANDOM")
  if [ "$issuer" = self ]; then
    printf 'basicConstraints=critical,CA:true\nkeyUsage=keyCertSign\n' >"$pki/$name.ext"
    args+=(-signkey "$pki/$name.key" -extfile "$pki/$name.ext")
  else
    args+=(-CA "$pki/$issuer.crt" -CAkey "$pki/$issuer.key")
    if [ -n "$extension" ]; then
      printf '%s\n' "$extension" >"$pki/$name.ext"
      args+=(-extfile "$pki/$name.ext")
    fi
  fi
  openssl x509 "${args[@]}" 2>/dev/null || fail "openssl could not make $name"
}
certificate ca "velkor test CA" self
certificate other-ca "another CA" self
certificate server "127.0.0.1" ca "subjectAltName=IP:127.0.0.1"
certificate client "prometheus" ca "extendedKeyUsage=clientAuth"
certificate stranger "stranger" other-ca "extendedKeyUsage=clientAuth"
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))')
[[ $hash == '$2b$10$'* ]] || fail "no bcrypt hash from the system: $hash"

# Relative paths start at the web configuration's folder.
cp "$pki/server.crt" "$pki/server.key" "$work/"
cat >"$work/web-auth.yml" <<YAML
tls_server_config:
  cert_file: server.crt
  key_file: server.key
basic_auth_users:
  prometheus: '$hash'
http_server_config:
  headers:
    Strict-Transport-Security: max-age=31536000
YAML
cat >"$work/web-certs.yml" <<YAML
tls_server_config:
  cert_file: $pki/server.crt
  key_file: $pki/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: $pki/ca.crt
  min_version: TLS13
YAML

# Adapter 1 beside the fixture's: seven port multipliers of fifteen disks,
# so that a scrape's answer (about 500 KB) outgrows the sockets' buffers.
python3 - "$work/scenario.json" <<'PY2'
import json, sys
disk = {"model": "BIG DISK", "ncq": True, "workload": {"commandsPerSecond": 100}}
scenario = json.load(open(sys.argv[1]))
channels = {str(c): {"portMultiplier": {"devicePorts": 15,
                                        "devices": {str(p): disk for p in range(15)}}}
            for c in range(7)}
scenario["adapters"].append({"number": 1, "deviceId": "0x1210", "channels": channels})
json.dump(scenario, open(sys.argv[1], "w"))
PY2

start_sim
start_exporter --web-config "$work/web-auth.yml"
auth_port=$PORT
# The exporter keeps writing to its file under the new name.
mv "$work/exporter.out" "$work/auth.out"
grep -q "^velkor-exporter: serving https://127.0.0.1:$auth_port/metrics" "$work/auth.out" ||
  fail "the serving line does not say https: $(cat "$work/auth.out")"
start_exporter --web-config "$work/web-certs.yml"
certs_port=$PORT
auth=https://127.0.0.1:$auth_port
certs=https://127.0.0.1:$certs_port

status() { curl -s -o /dev/null -w '%{http_code}' --cacert "$pki/ca.crt" "$@"; }

# Basic auth.
[ "$(status -u prometheus:s3cret "$auth/metrics")" = 200 ] || fail "the right password"
[ "$(status -u prometheus:wrong "$auth/metrics")" = 401 ] || fail "a wrong password"
[ "$(status -u nobody:s3cret "$auth/metrics")" = 401 ] || fail "an unknown user"
[ "$(status "$auth/")" = 401 ] || fail "no password, on the page at /"
curl -s --cacert "$pki/ca.crt" -D "$work/401.txt" -o /dev/null "$auth/metrics"
grep -qi '^www-authenticate: basic' "$work/401.txt" || fail "a 401 without WWW-Authenticate"
curl -sf --cacert "$pki/ca.crt" -u prometheus:s3cret -D "$work/200.txt" "$auth/metrics" -o "$work/m.txt"
promtool check metrics <"$work/m.txt" || fail "the HTTPS scrape's text"
grep -qi '^strict-transport-security: max-age=31536000' "$work/200.txt" ||
  fail "the configured header is missing: $(cat "$work/200.txt")"
# One connection, and one TLS session, for several requests.
curl -sfv --cacert "$pki/ca.crt" -u prometheus:s3cret "$auth/metrics" "$auth/" \
  -o /dev/null -o /dev/null 2>"$work/keep.err" || fail "two HTTPS requests"
grep -q '^\* Re-using existing connection' "$work/keep.err" || fail "the HTTPS connection was not kept"
# A large answer (about 500 KB, many TLS records) arrives whole through a
# small receive buffer, and the connection goes on to the next request.
python3 - "$auth_port" "$pki/ca.crt" >"$work/slow.txt" <<'PY2' || fail "a large answer over HTTPS"
import base64, socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[2])
raw = socket.socket()
raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
raw.settimeout(30)
raw.connect(("127.0.0.1", int(sys.argv[1])))
tls = context.wrap_socket(raw, server_hostname="127.0.0.1")
login = base64.b64encode(b"prometheus:s3cret").decode()
def get():
    tls.sendall(f"GET /metrics HTTP/1.1\r\nHost: t\r\nAuthorization: Basic {login}\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += tls.recv(4096)
    head, body = data.split(b"\r\n\r\n", 1)
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    while len(body) < length:
        body += tls.recv(4096)
    if not head.startswith(b"HTTP/1.1 200 ") or len(body) != length:
        sys.exit(f"got {head[:80]!r} and {len(body)} of {length} bytes")
    return body
first = get()
second = get()
if len(first) < 300000:
    sys.exit(f"the answer is only {len(first)} bytes")
sys.stdout.write(second.decode())
PY2
promtool check metrics <"$work/slow.txt" || fail "the large answer over HTTPS"
grep -q '^velkor_device_info{adapter="1",channel="6",port="14",' "$work/slow.txt" ||
  fail "the large answer lacks its last device"

# Plain HTTP on the TLS port gets no metrics.
plain=$(curl -s --max-time 10 "http://127.0.0.1:$auth_port/metrics" || true)
! grep -q velkor_up <<<"$plain" || fail "plain HTTP on the TLS port got metrics"

# Client certificates.
[ "$(status --cert "$pki/client.crt" --key "$pki/client.key" "$certs/metrics")" = 200 ] ||
  fail "a client certificate from the CA"
[ "$(status "$certs/metrics")" = 000 ] || fail "no client certificate was let in"
[ "$(status --cert "$pki/stranger.crt" --key "$pki/stranger.key" "$certs/metrics")" = 000 ] ||
  fail "a client certificate from another CA was let in"
[ "$(status --tls-max 1.2 --cert "$pki/client.crt" --key "$pki/client.key" "$certs/metrics")" = 000 ] ||
  fail "TLS 1.2 was let in below min_version TLS13"

# A real Prometheus scrapes both.
mkdir "$work/prometheus"
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: basic_auth
    scheme: https
    tls_config:
      ca_file: $pki/ca.crt
    basic_auth:
      username: prometheus
      password: s3cret
    static_configs:
      - targets: ['127.0.0.1:$auth_port']
  - job_name: client_cert
    scheme: https
    tls_config:
      ca_file: $pki/ca.crt
      cert_file: $pki/client.crt
      key_file: $pki/client.key
    static_configs:
      - targets: ['127.0.0.1:$certs_port']
YAML
for _ in $(seq 20); do
  prom_port=$((30000 + RANDOM % 10000))
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/prometheus" \
    --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.out" 2>&1 &
  prom_pid=$!
  ready=0
  for _ in $(seq 150); do
    if curl -sf "http://127.0.0.1:$prom_port/-/ready" >/dev/null 2>&1; then ready=1; break; fi
    kill -0 "$prom_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ $ready -eq 1 ]; then pids+=("$prom_pid"); break; fi
  kill "$prom_pid" 2>/dev/null || true
  wait "$prom_pid" 2>/dev/null || true
done
[ $ready -eq 1 ] || fail "prometheus did not start: $(tail -n 5 "$work/prometheus.out")"
query() {
  curl -sf --data-urlencode "query=$1" "http://127.0.0.1:$prom_port/api/v1/query" |
    sed -n 's/^[^]]*"value":\[[^,]*,"\([^"]*\)"\].*/\1/p'
}
for job in basic_auth client_cert; do
  for _ in $(seq 100); do
    samples=$(query "count_over_time(velkor_up{job=\"$job\",adapter=\"0\"}[1m])")
    [ -n "$samples" ] && [ "${samples%.*}" -ge 3 ] && break
    sleep 0.2
  done
  [ -n "$samples" ] && [ "${samples%.*}" -ge 3 ] || fail "prometheus did not scrape the $job job"
  [ "$(query "min_over_time(up{job=\"$job\"}[1m])")" = 1 ] || fail "a $job scrape failed"
  echo "prometheus scraped the $job job over HTTPS: $samples scrapes"
done

# A replaced certificate is used by the next connections without a restart;
# one that does not fit its key is reported and the last good one kept.
serial() {
  openssl s_client -connect "127.0.0.1:$auth_port" </dev/null 2>/dev/null |
    openssl x509 -noout -serial 2>/dev/null
}
old_serial=$(serial)
[ "$old_serial" = "$(openssl x509 -noout -serial -in "$work/server.crt")" ] ||
  fail "the exporter does not show its certificate: $old_serial"
certificate renewed "127.0.0.1" ca "subjectAltName=IP:127.0.0.1"
cp "$pki/renewed.key" "$work/server.key.new"
cp "$pki/renewed.crt" "$work/server.crt.new"
mv "$work/server.key.new" "$work/server.key"
mv "$work/server.crt.new" "$work/server.crt"
new_serial=$(openssl x509 -noout -serial -in "$work/server.crt")
for _ in $(seq 100); do
  [ "$(serial)" = "$new_serial" ] && break
  sleep 0.1
done
[ "$(serial)" = "$new_serial" ] || fail "the replaced certificate is not used: $(serial)"
[ "$(status -u prometheus:s3cret "$auth/metrics")" = 200 ] || fail "a scrape with the new certificate"
cp "$pki/stranger.crt" "$work/server.crt.new"
mv "$work/server.crt.new" "$work/server.crt"
# The files are looked at when connections come.
for _ in $(seq 100); do
  serial >/dev/null
  grep -q "^velkor-exporter: keeps the TLS setup it had: " "$work/auth.out" && break
  sleep 0.1
done
grep -q "^velkor-exporter: keeps the TLS setup it had: $work/web-auth.yml:3: the key $work/server.key does not belong to" \
  "$work/auth.out" ||
  fail "a certificate that does not fit its key was not reported: $(cat "$work/auth.out")"
[ "$(serial)" = "$new_serial" ] || fail "a certificate that does not fit its key was taken"

# A bad web configuration stops the start: status 2, its file and line.
expect_web_config_error() {  # TEXT EXPECTED-MESSAGE
  printf '%s\n' "$1" >"$work/bad.yml"
  expect_usage_error --listen 127.0.0.1:1 --web-config "$work/bad.yml"
  grep -qF "velkor-exporter: $2" "$work/usage.err" ||
    fail "bad web configuration: expected \"$2\", got: $(cat "$work/usage.err")"
}
expect_web_config_error "tls_server_config:
  cert_file: $pki/server.crt
  key_file: $pki/server.key
  client_auth: RequireAndVerifyClientCert" \
  "$work/bad.yml:4: unknown setting tls_server_config.client_auth"
expect_web_config_error "tls_server_config:
  cert_file: $pki/server.crt
  key_file: $pki/missing.key" \
  "$work/bad.yml:3: cannot use the key $pki/missing.key: No such file or directory"
expect_web_config_error "tls_server_config:
  cert_file: $pki/server.crt
  key_file: $pki/ca.key" \
  "$work/bad.yml:3: the key $pki/ca.key does not belong to the certificate $pki/server.crt"
expect_web_config_error "tls_server_config:
  cert_file: $pki/server.csr
  key_file: $pki/server.key" \
  "$work/bad.yml:2: cannot use the certificate $pki/server.csr: "
expect_usage_error --listen 127.0.0.1:1 --web-config "$work/missing.yml"
grep -qF "$work/missing.yml" "$work/usage.err" || fail "a missing web configuration is not named"
echo "exporter TLS test passed"
