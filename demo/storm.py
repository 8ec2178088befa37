"""A made-up thunderstorm as the live feed would send it: LZW-compressed
JSON strike records, a cell drifting across the watched area plus strikes
far away that only move the status line."""

import json
import math
import random
import time

# Stations the demo catalogue (detectors.json) knows, plus a few it doesn't.
NEAR_STATIONS = [1043, 1502, 1771, 2210, 2298, 3056]
FAR_STATIONS = [88, 412, 905, 1310, 2777, 3999]


def lzw_encode(text: str) -> str:
    """Classic LZW over characters; each output code is written as the
    character with that code point, which is how the feed carries it."""
    dictionary = {chr(i): i for i in range(256)}
    next_code = 256
    phrase = ""
    out = []
    for ch in text:
        candidate = phrase + ch
        if candidate in dictionary:
            phrase = candidate
            continue
        out.append(chr(dictionary[phrase]))
        dictionary[candidate] = next_code
        next_code += 1
        phrase = ch
    if phrase:
        out.append(chr(dictionary[phrase]))
    return "".join(out)


def strike_record(lat, lon, stations, rng, now_ns=None):
    now_ns = time.time_ns() if now_ns is None else now_ns
    strike_ns = now_ns - rng.randint(1_500, 4_500) * 1_000_000
    # The feed splits positions into a fraction and a whole-degree correction.
    latc, lonc = math.floor(lat), math.floor(lon)
    sig = [{
        "sta": sta,
        "time": rng.randint(100_000, 9_000_000),
        "lat": round(lat + rng.uniform(-3, 3), 6),
        "lon": round(lon + rng.uniform(-4, 4), 6),
        "alt": rng.randint(0, 400),
        "status": rng.choice([0, 4, 8]),
    } for sta in rng.sample(stations, rng.randint(1, min(5, len(stations))))]
    return {
        "time": strike_ns,
        "lat": round(lat - latc, 6),
        "lon": round(lon - lonc, 6),
        "alt": 0,
        "pol": rng.choice([-1, 0, 1]),
        "mds": rng.randint(5_000, 14_000),
        "mcg": rng.randint(100, 250),
        "status": rng.choice([0, 1, 2]),
        "region": rng.choice([1, 2]),
        "sig": sig,
        "delay": round(rng.uniform(1.5, 4.5), 1),
        "lonc": lonc,
        "latc": latc,
    }


def storm_frames(center_lat, center_lon, seed=7):
    """Endless (record, compressed frame) pairs: mostly distant strikes, and
    every few frames one from the cell crossing the area from west to east."""
    rng = random.Random(seed)
    step = 0
    while True:
        step += 1
        if step % 6 == 0:
            progress = (step // 6 % 12) / 11.0          # west edge to east edge
            lat = center_lat + rng.uniform(-0.25, 0.25)
            lon = center_lon - 0.45 + 0.9 * progress + rng.uniform(-0.05, 0.05)
            record = strike_record(lat, lon, NEAR_STATIONS, rng)
        else:
            lat = rng.uniform(-35, 60)
            lon = rng.uniform(-100, 140)
            if abs(lat - center_lat) < 3 and abs(lon - center_lon) < 3:
                lat -= 10
            record = strike_record(lat, lon, FAR_STATIONS, rng)
        text = json.dumps(record, separators=(",", ":"))
        yield record, lzw_encode(text)
