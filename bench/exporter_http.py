#!/usr/bin/env python3
"""velkor-exporter over HTTP against the largest topology, in one run.

Serves one emulated adapter with seven port multipliers of fifteen busy disks
and one direct disk (the largest topology) through velkor-sim, and scrapes
two exporters on loopback, one plain and one over HTTPS, each on a kept
connection as Prometheus does. Prints the bytes of a steady scrape plain and
with gzip, the exporter's CPU time per steady scrape plain and over HTTPS,
without gzip and with it (the two exporters taking turns, so a change in the
machine's load weighs on both), and the first HTTPS scrape on a new
connection, handshake included.

Usage: exporter_http.py VELKOR_EXPORTER VELKOR_SIM
"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time

EXPORTER, SIM = sys.argv[1], sys.argv[2]
ROUNDS, SCRAPES = 10, 100


def largest_topology():
    disk = {"model": "BENCH DISK", "ncq": True,
            "writeCache": {"supported": True, "enabled": True},
            "lookAhead": {"supported": True, "enabled": True},
            "workload": {"commandsPerSecond": 2000}}
    channels = {str(c): {"portMultiplier": {"devicePorts": 15,
                                            "devices": {str(p): disk for p in range(15)}},
                         "queuing": "ncq", "fbs": True} for c in range(7)}
    channels["7"] = {"device": disk, "queuing": "ncq"}
    return {"adapters": [{"number": 0, "deviceId": "0x1210", "bus": "pcie x4",
                          "channels": channels}]}


def wait_for_line(path, text, process):
    for _ in range(300):
        with open(path) as f:
            for line in f:
                if line.startswith(text):
                    return line
        if process.poll() is not None:
            break
        time.sleep(0.1)
    sys.exit(f"no line {text!r} in {path}: {open(path).read()}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scrape(connection, gzip=False):
    headers = {"Accept-Encoding": "gzip" if gzip else "identity"}
    connection.request("GET", "/metrics", headers=headers)
    response = connection.getresponse()
    body = response.read()
    if response.status != 200:
        sys.exit(f"scrape: {response.status}")
    return body


def main():
    work = tempfile.mkdtemp(prefix="velkor-bench-http.")
    processes = []
    try:
        root = os.path.join(work, "root")
        os.mkdir(root, 0o700)
        env = dict(os.environ, VELKOR_DEVICE_ROOT=root)
        with open(os.path.join(work, "largest.json"), "w") as f:
            json.dump(largest_topology(), f)
        sim_out = os.path.join(work, "sim.out")
        sim = subprocess.Popen([SIM, "--scenario", os.path.join(work, "largest.json"),
                                "--root", root], stdout=open(sim_out, "w"),
                               stderr=subprocess.STDOUT, env=env)
        processes.append(sim)
        wait_for_line(sim_out, "velkor-sim: serving", sim)

        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        with open(os.path.join(work, "web.yml"), "w") as f:
            f.write(f"tls_server_config:\n  cert_file: {cert}\n  key_file: {key}\n")

        exporters = {}
        for name, extra in (("plain", []), ("https", ["--web-config",
                                                      os.path.join(work, "web.yml")])):
            for attempt in range(20):
                port = 20000 + (os.getpid() * 7 + attempt * 131 + len(name)) % 10000
                out = os.path.join(work, f"{name}.out")
                process = subprocess.Popen([EXPORTER, "--listen", f"127.0.0.1:{port}"] + extra,
                                           stdout=open(out, "w"), stderr=subprocess.STDOUT,
                                           env=env)
                for _ in range(100):
                    if "serving" in open(out).read() or process.poll() is not None:
                        break
                    time.sleep(0.1)
                if process.poll() is None:
                    processes.append(process)
                    exporters[name] = (process, port)
                    break
            else:
                sys.exit(f"the {name} exporter did not start: {open(out).read()}")

        context = ssl.create_default_context(cafile=cert)
        plain = http.client.HTTPConnection("127.0.0.1", exporters["plain"][1], timeout=60)
        https = http.client.HTTPSConnection("127.0.0.1", exporters["https"][1], timeout=60,
                                            context=context)
        # The first scrape of each reads the topology, identifies every device
        # and reads its SMART; the steady ones after it do not.
        scrape(plain)
        scrape(https)

        text = scrape(plain)
        packed = scrape(plain, gzip=True)
        print(f"exporter_steady_scrape_bytes {len(text)}")
        print(f"exporter_steady_scrape_gzip_bytes {len(packed)}")
        ratio = len(packed) / len(text)
        print(f"exporter_gzip_over_plain {ratio:.4f} (at most 1/8 = 0.125: "
              f"{'yes' if ratio <= 0.125 else 'NO'})")

        # Without gzip TLS weighs most: it encrypts the whole text. With
        # gzip, as Prometheus asks, both pay for the compression.
        count = ROUNDS * SCRAPES
        for gzip in (False, True):
            cpu = {"plain": 0.0, "https": 0.0}
            wall = {"plain": 0.0, "https": 0.0}
            for _ in range(ROUNDS):
                for name, connection in (("plain", plain), ("https", https)):
                    pid = exporters[name][0].pid
                    before, started = cpu_seconds(pid), time.monotonic()
                    for _ in range(SCRAPES):
                        scrape(connection, gzip=gzip)
                    wall[name] += time.monotonic() - started
                    cpu[name] += cpu_seconds(pid) - before
            mode = "gzip" if gzip else "identity"
            for name in ("plain", "https"):
                print(f"exporter_steady_{name}_{mode}_scrape_cpu_ms "
                      f"{1000 * cpu[name] / count:.2f} (wall {1000 * wall[name] / count:.2f} ms, "
                      f"kept connection, {count} scrapes)")
            ratio = cpu["https"] / cpu["plain"] if cpu["plain"] > 0 else float("inf")
            print(f"exporter_https_over_plain_{mode}_cpu {ratio:.3f} (at most 1.3: "
                  f"{'yes' if ratio <= 1.3 else 'NO'})")
            if not gzip:
                steady_https_ms = 1000 * wall["https"] / count

        # The first scrape on a new HTTPS connection: handshake and scrape.
        firsts = []
        for _ in range(5):
            connection = http.client.HTTPSConnection("127.0.0.1", exporters["https"][1],
                                                     timeout=60, context=context)
            started = time.monotonic()
            scrape(connection)
            firsts.append(time.monotonic() - started)
            connection.close()
        firsts.sort()
        print(f"exporter_first_https_scrape_ms {1000 * firsts[2]:.2f} (median of 5 new "
              f"connections, handshake included; steady: {steady_https_ms:.2f} ms)")
        plain.close()
        https.close()
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        subprocess.run(["rm", "-rf", work], check=False)


main()
