#!/usr/bin/python3
"""Scores stormlark-approach's warnings of storm cells coming towards a point
against synthetic storms whose truth is known, beside a plain tracker
written here in Python.

For each speed group (15-30, 30-50, 50-80 km/h and a slow group under
15 km/h) bench/approach_storms.py makes one long timeline: hundreds of
scenarios, each in its own three-hour slot around 56.95, 24.1 (a cell that
comes in, one that passes at 1.5 to 3 times the radius, now and then one
born on top of the point; splits and merges on the way; a background storm
hundreds of km away in every slot). The records go to the tool's standard
input in arrival order, one run per group, and to the plain tracker.

Each warning is matched to the true cell of its slot whose true centre at
the warning's `time` is nearest to its `cell_lat`/`cell_lon`, within
--match-km (a cell that merges into another counts for that one). Per
approaching cell the first warning decides: warned before the true centre
entered the radius; lead before the cell's first strike within the radius;
the predicted entry (`time` + `eta_s`) against the true one. A passing cell
with any warning counts as warned. Cells born on top of the point, the side
branches of splits and the background are not scored; warnings matched to
them are counted apart, and warnings matched to no cell are named stray.

    bench/approach.py [--build build] [--seed 1] [--cells-per-band 200] [--quick]
                      [--radius-km 20] [--horizon 30] [--range 150] [--json FILE]
                      [--save DIR] [--no-tool]

--save DIR keeps each group's records (DIR/approach-GROUP.jsonl), the truth
(DIR/approach-GROUP-truth.json) and both trackers' warnings. The binary is
copied to a temporary directory first, so a rebuild during the run does not
touch the program under measurement.
"""

import argparse
import collections
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import approach_storms as storms  # noqa: E402

GOALS = {
    "warned": (">=", 0.95),
    "lead_median_min": (">=", 20.0),
    "arrival_error_median_min": ("<=", 3.0),
    "passing_warned": ("<=", 0.05),
    "seconds_per_10k": ("<=", 0.05),
}


# ---------------------------------------------------------------- the plain tracker

class PlainTracker:
    """Every minute of strike time: the strikes of the last 10 minutes within
    the range, on a 10 km grid, clustered by connected occupied squares
    (eight neighbours); a cluster's centre is its mean position at its mean
    strike time. Clusters continue the track whose predicted position is
    nearest (greedy, within a gate); each track's centres of the last 30
    minutes get a least-squares straight line, and a warning goes out when
    that line brings the centre within the radius within the horizon. A
    track warns again when its predicted entry moves by more than 5 minutes."""

    WINDOW = 600.0
    STEP = 60.0
    GRID_KM = 10.0
    MIN_STRIKES = 6
    FIT_SECONDS = 1800.0
    MIN_SAMPLES = 4
    MIN_SPAN = 300.0
    GATE_KM = 12.0
    DROP_AFTER = 600.0
    REWARN_S = 300.0

    def __init__(self, lat, lon, radius_km, horizon_min, range_km):
        self.plane = storms.Plane(lat, lon)
        self.radius = radius_km
        self.horizon = horizon_min * 60.0
        self.range2 = range_km * range_km
        self.window = collections.deque()
        self.clock = None
        self.next_step = None
        self.tracks = []
        self.next_id = 1
        self.warnings = []

    def feed(self, record):
        t = record["time"] * 1e-9
        x, y = self.plane.to_xy(record["lat"], record["lon"])
        if self.clock is None or t > self.clock:
            self.clock = t
            if self.next_step is None or t >= self.next_step:
                if self.next_step is not None:
                    self._step(t, record["time"])
                self.next_step = (t // self.STEP + 1) * self.STEP
        if x * x + y * y <= self.range2:
            self.window.append((t, x, y))

    def _clusters(self, now):
        window = self.window
        while window and window[0][0] < now - self.WINDOW:
            window.popleft()
        grid = {}
        g = self.GRID_KM
        for t, x, y in window:
            if t >= now - self.WINDOW:
                grid.setdefault((int(x // g), int(y // g)), []).append((t, x, y))
        seen = set()
        clusters = []
        for key in grid:
            if key in seen:
                continue
            seen.add(key)
            stack, members = [key], []
            while stack:
                i, j = stack.pop()
                members.extend(grid[(i, j)])
                for di in (-1, 0, 1):
                    for dj in (-1, 0, 1):
                        k = (i + di, j + dj)
                        if k in grid and k not in seen:
                            seen.add(k)
                            stack.append(k)
            n = len(members)
            if n >= self.MIN_STRIKES:
                clusters.append((sum(m[0] for m in members) / n, sum(m[1] for m in members) / n,
                                 sum(m[2] for m in members) / n, n))
        return clusters

    @staticmethod
    def _fit(samples):
        """Least-squares line through (t, x, y): position at t_mean and velocity."""
        n = len(samples)
        tm = sum(s[0] for s in samples) / n
        xm = sum(s[1] for s in samples) / n
        ym = sum(s[2] for s in samples) / n
        stt = sum((s[0] - tm) ** 2 for s in samples)
        if stt <= 0:
            return tm, xm, ym, 0.0, 0.0
        vx = sum((s[0] - tm) * (s[1] - xm) for s in samples) / stt
        vy = sum((s[0] - tm) * (s[2] - ym) for s in samples) / stt
        return tm, xm, ym, vx, vy

    def _predict(self, track, t):
        tm, xm, ym, vx, vy = track["fit"]
        return xm + vx * (t - tm), ym + vy * (t - tm)

    def _step(self, now, now_ns):
        clusters = self._clusters(now)
        self.tracks = [tr for tr in self.tracks if now - tr["seen"] <= self.DROP_AFTER]
        pairs = []
        for ci, (tc, xc, yc, _n) in enumerate(clusters):
            for ti, tr in enumerate(self.tracks):
                px, py = self._predict(tr, tc)
                d = math.hypot(px - xc, py - yc)
                if d <= self.GATE_KM:
                    pairs.append((d, ci, ti))
        pairs.sort()
        used_c, used_t = set(), set()
        for _d, ci, ti in pairs:
            if ci in used_c or ti in used_t:
                continue
            used_c.add(ci)
            used_t.add(ti)
            self._extend(self.tracks[ti], clusters[ci], now)
        for ci, c in enumerate(clusters):
            if ci not in used_c:
                tr = {"id": self.next_id, "samples": collections.deque(), "seen": now, "fit": (c[0], c[1], c[2], 0.0, 0.0),
                      "warned_entry": None}
                self.next_id += 1
                self.tracks.append(tr)
                self._extend(tr, c, now)
        for tr in self.tracks:
            if tr["seen"] == now:
                self._judge(tr, now, now_ns)

    def _extend(self, tr, cluster, now):
        samples = tr["samples"]
        samples.append(cluster[:3])
        while samples and samples[0][0] < now - self.FIT_SECONDS:
            samples.popleft()
        tr["seen"] = now
        if len(samples) >= 2:
            tr["fit"] = self._fit(samples)
        else:
            tr["fit"] = (cluster[0], cluster[1], cluster[2], 0.0, 0.0)

    def _judge(self, tr, now, now_ns):
        samples = tr["samples"]
        if len(samples) < self.MIN_SAMPLES or samples[-1][0] - samples[0][0] < self.MIN_SPAN:
            return
        tm, xm, ym, vx, vy = tr["fit"]
        px, py = xm + vx * (now - tm), ym + vy * (now - tm)
        r2 = self.radius * self.radius
        pp = px * px + py * py
        vv = vx * vx + vy * vy
        pv = px * vx + py * vy
        if pp <= r2:
            eta = 0.0
        else:
            disc = pv * pv - vv * (pp - r2)
            if vv <= 0 or disc < 0:
                return
            eta = (-pv - math.sqrt(disc)) / vv
            if eta < 0:
                return
        if eta > self.horizon:
            return
        entry = now + eta
        if tr["warned_entry"] is not None and abs(entry - tr["warned_entry"]) <= self.REWARN_S:
            return
        tr["warned_entry"] = entry
        tc = max(0.0, -pv / vv) if vv > 0 else 0.0
        lat, lon = self.plane.to_latlon(px, py)
        self.warnings.append({
            "cell": tr["id"], "time": now_ns, "cell_lat": round(lat, 5), "cell_lon": round(lon, 5),
            "speed_kmh": round(math.sqrt(vv) * 3600.0, 2),
            "heading_deg": round(math.degrees(math.atan2(vx, vy)) % 360.0, 1),
            "eta_s": round(eta, 1), "closest_km": round(math.hypot(px + vx * tc, py + vy * tc), 3)})


def run_baseline(path, args):
    """The plain tracker over the records in path: warnings and wall time
    (reading and parsing included)."""
    started = time.perf_counter()
    tracker = PlainTracker(args.lat, args.lon, args.radius_km, args.horizon, args.range)
    loads = json.loads
    with open(path, encoding="utf-8") as f:
        for line in f:
            tracker.feed(loads(line))
    return tracker.warnings, time.perf_counter() - started


# ---------------------------------------------------------------- the tool

def run_tool(binary, path, args, out_path):
    """The tool over the records in path: warnings and wall time of the whole
    run, or None and what went wrong."""
    command = [binary, "-a", str(args.lat), "-o", str(args.lon), "--radius-km", str(args.radius_km),
               "--horizon", str(args.horizon), "--range", str(args.range)]
    with open(path, "rb") as stdin, open(out_path, "wb") as stdout:
        started = time.perf_counter()
        try:
            done = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, timeout=args.timeout)
        except subprocess.TimeoutExpired:
            return None, f"no exit within {args.timeout} s"
        seconds = time.perf_counter() - started
    if done.returncode != 0:
        tail = done.stderr.decode("utf-8", "replace").strip().splitlines()[-3:]
        return None, f"exit status {done.returncode}: {' / '.join(tail)}"
    warnings = []
    with open(out_path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            try:
                w = json.loads(line)
                for key in ("cell", "time", "cell_lat", "cell_lon", "eta_s"):
                    w[key]
            except (ValueError, KeyError, TypeError) as e:
                return None, f"output line {n} is not a warning ({e!r}): {line[:120]}"
            warnings.append(w)
    return (warnings, seconds), None


# ---------------------------------------------------------------- scoring

def match(band, warnings, match_km):
    """Per credited cell id, its warnings in time order; plus counts of
    warnings that fell to unscored cells and to none."""
    plane = band.plane
    per_cell = collections.defaultdict(list)
    unscored = stray = 0
    for w in warnings:
        t = int(w["time"]) * 1e-9
        x, y = plane.to_xy(float(w["cell_lat"]), float(w["cell_lon"]))
        best, best_d = None, match_km
        for cell in band.by_slot.get(band.slot_of(t), ()):
            if not cell.birth - 60 <= t <= cell.death + 300:
                continue
            cx, cy = cell.position(t)
            d = math.hypot(cx - x, cy - y)
            if d <= best_d:
                best, best_d = cell, d
        if best is None:
            stray += 1
            continue
        if best.successor is not None:
            best = band.cells[best.successor]
        if not best.scored:
            unscored += 1
            continue
        per_cell[best.id].append((t, w))
    for ws in per_cell.values():
        ws.sort(key=lambda item: item[0])
    return per_cell, unscored, stray


def score(cells, matched, strikes, seconds, horizon_s):
    """Figures over the given scored cells. A first warning whose eta_s is
    beyond the horizon (by more than a minute) still counts, but is counted
    apart too: it lengthens the lead by promising more than was asked."""
    approaching = [c for c in cells if c.kind == "approach"]
    passing = [c for c in cells if c.kind == "pass"]
    warned_before = beyond = 0
    leads, errors = [], []
    for c in approaching:
        ws = matched.get(c.id)
        if not ws:
            leads.append(-math.inf)
            continue
        t, w = ws[0]
        if float(w["eta_s"]) > horizon_s + 60.0:
            beyond += 1
        if t < c.enter:
            warned_before += 1
        # A cell whose strikes never fell inside (rare) has no lead to give.
        if c.first_inside is not None:
            leads.append((c.first_inside - t) / 60.0)
        errors.append(abs(t + float(w["eta_s"]) - c.enter) / 60.0)
    leads.sort()
    passing_warned = sum(1 for c in passing if matched.get(c.id))

    def pct(values, q):
        if not values:
            return None
        v = values[min(len(values) - 1, int(q * (len(values) - 1) + 0.5))]
        return None if v == -math.inf else round(v, 2)

    return {
        "approaching": len(approaching), "passing": len(passing), "strikes": strikes,
        "warned": round(warned_before / len(approaching), 4) if approaching else None,
        "lead_median_min": pct(leads, 0.5),
        "lead_p10_min": pct(leads, 0.1),
        "arrival_error_median_min": round(statistics.median(errors), 2) if errors else None,
        "passing_warned": round(passing_warned / len(passing), 4) if passing else None,
        "first_beyond_horizon": round(beyond / len(approaching), 4) if approaching else None,
        "seconds_per_10k": round(seconds / strikes * 1e4, 4) if strikes else None,
    }


# ---------------------------------------------------------------- output

ROWS = [
    ("warned before the centre enters", "warned", "pct"),
    ("lead before first strike inside, median (min)", "lead_median_min", "num"),
    ("lead, 10th percentile (min)", "lead_p10_min", "num"),
    ("predicted entry error, median |.| (min)", "arrival_error_median_min", "num"),
    ("passing cells warned", "passing_warned", "pct"),
    ("first warnings with eta beyond the horizon", "first_beyond_horizon", "pct"),
    ("wall time per 10,000 strikes (s)", "seconds_per_10k", "sec"),
    ("warnings of unscored cells", "unscored_warnings", "int"),
    ("warnings matched to no cell", "stray_warnings", "int"),
]


def show(value, form):
    if value is None:
        return "-"
    if form == "pct":
        return f"{value * 100:.1f}%"
    if form == "sec":
        return f"{value:.3f}"
    if form == "int":
        return str(value)
    return f"{value:.1f}"


def goal_text(key):
    if key not in GOALS:
        return ""
    op, v = GOALS[key]
    return f"{op} {v * 100:.0f}%" if key in ("warned", "passing_warned") else f"{op} {v:g}"


def meets(key, value):
    if key not in GOALS or value is None:
        return ""
    op, v = GOALS[key]
    return " ok" if (value >= v if op == ">=" else value <= v) else " MISSED"


def print_group(name, figures):
    base, tool = figures["baseline"], figures.get("tool")
    print(f"\n{name}: {base['approaching']} approaching cells, {base['passing']} passing, {base['strikes']:,} strikes")
    print(f"  {'':46} {'goal':>8} {'tool':>14} {'baseline':>10}")
    for label, key, form in ROWS:
        t = show(tool.get(key), form) + meets(key, tool.get(key)) if tool else "not run"
        print(f"  {label:46} {goal_text(key):>8} {t:>14} {show(base.get(key), form):>10}")


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory holding bin/stormlark-approach")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cells-per-band", type=int, default=200, help="approaching cells per speed band")
    parser.add_argument("--quick", action="store_true", help="20 approaching cells per band: a smoke check")
    parser.add_argument("--radius-km", type=float, default=20.0)
    parser.add_argument("--horizon", type=float, default=30.0, help="minutes")
    parser.add_argument("--range", type=float, default=150.0, help="km watched around the point")
    parser.add_argument("--match-km", type=float, default=15.0,
                        help="farthest a warning's cell position may be from the true centre it is matched to")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds allowed per tool run")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--save", help="keep the records, truth and warnings in this directory")
    parser.add_argument("--no-tool", action="store_true", help="run the plain tracker only")
    args = parser.parse_args()
    args.lat, args.lon = storms.CENTER
    per_band = 20 if args.quick else args.cells_per_band

    binary = os.path.join(args.build, "bin", "stormlark-approach")
    scratch = tempfile.mkdtemp(prefix="approach-bench-")
    tool_binary = None
    if args.no_tool:
        print("tool: not run (--no-tool)")
    elif not os.access(binary, os.X_OK):
        print(f"tool: {binary} not found; scoring the plain tracker only")
    else:
        tool_binary = os.path.join(scratch, "stormlark-approach")
        shutil.copy2(binary, tool_binary)
    if args.save:
        os.makedirs(args.save, exist_ok=True)

    print(f"radius {args.radius_km:g} km, horizon {args.horizon:g} min, range {args.range:g} km, "
          f"point {args.lat}, {args.lon}, seed {args.seed}, {per_band} approaching cells per band")
    results = {"config": {"seed": args.seed, "approaching_per_band": per_band, "radius_km": args.radius_km,
                          "horizon_min": args.horizon, "range_km": args.range, "match_km": args.match_km,
                          "point": [args.lat, args.lon], "tool": binary if tool_binary else None},
               "goals": {k: {"op": op, "value": v} for k, (op, v) in GOALS.items()}, "groups": {}}
    pooled = {"cells": [], "baseline": {}, "tool": {}, "strikes": 0, "baseline_s": 0.0, "tool_s": 0.0, "tool_ok": True}
    pooled_unscored = collections.Counter()
    try:
        for index, (name, _lo, _hi) in enumerate(storms.BANDS):
            slow = name == "slow"
            approaching = max(4, per_band // 4) if slow else per_band
            started = time.perf_counter()
            band = storms.Band(name, index, args.seed, approaching, max(2, approaching // 2),
                               args.radius_km, args.range).build()
            lines = band.strikes()
            path = os.path.join(args.save if args.save else scratch, f"approach-{name}.jsonl")
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(lines)
            strikes = len(lines)
            del lines
            made = time.perf_counter() - started
            if args.save:
                with open(os.path.join(args.save, f"approach-{name}-truth.json"), "w", encoding="utf-8") as f:
                    json.dump({"t0": band.t0, "slot_seconds": storms.SLOT_SECONDS,
                               "cells": [band.truth_record(c) for c in band.cells]}, f)

            base_warnings, base_s = run_baseline(path, args)
            base_matched, base_unscored, base_stray = match(band, base_warnings, args.match_km)
            scored = [c for c in band.cells if c.scored]
            group = {"baseline": score(scored, base_matched, strikes, base_s, args.horizon * 60)}
            group["baseline"].update(unscored_warnings=base_unscored, stray_warnings=base_stray)
            tool_note = ""
            if tool_binary:
                out_path = os.path.join(args.save if args.save else scratch, f"approach-{name}-tool.jsonl")
                ran, error = run_tool(tool_binary, path, args, out_path)
                if ran is None:
                    tool_note = f"tool failed: {error}"
                    pooled["tool_ok"] = False
                else:
                    tool_warnings, tool_s = ran
                    tool_matched, tool_unscored, tool_stray = match(band, tool_warnings, args.match_km)
                    group["tool"] = score(scored, tool_matched, strikes, tool_s, args.horizon * 60)
                    group["tool"].update(unscored_warnings=tool_unscored, stray_warnings=tool_stray)
                    if not slow:
                        pooled["tool"].update({(band.name, k): v for k, v in tool_matched.items()})
                        pooled["tool_s"] += tool_s
                        pooled_unscored.update(tool_unscored=tool_unscored, tool_stray=tool_stray)
            if args.save:
                with open(os.path.join(args.save, f"approach-{name}-baseline.jsonl"), "w", encoding="utf-8") as f:
                    f.writelines(json.dumps(w) + "\n" for w in base_warnings)
            if not args.save:
                os.unlink(path)
            if not slow:
                pooled["cells"].extend(scored)
                pooled["baseline"].update({(band.name, k): v for k, v in base_matched.items()})
                pooled["strikes"] += strikes
                pooled["baseline_s"] += base_s
                pooled_unscored.update(base_unscored=base_unscored, base_stray=base_stray)
            group["extras"] = {"slots": band.slots, "made_s": round(made, 1),
                               "splits": sum(1 for c in band.cells if c.kind == "split"),
                               "merges": sum(1 for c in band.cells if c.kind == "merge"),
                               "formed_on_point": sum(1 for c in band.cells if c.kind == "formed")}
            title = "speed under 15 km/h (not pooled)" if slow else f"speed {name} km/h"
            results["groups"][name] = group
            print_group(title, group)
            print(f"  ({band.slots} slots, {group['extras']['splits']} splits, {group['extras']['merges']} merges, "
                  f"{group['extras']['formed_on_point']} cells born on the point; made in {made:.1f} s)")
            if tool_note:
                print(f"  {tool_note}")

        # Pooled over the three bands from 15 km/h; cell ids are per band.
        def keyed(matched):
            return {(c.band, c.id): matched.get((c.band, c.id)) for c in pooled["cells"]}

        class Keyed:
            def __init__(self, c):
                self.id, self.kind, self.enter, self.first_inside = (c.band, c.id), c.kind, c.enter, c.first_inside

        cells = [Keyed(c) for c in pooled["cells"]]
        group = {"baseline": score(cells, keyed(pooled["baseline"]), pooled["strikes"], pooled["baseline_s"], args.horizon * 60)}
        group["baseline"].update(unscored_warnings=pooled_unscored["base_unscored"], stray_warnings=pooled_unscored["base_stray"])
        if tool_binary and pooled["tool_ok"]:
            group["tool"] = score(cells, keyed(pooled["tool"]), pooled["strikes"], pooled["tool_s"], args.horizon * 60)
            group["tool"].update(unscored_warnings=pooled_unscored["tool_unscored"], stray_warnings=pooled_unscored["tool_stray"])
        results["groups"]["pooled"] = group
        print_group("pooled, 15 km/h and faster", group)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=2)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
