#!/usr/bin/env bash
# velkor-exporter --config: the file's settings are used, the command line
# wins over them, and a bad file stops the start naming its line.
EXPORTER=$1
SIM=$2
source "$(dirname "$0")/exporter_fixture.sh"

# Runs the exporter with $@ until it serves; sets SERVING to its line.
start_configured() {
  local out=$work/configured.out
  "$EXPORTER" "$@" >"$out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    SERVING=$(grep "^velkor-exporter: serving" "$out" || true)
    [ -z "$SERVING" ] || return 0
    kill -0 "$pid" 2>/dev/null || fail "velkor-exporter $*: ended: $(cat "$out")"
    sleep 0.1
  done
  fail "velkor-exporter $*: not serving after 10 s: $(cat "$out")"
}

start_sim
file_port=$((20000 + RANDOM % 5000))
line_port=$((25000 + RANDOM % 5000))
cat >"$work/exporter.conf" <<CONF
# The exporter's settings
listen = 127.0.0.1:$file_port
scrape-timeout = 5
CONF

start_configured --config "$work/exporter.conf"
[ "$SERVING" = "velkor-exporter: serving http://127.0.0.1:$file_port/metrics" ] ||
  fail "with the file alone: $SERVING"
curl -sf --max-time 10 "http://127.0.0.1:$file_port/metrics" -o "$work/m.txt" ||
  fail "no answer on the file's port"
grep -q '^velkor_up{adapter="0"} 1' "$work/m.txt" || fail "no velkor_up 1 on the file's port"

start_configured --config "$work/exporter.conf" --listen "127.0.0.1:$line_port"
[ "$SERVING" = "velkor-exporter: serving http://127.0.0.1:$line_port/metrics" ] ||
  fail "the command line's --listen did not win: $SERVING"

printf 'listen = 127.0.0.1:%s\n\nscrape-timeout = 0\n' "$file_port" >"$work/bad.conf"
for args in "--config $work/bad.conf" "--config $work/missing.conf" \
            "--config $work/bad.conf --listen 127.0.0.1:$line_port"; do
  set +e
  # shellcheck disable=SC2086
  timeout 10 "$EXPORTER" $args >/dev/null 2>"$work/bad.err"
  status=$?
  set -e
  [ $status -eq 2 ] || fail "velkor-exporter $args: status $status, not 2"
  case $args in
    *bad.conf*)
      expected="velkor-exporter: $work/bad.conf:3: scrape timeout must be 1 to 86400 seconds, not \"0\""
      [ "$(cat "$work/bad.err")" = "$expected" ] || fail "velkor-exporter $args said: $(cat "$work/bad.err")"
      ;;
    *)
      grep -q "^velkor-exporter: cannot read the configuration file $work/missing.conf" "$work/bad.err" ||
        fail "velkor-exporter $args said: $(cat "$work/bad.err")"
      ;;
  esac
done

# --write-config: the installer's file, with the settings given, checked
# first; a file already there is the user's and stays as it is.
written=$work/data/velkor-exporter.conf
"$EXPORTER" --write-config "$written" --listen "127.0.0.1:$line_port" \
  --log-file "$work/exporter.log" >/dev/null || fail "--write-config failed"
grep -q $'^listen = 127.0.0.1:'"$line_port"$'\r$' "$written" || fail "--write-config wrote: $(cat "$written")"
grep -q $'^log-file = '"$work/exporter.log"$'\r$' "$written" || fail "--write-config wrote: $(cat "$written")"
echo "listen = 127.0.0.1:$file_port" >"$written"
for args in "--listen 127.0.0.1:$line_port" "--listen 127.0.0.1"; do
  set +e
  # shellcheck disable=SC2086
  "$EXPORTER" --write-config "$written" $args >/dev/null 2>&1
  status=$?
  set -e
  [ "$(cat "$written")" = "listen = 127.0.0.1:$file_port" ] ||
    fail "--write-config $args over the user's file left: $(cat "$written")"
  case $args in
    *:$line_port) [ $status -eq 0 ] || fail "--write-config over a file: status $status" ;;
    *) [ $status -eq 2 ] || fail "--write-config with a bad address: status $status, not 2" ;;
  esac
done
set +e
"$EXPORTER" --write-config "$work/new.conf" --log-file $'a\nlisten = 0.0.0.0:1' >/dev/null 2>&1
status=$?
set -e
[ $status -eq 2 ] && [ ! -e "$work/new.conf" ] || fail "a line break in a setting: status $status"
# The web configuration it names is read as a start reads it.
printf 'http_server_config:\n  headers:\n    X-Frame-Options: deny\n' >"$work/web.yml"
printf 'http_server_config:\n  headrs: {}\n' >"$work/bad-web.yml"
for web in "$work/web.yml:0" "$work/bad-web.yml:2" "$work/missing.yml:2"; do
  rm -f "$work/web.conf"
  set +e
  message=$("$EXPORTER" --write-config "$work/web.conf" --web-config "${web%:*}" 2>&1 >/dev/null)
  status=$?
  set -e
  case ${web##*:} in
    0) [ $status -eq 0 ] && grep -q $'^web-config = '"${web%:*}"$'\r$' "$work/web.conf" ||
      fail "--write-config --web-config ${web%:*}: status $status, wrote: $(cat "$work/web.conf" 2>&1)" ;;
    *) [ $status -eq 2 ] && [ ! -e "$work/web.conf" ] && [[ $message == *"${web%:*}"* ]] ||
      fail "--write-config --web-config ${web%:*}: status $status, \"$message\"" ;;
  esac
done

# log-file: the start and a problem, each a line with its level.
start_configured --listen "127.0.0.1:$((line_port + 1))" --log-file "$work/exporter.log"
grep -q "Z info velkor-exporter .* starting$" "$work/exporter.log" &&
  grep -q "Z info serving http://127.0.0.1:$((line_port + 1))/metrics$" "$work/exporter.log" ||
  fail "the log file: $(cat "$work/exporter.log")"
echo "config_test: ok"
