"""Synthetic storm cells with known truth, for bench/approach.py.

Every scenario gets a time slot of its own (SLOT_SECONDS apart) around one
watched point, so that a single run of a tracker covers hundreds of them one
after the other. Positions are worked out on a local plane in km (x east,
y north) whose distances and bearings from the watched point are exact on the
sphere (azimuthal equidistant), so a cell's true distance from the point is
the same number a tracker gets from the haversine formula.

What a slot holds:
  approach   one cell whose true centre enters the radius, born 45 to 90
             minutes before that; in some slots it splits on the way (the
             side branch veers off) or another cell merges into it
  pass       one cell whose true centre passes at 1.5 to 3 times the radius
  formed     a cell born on top of the point (nothing can warn of it)
and in every slot a background storm hundreds of km away, outside the range.

A cell's strikes come from one to three cores (round or elongated, with
spreads of 2 to 8 km), at a rate that grows from a few a minute to a peak of
5 to 30, pulses, and decays. Each strike is placed with about 0.5 km of
noise, one in a hundred is misplaced by 20 to 80 km, and each arrives 1 to
10 s after its time: the records are written in arrival order, so strike
times run a few seconds out of order.
"""

import math
import random

CENTER = (56.95, 24.1)
EARTH_RADIUS_KM = 6371.0
SLOT_SECONDS = 3 * 3600
# A scenario's reference instant (an approaching cell's entry, a passing
# cell's closest approach) sits this far into its slot: the earliest birth is
# 90 minutes before it and the latest death 60 minutes after it, which leaves
# at least 20 quiet minutes before the next slot.
REF_OFFSET = 100 * 60
TRACK_STEP = 10.0  # seconds between samples of a true track
FIRST_SLOT_S = 1_700_000_000
BAND_SPACING_S = 40 * 86400  # each band's timeline starts on its own day

# Speed groups: name, speed range at the reference instant (km/h).
BANDS = [("15-30", 15.0, 30.0), ("30-50", 30.0, 50.0), ("50-80", 50.0, 80.0), ("slow", 3.0, 15.0)]
SCORED_FROM_KMH = 15.0


class Plane:
    """Local km <-> latitude/longitude around one point, exact in distance
    and bearing from that point."""

    def __init__(self, lat, lon):
        self.lat, self.lon = lat, lon
        self.phi = math.radians(lat)
        self.lam = math.radians(lon)
        self.sin_phi = math.sin(self.phi)
        self.cos_phi = math.cos(self.phi)

    def to_latlon(self, x, y):
        d = math.hypot(x, y) / EARTH_RADIUS_KM
        if d == 0.0:
            return self.lat, self.lon
        bearing = math.atan2(x, y)
        sin_d, cos_d = math.sin(d), math.cos(d)
        sin_phi2 = self.sin_phi * cos_d + self.cos_phi * sin_d * math.cos(bearing)
        phi2 = math.asin(max(-1.0, min(1.0, sin_phi2)))
        lam2 = self.lam + math.atan2(math.sin(bearing) * sin_d * self.cos_phi, cos_d - self.sin_phi * sin_phi2)
        return math.degrees(phi2), math.degrees(lam2)

    def to_xy(self, lat, lon):
        phi2 = math.radians(lat)
        d_lam = math.radians(lon) - self.lam
        cos_phi2 = math.cos(phi2)
        sin_phi2 = math.sin(phi2)
        a = math.sin((phi2 - self.phi) / 2) ** 2 + self.cos_phi * cos_phi2 * math.sin(d_lam / 2) ** 2
        d = 2 * EARTH_RADIUS_KM * math.asin(min(1.0, math.sqrt(a)))
        bearing = math.atan2(math.sin(d_lam) * cos_phi2, self.cos_phi * sin_phi2 - self.sin_phi * cos_phi2 * math.cos(d_lam))
        return d * math.sin(bearing), d * math.cos(bearing)


class Cell:
    """One true cell: its track (sampled every TRACK_STEP s from birth), its
    strike rate over time, its shape, and what the score needs to know."""

    def __init__(self, ident, slot, kind, band):
        self.id = ident
        self.slot = slot
        self.kind = kind  # approach, pass, formed, split, merge, background
        self.band = band
        self.scored = kind in ("approach", "pass")
        self.successor = None  # a merging cell's strikes go on in this one
        self.birth = self.death = self.t_ref = 0.0
        self.speed_ref = 0.0
        self.xs, self.ys = [], []
        self.enter = None  # first time the true centre is within the radius
        self.first_inside = None  # first (correctly placed) strike within the radius
        self.closest_km = None
        self.strikes = 0
        self.notes = []

    def position(self, t):
        """True centre at t (held at the ends outside the cell's life)."""
        f = (t - self.birth) / TRACK_STEP
        if f <= 0:
            return self.xs[0], self.ys[0]
        i = int(f)
        if i >= len(self.xs) - 1:
            return self.xs[-1], self.ys[-1]
        w = f - i
        return (self.xs[i] + (self.xs[i + 1] - self.xs[i]) * w, self.ys[i] + (self.ys[i + 1] - self.ys[i]) * w)

    def heading_at(self, t):
        x0, y0 = self.position(t - TRACK_STEP)
        x1, y1 = self.position(t + TRACK_STEP)
        return math.atan2(x1 - x0, y1 - y0)

    def speed_at(self, t):
        x0, y0 = self.position(t - 60)
        x1, y1 = self.position(t + 60)
        return math.hypot(x1 - x0, y1 - y0) * 30.0  # km per 2 min -> km/h


def integrate_track(cell, x_ref, y_ref, heading_ref, speed_ref, turn_deg_h=0.0, accel_per_h=0.0):
    """Fills cell.xs/ys from birth to death for a track through (x_ref, y_ref)
    at t_ref with the given heading and speed there, turning at turn_deg_h
    and changing speed by accel_per_h (a fraction of speed_ref per hour)."""
    def heading(t):
        return math.radians(heading_ref) + math.radians(turn_deg_h) * (t - cell.t_ref) / 3600.0

    def speed_kms(t):
        return max(0.0, speed_ref * (1.0 + accel_per_h * (t - cell.t_ref) / 3600.0)) / 3600.0

    n_back = int(math.ceil((cell.t_ref - cell.birth) / TRACK_STEP))
    cell.birth = cell.t_ref - n_back * TRACK_STEP
    n_fwd = int(math.ceil((cell.death - cell.t_ref) / TRACK_STEP))
    cell.death = cell.t_ref + n_fwd * TRACK_STEP
    back = [(x_ref, y_ref)]
    x, y = x_ref, y_ref
    for k in range(n_back):
        t_mid = cell.t_ref - (k + 0.5) * TRACK_STEP
        h, v = heading(t_mid), speed_kms(t_mid)
        x -= math.sin(h) * v * TRACK_STEP
        y -= math.cos(h) * v * TRACK_STEP
        back.append((x, y))
    back.reverse()
    fwd = []
    x, y = x_ref, y_ref
    for k in range(n_fwd):
        t_mid = cell.t_ref + (k + 0.5) * TRACK_STEP
        h, v = heading(t_mid), speed_kms(t_mid)
        x += math.sin(h) * v * TRACK_STEP
        y += math.cos(h) * v * TRACK_STEP
        fwd.append((x, y))
    points = back + fwd
    cell.xs = [p[0] for p in points]
    cell.ys = [p[1] for p in points]
    cell.speed_ref = speed_ref


def track_truth(cell, radius_km):
    """Closest approach and the time the centre first comes within radius."""
    dists = [math.hypot(x, y) for x, y in zip(cell.xs, cell.ys)]
    cell.closest_km = min(dists)
    cell.enter = None
    for i, d in enumerate(dists):
        if d <= radius_km:
            if i == 0:
                cell.enter = cell.birth
            else:
                d0 = dists[i - 1]
                cell.enter = cell.birth + (i - 1 + (d0 - radius_km) / (d0 - d)) * TRACK_STEP
            break
    return dists


class Shape:
    """Where a cell's strikes fall around its centre: cores with weights,
    offsets whose mean (by the weights' average) is the centre, and
    elliptical spreads. Each core's share swells and fades over 20 to 40
    minutes, so the strikes' centroid wanders a few km about the true centre
    as cores take turns, as it does in a real multicell storm."""

    def __init__(self, rng, single_only=False):
        k = 1 if single_only else rng.choices([1, 2, 3], weights=[60, 25, 15])[0]
        weights = [rng.uniform(0.5, 1.5) for _ in range(k)]
        total = sum(weights)
        offsets = []
        for _ in range(k):
            if k == 1:
                offsets.append((0.0, 0.0))
            else:
                r, a = rng.uniform(2.0, 6.0), rng.uniform(0, 2 * math.pi)
                offsets.append((r * math.sin(a), r * math.cos(a)))
        mx = sum(w * o[0] for w, o in zip(weights, offsets)) / total
        my = sum(w * o[1] for w, o in zip(weights, offsets)) / total
        self.cores = []
        for w, (ox, oy) in zip(weights, offsets):
            # Spread (about two standard deviations) of 2 to 8 km for a single
            # core; smaller cores when there are several.
            major = rng.uniform(1.0, 4.0) if k == 1 else rng.uniform(1.0, 2.5)
            ratio = rng.uniform(1.8, 3.0) if rng.random() < 0.4 else rng.uniform(1.0, 1.3)
            angle = rng.uniform(0, math.pi)
            swing = (rng.uniform(0.0, 0.7), 2 * math.pi / (rng.uniform(20.0, 40.0) * 60.0), rng.uniform(0, 2 * math.pi))
            self.cores.append((w, swing, ox - mx, oy - my, major, major / ratio, math.cos(angle), math.sin(angle)))
        self.kind = f"{k} core{'s' if k > 1 else ''}"

    def offset(self, rng, t):
        cores = self.cores
        core = cores[0]
        if len(cores) > 1:
            shares = [w * (1.0 + amp * math.sin(omega * t + phase)) for w, (amp, omega, phase), *_ in cores]
            pick = rng.random() * sum(shares)
            for core, share in zip(cores, shares):
                pick -= share
                if pick <= 0:
                    break
        _w, _swing, ox, oy, a, b, c, s = core
        u, v = rng.gauss(0, a), rng.gauss(0, b)
        return ox + u * c - v * s, oy + u * s + v * c


class Rate:
    """Strikes a minute over a cell's life: growth from a few to the peak,
    a slow pulse, decay at the end, and steps (a split takes a share away, a
    merge adds one)."""

    def __init__(self, rng, birth, death, peak=None, start=None, grow_min=None):
        self.birth, self.death = birth, death
        self.peak = peak if peak is not None else rng.uniform(5.0, 30.0)
        self.start = start if start is not None else rng.uniform(1.0, 4.0)
        self.grow = (grow_min if grow_min is not None else rng.uniform(10.0, 30.0)) * 60.0
        self.decay = rng.uniform(15.0, 35.0) * 60.0
        self.pulse_amp = rng.uniform(0.0, 0.35)
        self.pulse_period = rng.uniform(12.0, 30.0) * 60.0
        self.pulse_phase = rng.uniform(0, 2 * math.pi)
        self.steps = []  # (time, factor) applied from time on, ramped over 3 min

    def per_minute(self, t):
        a, b = t - self.birth, self.death - t
        s = min(1.0, self.start / self.peak)
        grow = min(1.0, s + (1.0 - s) * a / self.grow) if self.grow > 0 else 1.0
        decay = min(1.0, 0.05 + 0.95 * b / self.decay)
        r = self.peak * min(grow, decay) * (1.0 + self.pulse_amp * math.sin(2 * math.pi * a / self.pulse_period + self.pulse_phase))
        for at, factor in self.steps:
            if t > at:
                r *= 1.0 + (factor - 1.0) * min(1.0, (t - at) / 180.0)
        return max(0.0, r)


def poisson(rng, lam):
    if lam <= 0:
        return 0
    limit, k, p = math.exp(-lam), 0, rng.random()
    while p > limit:
        k += 1
        p *= rng.random()
    return k


class Band:
    """The slots, cells and strike records of one speed group."""

    def __init__(self, name, index, seed, approaching, passing, radius_km, range_km, center=CENTER):
        self.name = name
        self.lo, self.hi = next((lo, hi) for n, lo, hi in BANDS if n == name)
        self.t0 = FIRST_SLOT_S + index * BAND_SPACING_S
        self.radius = radius_km
        self.range = range_km
        self.center = center
        self.plane = Plane(*center)
        self.rng = random.Random(f"approach-{seed}-{name}")
        self.cells = []
        self.by_slot = {}
        self.slots = 0
        kinds = ["approach"] * approaching + ["pass"] * passing + ["formed"] * max(2, approaching // 20)
        self.rng.shuffle(kinds)
        self.kinds = kinds

    # -------------------------------------------------------------- tracks

    def _new_cell(self, slot, kind):
        cell = Cell(len(self.cells), slot, kind, self.name)
        self.cells.append(cell)
        self.by_slot.setdefault(slot, []).append(cell)
        return cell

    def _motion(self):
        rng = self.rng
        turn = rng.choice([-1, 1]) * rng.uniform(5.0, 20.0) if rng.random() < 0.5 else 0.0
        accel = rng.choice([-1, 1]) * rng.uniform(0.1, 0.3) if rng.random() < 0.5 else 0.0
        return turn, accel

    def _target(self, slot, kind):
        """An approaching or passing cell; redrawn until its true track does
        what its kind says and stays within the range."""
        rng, R = self.rng, self.radius
        slot_start = self.t0 + slot * SLOT_SECONDS
        for _ in range(200):
            speed = rng.uniform(self.lo, self.hi)
            if self.name == "slow" and kind == "pass" and rng.random() < 0.5:
                speed = rng.uniform(0.0, 3.0)  # nearly still
            heading = rng.uniform(0, 360)
            h = math.radians(heading)
            ux, uy = math.sin(h), math.cos(h)
            nx, ny = uy, -ux
            if kind == "approach":
                b = rng.uniform(-0.7, 0.7) * R
                back = math.sqrt(R * R - b * b)
                x_ref, y_ref = b * nx - back * ux, b * ny - back * uy
            else:
                b = rng.choice([-1, 1]) * rng.uniform(1.55, 3.0) * R
                x_ref, y_ref = b * nx, b * ny
            turn, accel = self._motion()
            cell = Cell(-1, slot, kind, self.name)
            cell.t_ref = slot_start + REF_OFFSET
            cell.birth = cell.t_ref - rng.uniform(45.0, 90.0) * 60.0
            cell.death = cell.t_ref + rng.uniform(20.0, 60.0) * 60.0
            integrate_track(cell, x_ref, y_ref, heading, speed, turn, accel)
            dists = track_truth(cell, R)
            if max(dists) > self.range - 5.0:
                continue
            if kind == "approach":
                if cell.enter is None or cell.enter - cell.birth < 40 * 60:
                    continue
            elif cell.closest_km < 1.5 * R or cell.closest_km > 3.2 * R:
                continue
            cell.notes = [f"turn {turn:+.0f} deg/h" if turn else "straight",
                          f"speed {accel:+.0%}/h" if accel else "steady"]
            cell.id = len(self.cells)
            self.cells.append(cell)
            self.by_slot.setdefault(slot, []).append(cell)
            return cell
        raise RuntimeError(f"cannot place a {kind} cell in band {self.name}")

    def _formed(self, slot):
        rng, R = self.rng, self.radius
        cell = self._new_cell(slot, "formed")
        cell.t_ref = self.t0 + slot * SLOT_SECONDS + REF_OFFSET
        cell.birth = cell.t_ref - rng.uniform(0, 20) * 60
        cell.death = cell.birth + rng.uniform(30, 70) * 60
        r, a = rng.uniform(0, 0.6) * R, rng.uniform(0, 2 * math.pi)
        integrate_track(cell, r * math.sin(a), r * math.cos(a), rng.uniform(0, 360), rng.uniform(max(self.lo, 5.0), self.hi))
        cell.t_ref = cell.birth
        track_truth(cell, R)
        return cell

    def _split(self, main):
        """A side branch leaves main 15 to 40 minutes before it enters and
        veers away from the point; main keeps the rest of the strikes."""
        rng = self.rng
        t_split = main.enter - rng.uniform(15, 40) * 60
        if t_split < main.birth + 15 * 60:
            return None
        x0, y0 = main.position(t_split)
        h_main = math.degrees(main.heading_at(t_split))
        share = rng.uniform(0.3, 0.5)
        best = None
        for sign in (-1, 1):
            cell = Cell(-1, main.slot, "split", self.name)
            cell.t_ref = cell.birth = t_split
            cell.death = t_split + rng.uniform(20, 50) * 60
            integrate_track(cell, x0, y0, h_main + sign * rng.uniform(25, 45), main.speed_at(t_split) * rng.uniform(0.8, 1.1))
            track_truth(cell, self.radius)
            if best is None or cell.closest_km > best.closest_km:
                best = cell
        best.id = len(self.cells)
        self.cells.append(best)
        self.by_slot[main.slot].append(best)
        main.rate.steps.append((t_split, 1.0 - share))
        # The step applies after t_split, so this is main's rate before it.
        best.rate = Rate(rng, best.birth, best.death, peak=max(1.0, main.rate.per_minute(t_split) * share), grow_min=0.0)
        best.shape = Shape(rng, single_only=True)
        main.notes.append(f"splits {(main.enter - t_split) / 60:.0f} min before entry")
        return best

    def _merge(self, main):
        """Another cell joins main 15 to 35 minutes before it enters."""
        rng = self.rng
        t_merge = main.enter - rng.uniform(15, 35) * 60
        if t_merge < main.birth + 10 * 60:
            return None
        x1, y1 = main.position(t_merge)
        h = math.degrees(main.heading_at(t_merge)) + rng.choice([-1, 1]) * rng.uniform(20, 40)
        cell = Cell(-1, main.slot, "merge", self.name)
        cell.t_ref = cell.death = t_merge
        cell.birth = max(t_merge - rng.uniform(30, 50) * 60, self.t0 + main.slot * SLOT_SECONDS + 5 * 60)
        integrate_track(cell, x1, y1, h, main.speed_at(t_merge) * rng.uniform(0.9, 1.2))
        track_truth(cell, self.radius)
        if max(math.hypot(x, y) for x, y in zip(cell.xs, cell.ys)) > self.range - 5.0:
            return None
        cell.id = len(self.cells)
        self.cells.append(cell)
        self.by_slot[main.slot].append(cell)
        cell.successor = main.id
        cell.rate = Rate(rng, cell.birth, cell.death + 40 * 60)  # no decay before it joins
        cell.shape = Shape(rng, single_only=True)
        main.rate.steps.append((t_merge, 1.0 + rng.uniform(0.3, 0.7)))
        main.notes.append(f"merged with {(main.enter - t_merge) / 60:.0f} min before entry")
        return cell

    def _background(self, slot):
        rng = self.rng
        cell = self._new_cell(slot, "background")
        slot_start = self.t0 + slot * SLOT_SECONDS
        cell.birth = slot_start + rng.uniform(5, 60) * 60
        cell.death = min(cell.birth + rng.uniform(60, 150) * 60, slot_start + 160 * 60)
        cell.t_ref = cell.birth
        r, a = rng.uniform(220, 500), rng.uniform(0, 2 * math.pi)
        integrate_track(cell, r * math.sin(a), r * math.cos(a), rng.uniform(0, 360), rng.uniform(20, 60))
        track_truth(cell, self.radius)
        cell.rate = Rate(rng, cell.birth, cell.death)
        cell.shape = Shape(rng)
        return cell

    def build(self):
        rng = self.rng
        for slot, kind in enumerate(self.kinds):
            if kind == "formed":
                cell = self._formed(slot)
            else:
                cell = self._target(slot, kind)
            cell.rate = Rate(rng, cell.birth, cell.death)
            cell.shape = Shape(rng)
            if kind == "approach":
                roll = rng.random()
                if roll < 0.15:
                    self._split(cell)
                elif roll < 0.25:
                    self._merge(cell)
            self._background(slot)
        self.slots = len(self.kinds)
        return self

    # -------------------------------------------------------------- strikes

    def strikes(self):
        """The feed's records in arrival order, as text lines; fills each
        cell's strike count and its first correctly placed strike within
        the radius."""
        rng, R2 = self.rng, self.radius * self.radius
        events = []
        for cell in self.cells:
            t = cell.birth
            first_inside = None
            count = 0
            while t < cell.death:
                n = poisson(rng, cell.rate.per_minute(t + TRACK_STEP / 2) * TRACK_STEP / 60.0)
                for _ in range(n):
                    ts = t + rng.random() * TRACK_STEP
                    cx, cy = cell.position(ts)
                    ox, oy = cell.shape.offset(rng, ts)
                    x = cx + ox + rng.gauss(0, 0.5)
                    y = cy + oy + rng.gauss(0, 0.5)
                    if rng.random() < 0.01:
                        d, a = rng.uniform(20, 80), rng.uniform(0, 2 * math.pi)
                        x += d * math.sin(a)
                        y += d * math.cos(a)
                    elif x * x + y * y <= R2 and (first_inside is None or ts < first_inside):
                        first_inside = ts
                    delay = rng.uniform(1.0, 10.0)
                    events.append((ts + delay, ts, x, y, delay))
                    count += 1
                t += TRACK_STEP
            cell.first_inside = first_inside
            cell.strikes = count
        events.sort()
        to_latlon = self.plane.to_latlon
        lines = []
        for _arrival, ts, x, y, delay in events:
            lat, lon = to_latlon(x, y)
            lines.append(f'{{"time": {int(round(ts * 1e9))}, "lat": {lat:.5f}, "lon": {lon:.5f}, "alt": 0, "pol": 0, '
                         f'"mds": 0, "mcg": 0, "status": 0, "region": 1, "sig": [], "delay": {delay:.2f}, '
                         f'"lonc": 0, "latc": 0}}\n')
        return lines

    def slot_of(self, t):
        return int((t - self.t0) // SLOT_SECONDS)

    def truth_record(self, cell):
        """What --save writes per cell: the truth and the track each minute."""
        track = []
        t = cell.birth
        while t <= cell.death:
            lat, lon = self.plane.to_latlon(*cell.position(t))
            track.append([round(t, 1), round(lat, 5), round(lon, 5)])
            t += 60.0
        return {"id": cell.id, "slot": cell.slot, "kind": cell.kind, "scored": cell.scored,
                "successor": cell.successor, "birth": cell.birth, "death": cell.death,
                "speed_kmh": round(cell.speed_ref, 2), "closest_km": round(cell.closest_km, 3),
                "enter": cell.enter, "first_inside": cell.first_inside, "strikes": cell.strikes,
                "notes": cell.notes + [cell.shape.kind], "track": track}
