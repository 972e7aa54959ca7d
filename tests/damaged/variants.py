#!/usr/bin/env python3
"""Damaged copies of the real test files, recovered as folder runs.

From every .pub file in the test data folder this writes fixed-seed damaged
variants (truncations, bit flips, zeroed, copied and inserted sectors, FAT and
directory entries pointing at each other, huge stream sizes, hostile numbers
inside the streams the reader decodes), a folder of them at a time, and runs

    korvane-gui --korvane-run --input FOLDER --report R --export-dir OUT --extract-text

on each folder. Python's json reads the report and hashlib is the independent
digest. For every folder run it checks:

  - the exit status is 0 when some variant was recovered and 3 otherwise, with
    nothing on standard output and, for 3, the one "nothing could be
    recovered" line on standard error (no variant fails while writing);
  - every variant has exactly one entry, in byte order of the names;
  - a variant that was not recovered has a plain reason (a non-empty text that
    is neither an input/output error nor the program's internals) and no
    export paths; every entry has notes and limitations, none of them empty;
  - a recovered variant's export paths exist inside the export folder, and no
    temporary ".partial-" file is left there;
  - both digests in the entry equal the SHA-256 of the variant taken here before
    the run, the file still has that digest afterwards, and source_modified is
    false; the real files in the data folder keep their digests too.

A folder run is one process, so it cannot say what each variant cost. With
--probe, every variant of a folder that passed is then recovered again on its
own by the probe program, which times each run of the engine and counts its
peak heap; this prints the slowest variants, the largest peaks, and every
variant over a second. Nothing about time is asserted.

Usage:
  variants.py --gui KORVANE_GUI --data DATA_DIR [--probe PROBE] [--jobs N] [--every K] [--seed S] [--work DIR]
  variants.py --data DATA_DIR --write DIR [--only NAME] [--every K] [--seed S]   (writes the variants only)

--every K keeps one variant in K; the variants kept are the same on every
run. --seed S draws other variants than the suite's fixed seed. --jobs
(default: KORVANE_TEST_JOBS, else one per core) is the number of folders run
at a time. Exits 1 with a list of the faults found (their folders are kept),
0 otherwise.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SEED = 0x6B6F7276616E6531
SIGNATURE = bytes.fromhex("D0CF11E0A1B11AE1")
END_MARKERS = 0xFFFFFFFA  # this and every larger sector identifier means "no sector"
DIR_ENTRY_LEN = 128
MINI_SECTOR_LEN = 64
# The streams the Publisher reader decodes, by their paths from the root.
READ_STREAMS = (("Contents",), ("Quill", "QuillSub", "CONTENTS"), ("Escher", "EscherStm"), ("Escher", "EscherDelayStm"))
# 32-bit values that make counts, sizes and offsets hostile.
HOSTILE_WORDS = (0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF)


class Rng:
    """splitmix64: the same numbers on every machine and every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n if n > 0 else 0

    def pick(self, items):
        return items[self.below(len(items))]


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


class Container:
    """Where the parts of an undamaged compound file lie, read from its header.

    Only the real files are read with this, so it trusts what they say; it
    serves to aim the damage, never to judge the engine.
    """

    def __init__(self, data):
        self.sector_size = 1 << u16(data, 30)
        self.sector_count = max(0, (len(data) - self.sector_size + self.sector_size - 1) // self.sector_size)
        self.fat_sectors = [s for s in (u32(data, 76 + 4 * i) for i in range(109)) if s < END_MARKERS]
        per_sector = self.sector_size // 4
        self.fat = []
        for s in self.fat_sectors:
            base = self.offset(s)
            self.fat += [u32(data, base + 4 * i) for i in range(per_sector) if base + 4 * i + 4 <= len(data)]
        self.dir_sectors = self.chain(u32(data, 48))
        self.minifat_sectors = self.chain(u32(data, 60))
        self.minifat = []
        for s in self.minifat_sectors:
            base = self.offset(s)
            self.minifat += [u32(data, base + 4 * i) for i in range(per_sector) if base + 4 * i + 4 <= len(data)]
        self.cutoff = u32(data, 56)
        self.entries = []
        for s in self.dir_sectors:
            for i in range(self.sector_size // DIR_ENTRY_LEN):
                offset = self.offset(s) + DIR_ENTRY_LEN * i
                if offset + DIR_ENTRY_LEN > len(data):
                    break
                name_len = min(u16(data, offset + 64), 64)
                name = data[offset:offset + max(0, name_len - 2)].decode("utf-16-le", "replace")
                self.entries.append({
                    "index": len(self.entries), "offset": offset, "name": name, "type": data[offset + 66],
                    "left": u32(data, offset + 68), "right": u32(data, offset + 72),
                    "child": u32(data, offset + 76), "start": u32(data, offset + 116),
                    "size": u32(data, offset + 120)})
        root = self.entries[0]
        self.mini_stream_sectors = self.chain(root["start"])

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        out, seen = [], set()
        sector = start
        while sector < END_MARKERS and sector not in seen and sector < len(table):
            seen.add(sector)
            out.append(sector)
            sector = table[sector]
        return out

    def children(self, entry):
        """The entries of a storage's sibling tree."""
        out, stack, seen = [], [entry["child"]], set()
        while stack:
            i = stack.pop()
            if i >= len(self.entries) or i in seen:
                continue
            seen.add(i)
            out.append(self.entries[i])
            stack += [self.entries[i]["left"], self.entries[i]["right"]]
        return out

    def find(self, path):
        """The entries along a path of names from the root, as far as it goes."""
        found, current = [], self.entries[0]
        for name in path:
            match = [e for e in self.children(current) if e["name"] == name]
            if not match:
                break
            current = match[0]
            found.append(current)
        return found

    def read_streams(self):
        """The streams the Publisher reader decodes, where the file has them."""
        out = []
        for path in READ_STREAMS:
            found = self.find(path)
            if len(found) == len(path):
                out.append(found[-1])
        return out

    def stream_ranges(self, entry):
        """The (file offset, length) pieces that hold a stream's bytes."""
        ranges, left = [], entry["size"]
        if entry["size"] >= self.cutoff:
            for s in self.chain(entry["start"]):
                n = min(self.sector_size, left)
                ranges.append((self.offset(s), n))
                left -= n
        else:
            for m in self.chain(entry["start"], self.minifat):
                n = min(MINI_SECTOR_LEN, left)
                at = m * MINI_SECTOR_LEN
                holder = at // self.sector_size
                if holder < len(self.mini_stream_sectors):
                    ranges.append((self.offset(self.mini_stream_sectors[holder]) + at % self.sector_size, n))
                left -= n
        return [r for r in ranges if r[1] > 0]


def put32(buf, offset, value):
    if 0 <= offset and offset + 4 <= len(buf):
        struct.pack_into("<I", buf, offset, value & 0xFFFFFFFF)


def flip_bits(data, rng, lo, hi, count):
    buf = bytearray(data)
    if hi <= lo:
        return bytes(buf)
    for _ in range(count):
        at = lo + rng.below(hi - lo)
        buf[at] ^= 1 << rng.below(8)
    return bytes(buf)


def variants_of(data, rng):
    """Every damaged variant of one file, as (label, bytes), in a fixed order."""
    n = len(data)

    # Truncations: at every 512-byte boundary of the first 16 KiB, at the
    # lengths where the signature and the header end, and at seeded lengths.
    lengths = {0, 1, 7, 8, 9, 76, 511, 513, n - 1}
    lengths.update(range(512, 16384 + 1, 512))
    lengths.update(1 + rng.below(n - 1) for _ in range(24))
    for length in sorted(x for x in lengths if 0 <= x < n):
        yield f"cut-{length:07d}", data[:length]

    # Bit flips anywhere, then bunched in the first 512 bytes (the header, or
    # the head of a file that is not a compound file).
    for i in range(48):
        yield f"flip-{i:02d}", flip_bits(data, rng, 0, n, 1 + rng.below(8))
    for i in range(12):
        yield f"headflip-{i:02d}", flip_bits(data, rng, 0, min(n, 512), 1 + rng.below(4))

    if n < 512 or data[:8] != SIGNATURE:
        return
    c = Container(data)
    ss = c.sector_size

    def in_sectors(targets, label, count):
        for i in range(count):
            s = rng.pick(targets)
            yield f"{label}-{i:02d}", flip_bits(data, rng, c.offset(s), min(n, c.offset(s) + ss), 1 + rng.below(4))

    yield from in_sectors(c.fat_sectors, "fatflip", 12)
    yield from in_sectors(c.dir_sectors, "dirflip", 12)
    if c.minifat_sectors:
        yield from in_sectors(c.minifat_sectors, "minifatflip", 6)

    # Damage inside the streams the reader decodes: bit flips, and hostile
    # 32-bit numbers where counts, lengths and offsets are kept (every other
    # one on a 4-byte boundary, where most of them sit).
    for entry in c.read_streams():
        pieces = c.stream_ranges(entry)
        if not pieces:
            continue
        label = f"{entry['name']}{entry['index']}"
        for i in range(32):
            buf = bytearray(data)
            for _ in range(1 + rng.below(4)):
                at, length = rng.pick(pieces)
                buf[at + rng.below(length)] ^= 1 << rng.below(8)
            yield f"{label}-flip-{i:02d}", bytes(buf)
        for i in range(64):
            buf = bytearray(data)
            at, length = rng.pick(pieces)
            offset = rng.below(max(1, length - 3))
            if i % 2 == 0:
                offset -= offset % 4
            put32(buf, at + offset, rng.pick(HOSTILE_WORDS))
            yield f"{label}-word-{i:02d}", bytes(buf)

    # Whole sectors zeroed: the header, the first 16 KiB, every FAT,
    # directory and miniFAT sector, the first of the mini stream, and seeded
    # others.
    yield "zero-header", bytes(512) + data[512:]
    zeroed = set(range(min(32, c.sector_count)))
    zeroed.update(c.fat_sectors + c.dir_sectors + c.minifat_sectors + c.mini_stream_sectors[:4])
    zeroed.update(rng.below(c.sector_count) for _ in range(12))
    for s in sorted(x for x in zeroed if x < c.sector_count):
        buf = bytearray(data)
        at = c.offset(s)
        buf[at:at + ss] = bytes(len(buf[at:at + ss]))
        yield f"zero-{s:04d}", bytes(buf)

    # Sectors duplicated: one copied over another (the FAT, directory and
    # miniFAT over each other, each of them over a seeded sector, and seeded
    # pairs), and one inserted again after itself, which moves every later
    # sector.
    tables = [c.fat_sectors[0], c.dir_sectors[0]] + c.minifat_sectors[:1]
    pairs = [(a, b) for a in tables for b in tables if a != b]
    pairs += [(a, rng.below(c.sector_count)) for a in tables for _ in range(3)]
    pairs += [(rng.below(c.sector_count), rng.below(c.sector_count)) for _ in range(12)]
    for a, b in pairs:
        if a == b or a >= c.sector_count or b >= c.sector_count:
            continue
        buf = bytearray(data)
        src = data[c.offset(a):c.offset(a) + ss]
        buf[c.offset(b):c.offset(b) + len(src)] = src[:len(buf) - c.offset(b)]
        yield f"dup-{a:04d}-over-{b:04d}", bytes(buf)
    for a in sorted(set(tables + [rng.below(c.sector_count) for _ in range(6)])):
        end = c.offset(a) + ss
        yield f"insert-{a:04d}", data[:end] + data[c.offset(a):end] + data[end:]

    # FAT entries pointing at each other and at the container's own tables.
    def fat_at(sector):
        index = sector // (ss // 4)
        if index >= len(c.fat_sectors):
            return None
        return c.offset(c.fat_sectors[index]) + 4 * (sector % (ss // 4))

    def fat_variant(label, changes):
        buf = bytearray(data)
        for sector, value in changes:
            at = fat_at(sector)
            if at is not None:
                put32(buf, at, value)
        return label, bytes(buf)

    chains = [("dir", c.dir_sectors), ("minifat", c.minifat_sectors), ("ministream", c.mini_stream_sectors)]
    chains += [(f"{e['name']}{e['index']}", c.chain(e["start"])) for e in c.read_streams() if e["size"] >= c.cutoff]
    for name, chain in chains:
        if not chain:
            continue
        first, last = chain[0], chain[-1]
        yield fat_variant(f"fat-{name}-self", [(first, first)])
        yield fat_variant(f"fat-{name}-loop", [(last, first)])
        yield fat_variant(f"fat-{name}-to-dir", [(last, c.dir_sectors[0])])
        yield fat_variant(f"fat-{name}-to-fat", [(first, c.fat_sectors[0])])
        yield fat_variant(f"fat-{name}-beyond", [(first, c.sector_count + 1000)])
        if len(chain) > 2:
            mid = chain[len(chain) // 2]
            yield fat_variant(f"fat-{name}-back", [(mid, chain[1])])
            yield fat_variant(f"fat-{name}-free", [(mid, 0xFFFFFFFF)])
    # Chains of different tables tied together: the directory ends in the
    # mini stream and the mini stream in the directory.
    if c.mini_stream_sectors:
        yield fat_variant("fat-dir-ministream-knot", [(c.dir_sectors[-1], c.mini_stream_sectors[0]),
                                                      (c.mini_stream_sectors[-1], c.dir_sectors[0])])
    for i in range(8):
        yield fat_variant(f"fat-random-{i:02d}",
                          [(rng.below(len(c.fat)), rng.below(c.sector_count)) for _ in range(1 + rng.below(8))])

    # The header's own pointers aimed at the wrong tables.
    def header_variant(label, changes):
        buf = bytearray(data)
        for offset, value in changes:
            put32(buf, offset, value)
        return label, bytes(buf)

    first_dir, first_fat = c.dir_sectors[0], c.fat_sectors[0]
    yield header_variant("header-dir-is-fat", [(48, first_fat)])
    yield header_variant("header-minifat-is-dir", [(60, first_dir)])
    yield header_variant("header-minifat-is-fat", [(60, first_fat)])
    yield header_variant("header-fat-is-dir", [(76, first_dir)])
    yield header_variant("header-fat-repeated", [(76 + 4 * i, first_fat) for i in range(109)])
    yield header_variant("header-difat-is-dir", [(68, first_dir)])
    yield header_variant("header-difat-is-fat", [(68, first_fat)])
    yield header_variant("header-difat-beyond", [(68, c.sector_count + 7)])
    yield header_variant("header-dir-beyond", [(48, c.sector_count + 7)])
    yield header_variant("header-cutoff-zero", [(56, 0)])
    yield header_variant("header-cutoff-huge", [(56, 0xFFFFFFFF)])
    # Byte order mark kept, sector shift 12: every offset moves.
    yield header_variant("header-4096-sectors", [(28, 0xFFFE | (12 << 16))])

    # Directory entries pointing at each other, at themselves and past the
    # end, with their sizes set huge or across the mini stream cutoff (which
    # moves a stream between the mini stream and the regular sectors): the
    # root, the storages and streams the reader opens, and two seeded others.
    LEFT, RIGHT, CHILD, START, SIZE = 68, 72, 76, 116, 120

    def dir_variant(label, changes):
        buf = bytearray(data)
        for entry, field, value in changes:
            put32(buf, entry["offset"] + field, value)
        return label, bytes(buf)

    live = [e for e in c.entries if e["type"] != 0]
    key = [c.entries[0]] + [e for path in READ_STREAMS for e in c.find(path)]
    key += [rng.pick(live) for _ in range(2)]
    for e in sorted({e["index"]: e for e in key}.values(), key=lambda e: e["index"]):
        i = e["index"]
        yield dir_variant(f"dir-{i:02d}-child-self", [(e, CHILD, i)])
        yield dir_variant(f"dir-{i:02d}-child-root", [(e, CHILD, 0)])
        yield dir_variant(f"dir-{i:02d}-left-self", [(e, LEFT, i)])
        yield dir_variant(f"dir-{i:02d}-right-root", [(e, RIGHT, 0)])
        yield dir_variant(f"dir-{i:02d}-right-beyond", [(e, RIGHT, len(c.entries) + 1000)])
        yield dir_variant(f"dir-{i:02d}-start-dir", [(e, START, first_dir)])
        yield dir_variant(f"dir-{i:02d}-start-fat", [(e, START, first_fat)])
        yield dir_variant(f"dir-{i:02d}-start-beyond", [(e, START, c.sector_count + 100)])
        for size in (0xFFFFFFFF, 0x80000000, 0x10000000, c.cutoff - 1, c.cutoff, 0):
            yield dir_variant(f"dir-{i:02d}-size-{size:08x}", [(e, SIZE, size)])
    # Siblings and children pointing at each other in pairs.
    for k in range(12):
        a, b = rng.pick(live), rng.pick(live)
        yield dir_variant(f"dir-knot-{k:02d}", [(a, LEFT, b["index"]), (b, RIGHT, a["index"]),
                                                (b, CHILD, a["index"])])


def source_names(data_dir):
    return sorted(name for name in os.listdir(data_dir)
                  if name.lower().endswith(".pub") and os.path.isfile(os.path.join(data_dir, name)))


def variants_of_source(data_dir, index, name, every=1, seed=SEED):
    """The variants of one source file as (file name, bytes), each body unlike
    the source's and every earlier one's; with `every` K, one in K of them."""
    data = open(os.path.join(data_dir, name), "rb").read()
    stem = name[:-4]
    seen, names = {sha256(data)}, set()
    kept = 0
    for label, body in variants_of(data, Rng(seed + index)):
        digest = sha256(body)
        if digest in seen:
            continue
        seen.add(digest)
        variant = f"{stem}.{label}.pub"
        assert variant not in names, f"two variants named {variant}"
        names.add(variant)
        kept += 1
        if (kept - 1) % every == 0:
            yield variant, body


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sha256_file(path):
    with open(path, "rb") as f:
        return sha256(f.read())


NOTHING_RECOVERED = "error: nothing could be recovered: "


def plain_reason(text):
    """Why a reason would not be plain, or None."""
    if not isinstance(text, str) or not text.strip():
        return "empty reason"
    if "(os error" in text:
        return "an input/output error for a damaged file"
    for word in ("std::", "bad_alloc", "exception", "what()"):
        if word in text:
            return f"program internals ({word}) in the reason"
    return None


def check_folder(gui, folder, digests, work):
    """Runs one folder of variants, given {file name: SHA-256} of its files,
    and returns (faults, {file name: status}, seconds)."""
    faults = []
    report = os.path.join(work, "report.json")
    out_dir = os.path.join(work, "out")
    status, stdout, stderr, seconds = run_measured(
        [gui, "--korvane-run", "--input", folder, "--report", report, "--export-dir", out_dir, "--extract-text"])
    where = os.path.basename(os.path.dirname(folder))

    def fault(text):
        faults.append(f"{where}: {text}")

    if status is None:
        fault(f"the folder run was stopped after {RUN_TIMEOUT_SECONDS} s")
        return faults, {}, seconds
    if status not in (0, 3):
        fault(f"exit status {status}, standard error:\n{stderr.decode(errors='replace')[:4000]}")
        return faults, {}, seconds
    if stdout:
        fault(f"standard output not empty: {stdout[:200]!r}")
    try:
        with open(report, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as error:
        fault(f"report unreadable: {error}")
        return faults, {}, seconds

    entries = doc.get("files", [])
    names = [os.path.basename(e.get("source_path", "")) for e in entries]
    expected = sorted(digests, key=lambda s: s.encode())
    if names != expected:
        missing = sorted(set(expected) - set(names))
        extra = sorted(set(names) - set(expected))
        fault(f"entries do not match the variants: missing {missing[:5]}, unexpected {extra[:5]}, "
              f"{len(names)} entries for {len(expected)} variants")
    statuses = {}
    for entry in entries:
        name = os.path.basename(entry.get("source_path", ""))
        state = entry.get("status")
        statuses[name] = state
        if entry.get("source_path") != os.path.join(folder, name):
            fault(f"{name}: source_path {entry.get('source_path')!r}")
        if state not in ("recovered", "failed", "unsupported"):
            fault(f"{name}: status {state!r}")
            continue
        want = digests.get(name)
        if entry.get("source_sha256_before") != want or entry.get("source_sha256_after") != want:
            fault(f"{name}: digests {entry.get('source_sha256_before')} / {entry.get('source_sha256_after')}, "
                  f"expected {want}")
        if entry.get("source_modified") is not False:
            fault(f"{name}: source_modified {entry.get('source_modified')!r}")
        for key in ("integrity_notes", "limitations"):
            texts = entry.get(key)
            if not isinstance(texts, list) or not texts or not all(isinstance(t, str) and t.strip() for t in texts):
                fault(f"{name}: {key} missing or holding an empty text")
        if state == "recovered":
            if entry.get("error") is not None:
                fault(f"{name}: recovered with an error {entry.get('error')!r}")
            paths = entry.get("export_paths") or []
            if not paths:
                fault(f"{name}: recovered with no export written")
            for p in paths:
                if os.path.dirname(p) != out_dir or not os.path.isfile(p):
                    fault(f"{name}: export {p!r} missing or outside the export folder")
        else:
            problem = plain_reason(entry.get("error"))
            if problem:
                fault(f"{name}: {state} with {problem}: {entry.get('error')!r}")
            if entry.get("export_paths"):
                fault(f"{name}: {state} but lists exports {entry.get('export_paths')[:3]}")
    recovered = any(s == "recovered" for s in statuses.values())
    if status != (0 if recovered else 3):
        fault(f"exit status {status} with {'some' if recovered else 'no'} variant recovered")
    err = stderr.decode(errors="replace")
    if status == 0 and err:
        fault(f"standard error not empty on success: {err[:200]!r}")
    if status == 3:
        # The disk is blamed only for a file that failed while its exports were
        # being written; every variant fails or is refused while it is read.
        verdict = NOTHING_RECOVERED
        if not err.startswith(verdict) or err.count("\n") != 1:
            fault(f"verdict {err[:200]!r}, expected one line starting {verdict!r}")
    for name in digests:
        if sha256_file(os.path.join(folder, name)) != digests[name]:
            fault(f"{name}: the variant changed on disk")
    if os.path.isdir(out_dir):
        leftovers = [n for n in os.listdir(out_dir) if ".partial-" in n]
        if leftovers:
            fault(f"temporary files left in the export folder: {leftovers[:5]}")
    return faults, statuses, seconds


# A folder run or probe pass that takes longer than this is stopped and
# counted as a fault: far beyond the slowest folder of the sanitizer build.
RUN_TIMEOUT_SECONDS = 300


def run_measured(argv):
    """Runs argv; returns (status, stdout, stderr, seconds), the status None
    when the run was stopped after RUN_TIMEOUT_SECONDS."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        try:
            status = subprocess.run(argv, stdout=out, stderr=err, check=False,
                                    timeout=RUN_TIMEOUT_SECONDS).returncode
        except subprocess.TimeoutExpired:
            status = None
        seconds = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read(), seconds


def batches_of(variants, size):
    batch = []
    for variant in variants:
        batch.append(variant)
        if len(batch) == size:
            yield batch
            batch = []
    if batch:
        yield batch


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gui", help="the korvane-gui executable")
    parser.add_argument("--data", required=True, help="the folder of real .pub files")
    parser.add_argument("--probe", help="the probe program that times each variant alone")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("KORVANE_TEST_JOBS", os.cpu_count() or 1)),
                        help="folders run at a time (default: KORVANE_TEST_JOBS, else one per core)")
    parser.add_argument("--every", type=int, default=1, help="keep one variant in this many")
    parser.add_argument("--seed", type=lambda text: int(text, 0), default=SEED,
                        help="another seed, to look further than the suite does")
    parser.add_argument("--write", help="only write the variants into this folder")
    parser.add_argument("--only", help="with --write: only the variant of this file name")
    parser.add_argument("--work", help="work folder (default: a fresh temporary one, removed afterwards)")
    args = parser.parse_args()

    before = {name: sha256_file(os.path.join(args.data, name)) for name in sorted(os.listdir(args.data))
              if os.path.isfile(os.path.join(args.data, name))}
    sources = source_names(args.data)

    if args.write:
        os.makedirs(args.write, exist_ok=True)
        written = 0
        for index, source in enumerate(sources):
            for name, body in variants_of_source(args.data, index, source, args.every, args.seed):
                if args.only and name != args.only:
                    continue
                with open(os.path.join(args.write, name), "wb") as f:
                    f.write(body)
                written += 1
        print(f"wrote {written} variants into {args.write}")
        return 0 if written else 1

    if not args.gui:
        parser.error("--gui is needed to run the variants")
    work = args.work or tempfile.mkdtemp(prefix="korvane-damaged-")
    os.makedirs(work, exist_ok=True)

    def write_folder(label, variants):
        """Writes one folder of variants; returns its path and their digests."""
        folder = os.path.join(work, label, "in")
        os.makedirs(folder)
        digests = {}
        for name, body in variants:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(body)
            digests[name] = sha256(body)
        return folder, digests

    def run_folder(label, folder, digests):
        """Runs, checks and times one folder of variants."""
        base = os.path.dirname(folder)
        run_dir = os.path.join(base, "run")
        os.makedirs(run_dir)
        faults, statuses, seconds = check_folder(args.gui, folder, digests, run_dir)
        shutil.rmtree(run_dir, ignore_errors=True)
        timings = []
        if args.probe and not faults:
            scratch = os.path.join(base, "probe")
            os.makedirs(scratch)
            status, stdout, stderr, _ = run_measured([args.probe, scratch] + [os.path.join(folder, n) for n in digests])
            if status is None:
                faults.append(f"{label}: the probe was stopped after {RUN_TIMEOUT_SECONDS} s")
            elif status != 0:
                faults.append(f"{label}: probe exit status {status}: {stderr.decode(errors='replace')[:300]}")
            for line in stdout.decode().splitlines():
                secs, peak, _, code, path = line.split(" ", 4)
                timings.append((float(secs), int(peak), os.path.basename(path), os.path.getsize(path)))
                if code != "0":
                    faults.append(f"{label}: {os.path.basename(path)} alone ended with status {code}")
        if not faults:
            shutil.rmtree(base, ignore_errors=True)
        return faults, statuses, (seconds, label), timings

    # One thread writes the folders, at most 64 variants each so that a
    # folder's exports stay small on disk, the largest sources first; the
    # workers run them. The queue bounds what waits on disk.
    pending = queue.Queue(maxsize=2 * max(1, args.jobs))
    jobs = max(1, args.jobs)

    def produce():
        try:
            order = sorted(enumerate(sources), key=lambda item: -os.path.getsize(os.path.join(args.data, item[1])))
            for index, source in order:
                variants = variants_of_source(args.data, index, source, args.every, args.seed)
                for k, batch in enumerate(batches_of(variants, 64)):
                    label = f"{source[:-4]}-{k:02d}"
                    pending.put((label, *write_folder(label, batch)))
        finally:
            for _ in range(jobs):
                pending.put(None)

    def consume():
        results = []
        while (item := pending.get()) is not None:
            results.append(run_folder(*item))
        return results

    all_faults, tally, timings, folder_times = [], {}, [], []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs + 1) as pool:
        producer = pool.submit(produce)
        workers = [pool.submit(consume) for _ in range(jobs)]
        producer.result()
        for worker in workers:
            for faults, statuses, folder_time, folder_timings in worker.result():
                all_faults += faults
                for state in statuses.values():
                    tally[state] = tally.get(state, 0) + 1
                timings += folder_timings
                folder_times.append(folder_time)
    elapsed = time.monotonic() - started

    for name, digest in before.items():
        if sha256_file(os.path.join(args.data, name)) != digest:
            all_faults.append(f"{name}: the real file in the data folder changed")

    total = sum(tally.values())
    print(f"{total} damaged variants of {len(sources)} files in {len(folder_times)} folder runs, {elapsed:.1f} s: "
          + ", ".join(f"{tally.get(s, 0)} {s}" for s in ("recovered", "failed", "unsupported")))
    seconds, label = max(folder_times)
    print(f"slowest folder run: {label}, {seconds:.2f} s")
    if timings:
        slow = sorted(timings, reverse=True)
        print("slowest variants alone: " + ", ".join(f"{n} {s:.3f} s" for s, _, n, _ in slow[:3]))
        big = sorted(timings, key=lambda t: t[1], reverse=True)
        print("largest peak heap: " + ", ".join(f"{n} {p / 1048576:.1f} MiB ({p / max(1, size):.1f} times its size)"
                                               for _, p, n, size in big[:3]))
        for s, p, n, _ in slow:
            if s <= 1.0:
                break
            print(f"over a second alone: {n} {s:.3f} s, peak heap {p / 1048576:.1f} MiB")
    if all_faults:
        print(f"{len(all_faults)} faults (their folders are kept under {work}; --write with --only rewrites one):")
        for text in all_faults:
            print("  " + text)
        return 1
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
