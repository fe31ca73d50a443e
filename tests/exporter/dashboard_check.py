#!/usr/bin/env python3
"""Checks the Grafana dashboard against a Prometheus server that has scraped
the exporter: its instance and adapter variables find values, and every
panel's every query, with the variables set to them, returns at least one
number. Prints each panel's figures. Usage: dashboard_check.py API DASHBOARD"""
import json
import math
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

RATE_INTERVAL = "5s"  # Five scrapes at the test's one a second.


def get(api, path, params):
    url = f"{api}/{path}?{urllib.parse.urlencode(params, doseq=True)}"
    try:
        with urllib.request.urlopen(url, timeout=15) as answer:
            body = json.load(answer)
    except urllib.error.HTTPError as error:
        raise RuntimeError(f"{path} {params}: {error}: {error.read().decode()}") from error
    if body.get("status") != "success":
        raise RuntimeError(f"{path} {params}: {body}")
    return body["data"]


def substitute(text, values):
    for name, value in values.items():
        text = text.replace(f"${name}", value).replace(f"${{{name}}}", value)
    return text


def label_values(api, definition, values):
    match = re.fullmatch(r"label_values\((.*),\s*(\w+)\)", definition)
    if not match:
        raise RuntimeError(f"not a label_values query: {definition}")
    series = get(api, "series", {"match[]": substitute(match.group(1), values)})
    return sorted({s[match.group(2)] for s in series if match.group(2) in s})


def main():
    api, path = sys.argv[1], sys.argv[2]
    dashboard = json.load(open(path, encoding="utf-8"))
    failures = []
    variables = {v["name"]: v for v in dashboard["templating"]["list"]}
    for name in ("datasource", "instance", "adapter"):
        if name not in variables:
            failures.append(f"no variable {name}")
    # The variables as a user's "All" would set them, each from the query
    # Grafana runs for it, in order (adapter's query uses $instance).
    values = {"__rate_interval": RATE_INTERVAL}
    for name in ("instance", "adapter"):
        found = label_values(api, variables[name]["definition"], values)
        print(f"variable {name}: {' '.join(found) or 'nothing'}")
        if not found:
            failures.append(f"variable {name} finds no values")
        # A regular expression inside a PromQL string: its backslashes doubled,
        # as Grafana writes a multi-value variable there.
        values[name] = "|".join(re.escape(v).replace("\\", "\\\\") for v in found) or "none"

    checked = 0
    for panel in dashboard["panels"]:
        if panel["type"] == "row":
            continue
        if panel.get("datasource", {}).get("uid") != "${datasource}":
            failures.append(f"{panel['title']}: not on the datasource variable")
        targets = panel.get("targets", [])
        if not targets:
            failures.append(f"{panel['title']}: no query")
        for target in targets:
            expr = substitute(target["expr"], values)
            try:
                result = get(api, "query", {"query": expr})["result"]
            except Exception as error:  # pylint: disable=broad-except
                failures.append(f"{panel['title']} {target['refId']}: {error}")
                continue
            numbers = [float(r["value"][1]) for r in result]
            finite = [n for n in numbers if math.isfinite(n)]
            checked += 1
            shown = ", ".join(f"{n:g}" for n in finite[:6]) + (" ..." if len(finite) > 6 else "")
            print(f"{panel['title']} [{target['refId']}]: {len(result)} series: {shown}")
            if not finite:
                failures.append(f"{panel['title']} {target['refId']}: no data from {expr}")
    for failure in failures:
        print(f"FAIL: {failure}")
    print(f"dashboard: {checked} queries checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
