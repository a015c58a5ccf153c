"""Measures Varnel beside its peers; run.sh prepares everything and calls this.

Prints a Markdown table of times (median, min-max) and ratios (Varnel time /
peer time, from the medians: below 1 Varnel is faster), writes it to
OUT/peers.md and draws OUT/peers.svg with gnuplot.

A tool that cannot read a case (its load fails, or it prints a fingerprint
other than ssh-keygen's) shows as n/a with the reason in a note, so the
benchmark keeps working while readers are being written.
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import shlex
import statistics
import struct
import subprocess
import sys
import tempfile

# Key files of the per-key table: (file in the key folder, label, encrypted).
CASES = [
    ("pem_clear", "PEM traditional RSA, clear", False),
    ("pem_enc", "PEM traditional RSA, AES-128-CBC", True),
    ("p8_clear", "PKCS#8, clear", False),
    ("p8_enc", "PKCS#8, PBES2 AES-256-CBC", True),
    ("ppk2_clear", "PPK v2, clear", False),
    ("ppk2_enc", "PPK v2, AES-256-CBC", True),
    ("ppk3_clear", "PPK v3, clear", False),
    ("ppk3_enc", "PPK v3, Argon2id 8 MiB x 8", True),
    ("openssh_clear", "OpenSSH, clear", False),
    ("openssh_enc", "OpenSSH, bcrypt 16 rounds", True),
    ("ed25519_clear", "OpenSSH Ed25519, clear", False),
    ("p256_clear", "PEM EC P-256, clear", False),
]

# bcrypt rounds the encrypted OpenSSH key must carry for its label to hold.
OPENSSH_ROUNDS = 16
# Keys in the many-file folders and lines in authorized_keys (run.sh makes them).
MANY_FILES = 1000
AUTHORIZED_KEYS = 10000

# Rounds and time per round of the in-process drivers; hyperfine runs of the
# whole-process rows. A full run stays near 5 minutes, a quick one near 1.
FULL = dict(rounds=21, budget_ms=100, runs=60, junk_runs=32, many_runs=12, ak_runs=32)
QUICK = dict(rounds=5, budget_ms=30, runs=16, junk_runs=8, many_runs=4, ak_runs=8)

# No single driver or hyperfine call may take longer than this; one that does
# is reported as n/a rather than holding the run up.
CALL_TIMEOUT_S = 600

PEER_COLOURS = {"Go x/crypto/ssh": 1, "sshpk": 2, "ssh-keygen": 3, "puttygen": 4}


def log(text):
    print(f"-- {text}", file=sys.stderr, flush=True)


def run(argv, env=None, timeout=CALL_TIMEOUT_S):
    return subprocess.run(argv, capture_output=True, text=True, errors="replace", env=env, timeout=timeout)


class Stats:
    """Median, min and max of a list of seconds."""

    def __init__(self, seconds):
        self.median = statistics.median(seconds)
        self.min = min(seconds)
        self.max = max(seconds)
        self.count = len(seconds)

    def text(self):
        return f"{human(self.median)} ({human(self.min)}–{human(self.max)})"


def human(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


class Result:
    """One tool on one case: Stats, or None and the reason."""

    def __init__(self, stats=None, reason=""):
        self.stats = stats
        self.reason = reason

    def text(self):
        return self.stats.text() if self.stats else "n/a"


def ratio(a, b):
    if a.stats and b.stats:
        return a.stats.median / b.stats.median
    return None


def ratio_text(r):
    return "n/a" if r is None else f"**{r:.2f}**"


# --- In process -------------------------------------------------------------


def run_driver(argv, env, expected_md5):
    """Runs one load+fingerprint driver; a Result from its "ns" lines."""
    try:
        proc = run(argv, env=env)
    except subprocess.TimeoutExpired:
        return Result(reason="timed out")
    lines = proc.stdout.splitlines()
    if proc.returncode == 3 and lines and lines[0].startswith("unsupported"):
        return Result(reason=lines[0])
    if proc.returncode != 0:
        return Result(reason=f"driver failed (exit {proc.returncode}): {proc.stderr.strip()[:200]}")
    md5 = next((l.split()[1] for l in lines if l.startswith("md5 ")), "")
    if md5 != expected_md5:
        return Result(reason=f"wrong fingerprint {md5}")
    samples = [int(l.split()[1]) * 1e-9 for l in lines if l.startswith("ns ")]
    if not samples:
        return Result(reason="no timings printed")
    return Result(Stats(samples))


def in_process(a, p, expected_md5):
    node_env = dict(os.environ, NODE_PATH=a.node_modules)
    tools = [
        ("Varnel", [a.varnel_driver], None),
        ("Go x/crypto/ssh", [a.go_driver], None),
        ("sshpk", ["node", a.sshpk_driver], node_env),
    ]
    rows = []
    for name, label, encrypted in CASES:
        path = os.path.join(a.keys, name)
        passfile = os.path.join(a.keys, "PASS") if encrypted else "-"
        # Every RSA case holds the same key; the others their own.
        case_md5 = expected_md5 if not name.startswith(("ed25519", "p256")) else fingerprints(path)[0]
        results = {}
        # The tools take turns on a case, so a drift of the machine's speed
        # touches all three alike.
        for tool, prefix, env in tools:
            log(f"in process: {label}: {tool}")
            results[tool] = run_driver(
                prefix + [path, passfile, str(p["rounds"]), str(p["budget_ms"])], env, case_md5
            )
        rows.append((label, results))
    return rows


# --- Whole process ------------------------------------------------------------


# The whole-process runs are split into this many hyperfine calls, the order
# of the commands turning round from one to the next (A B, B A, ...): hyperfine
# times all runs of one command before the next, and on a shared machine a
# slow spell would otherwise fall on one side only.
CHUNKS = 4


def hyperfine(commands, runs, ignore_failure=False):
    """Times the commands (argument lists) with hyperfine; one Stats each."""
    times = [[] for _ in commands]
    per_chunk = max(1, -(-runs // CHUNKS))
    for chunk in range(CHUNKS):
        order = list(range(len(commands)))
        if chunk % 2:
            order.reverse()
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            argv = ["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(per_chunk)]
            argv += ["--export-json", out.name]
            if ignore_failure:
                argv.append("-i")
            argv += [shlex.join(commands[i]) for i in order]
            proc = run(argv)
            if proc.returncode != 0:
                raise RuntimeError(f"hyperfine failed: {proc.stderr.strip()[:400]}")
            data = json.load(open(out.name))
        for i, result in zip(order, data["results"]):
            times[i] += result["times"]
    return [Stats(t) for t in times]


def whole(label, varnel_cmd, varnel_ok, peer_name, peer_cmd, peer_ok, runs, ignore_failure=False):
    """One whole-process row. varnel_ok/peer_ok check one run's output first:
    they return "" when the run did what the row is about, else the reason."""
    log(f"whole process: {label}")
    checks = []
    for cmd, ok in ((varnel_cmd, varnel_ok), (peer_cmd, peer_ok)):
        try:
            proc = run(cmd)
            checks.append(ok(proc))
        except subprocess.TimeoutExpired:
            checks.append("timed out")
    timed = [c for c, why in zip((varnel_cmd, peer_cmd), checks) if not why]
    stats = hyperfine(timed, runs, ignore_failure) if timed else []
    results = []
    for why in checks:
        results.append(Result(reason=why) if why else Result(stats.pop(0)))
    return (label, results[0], peer_name, results[1])


def exit_ok_with(text, count=1):
    def check(proc):
        if proc.returncode != 0:
            return f"exit {proc.returncode}: {(proc.stderr or proc.stdout).strip()[:200]}"
        found = proc.stdout.count(text)
        return "" if found == count else f"printed {found} of {count} expected fingerprints"

    return check


def exit_ok_lines(count):
    def check(proc):
        if proc.returncode != 0:
            return f"exit {proc.returncode}: {proc.stderr.strip()[:200]}"
        found = len(proc.stdout.splitlines())
        return "" if found == count else f"printed {found} lines for {count} keys"

    return check


def rejects(proc):
    return "" if proc.returncode != 0 else "accepted random bytes as a key"


def whole_process(a, p, md5, sha256):
    k = lambda name: os.path.join(a.keys, name)
    v = a.varnel
    rows = []
    rows.append(
        whole(
            "info, PEM key",
            [v, "info", k("pem_clear")], exit_ok_with(md5),
            "ssh-keygen", ["ssh-keygen", "-l", "-f", k("pem_clear")], exit_ok_with(sha256),
            p["runs"],
        )
    )
    rows.append(
        whole(
            "info, PPK v2 key",
            [v, "info", k("ppk2_clear")], exit_ok_with(md5),
            "puttygen", ["puttygen", "-l", k("ppk2_clear")], exit_ok_with(sha256),
            p["runs"],
        )
    )
    for kind, what in (("junk", "random bytes"), ("zero", "zero bytes")):
        for mib in (1, 4, 16):
            f = k(f"{kind}_{mib}MiB")
            rows.append(
                whole(
                    f"info, {mib} MiB of {what}",
                    [v, "info", f], rejects,
                    "ssh-keygen", ["ssh-keygen", "-l", "-f", f], rejects,
                    p["junk_runs"], ignore_failure=True,
                )
            )
    # One varnel process for all the files beside one peer process per file;
    # both sides start one shell, which expands the names.
    for folder, ext, peer, peer_args in (
        ("many_pem", "pem", "ssh-keygen", "ssh-keygen -l -f"),
        ("many_ppk", "ppk", "puttygen", "puttygen -l"),
    ):
        d = k(folder)
        rows.append(
            whole(
                f"{MANY_FILES:,} {ext.upper()} files",
                ["sh", "-c", f'exec "$1" info "$0"/*.{ext}', d, v], exit_ok_with("MD5:", MANY_FILES),
                f"{MANY_FILES:,} × {peer}",
                ["sh", "-c", f'for f in "$0"/*.{ext}; do {peer_args} "$f" || exit 1; done', d],
                exit_ok_lines(MANY_FILES),
                p["many_runs"],
            )
        )
    rows.append(
        whole(
            f"authorized_keys, {AUTHORIZED_KEYS:,} keys",
            [v, "info", k("authorized_keys")], exit_ok_with("SHA256:", AUTHORIZED_KEYS),
            "ssh-keygen", ["ssh-keygen", "-l", "-f", k("authorized_keys")], exit_ok_lines(AUTHORIZED_KEYS),
            p["ak_runs"],
        )
    )
    for name, lines in (("authorized_keys_100k", 100_000), ("authorized_keys_1m", 1_000_000)):
        if not os.path.exists(k(name)):
            continue
        rows.append(
            whole(
                f"authorized_keys, {lines:,} keys",
                [v, "info", k(name)], exit_ok_lines(lines),
                "ssh-keygen", ["ssh-keygen", "-l", "-f", k(name)], exit_ok_lines(lines),
                max(2, p["ak_runs"] // 8),
            )
        )
    rows.append(generate_row(a, p["runs"]))
    return rows


# --- Instructions and memory ------------------------------------------------------
# callgrind counts instructions, not time: the same for the same binary and
# input whatever else the machine does, so these rows hold on a shared
# machine where the wall times above only hint.


def instructions(argv):
    """Instructions of one run of argv under callgrind (its exit status aside)."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        proc = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv])
    m = re.search(r"Collected\s*:\s*(\d+)", proc.stderr)
    return int(m.group(1)) if m else None


def peak_kib(argv):
    """The peak resident memory of one run of argv, in KiB, as GNU time
    reports it (a child forked from this interpreter would count the
    interpreter's own pages)."""
    try:
        proc = run(["/usr/bin/time", "-f", "%M", *argv])
        return int(proc.stderr.strip().splitlines()[-1])
    except (OSError, ValueError, IndexError):
        return None


# (label, varnel argv, peer name, peer argv, goal of the ratio)
def instruction_rows(a):
    k = lambda name: os.path.join(a.keys, name)
    v = a.varnel
    return [
        ("info, PPK v2", [v, "info", k("ppk2_clear")], "puttygen", ["puttygen", "-l", k("ppk2_clear")], 0.8),
        ("info, PPK v3", [v, "info", k("ppk3_clear")], "puttygen", ["puttygen", "-l", k("ppk3_clear")], 0.8),
        ("info, PEM RSA", [v, "info", k("pem_clear")], "ssh-keygen", ["ssh-keygen", "-l", "-f", k("pem_clear")], 0.25),
        ("info, OpenSSH RSA", [v, "info", k("openssh_clear")], "ssh-keygen",
         ["ssh-keygen", "-l", "-f", k("openssh_clear")], 0.25),
        ("info, OpenSSH Ed25519", [v, "info", k("ed25519_clear")], "ssh-keygen",
         ["ssh-keygen", "-l", "-f", k("ed25519_clear")], 0.25),
        ("public, OpenSSH RSA", [v, "public", k("openssh_clear")], "ssh-keygen -y",
         ["ssh-keygen", "-y", "-f", k("openssh_clear")], 0.2),
    ]


def instruction_table(a):
    rows = []
    for label, varnel_cmd, peer, peer_cmd, goal in instruction_rows(a):
        log(f"instructions: {label}")
        vi, pi = instructions(varnel_cmd), instructions(peer_cmd)
        rows.append((label, vi, peer, pi, goal))
    return rows


def memory_rows(a):
    """Peak memory of varnel and ssh-keygen on junk and big key lists."""
    k = lambda name: os.path.join(a.keys, name)
    rows = []
    names = [f"zero_{m}MiB" for m in (1, 4, 16)] + [f"junk_{m}MiB" for m in (1, 4, 16)]
    names += [n for n in ("authorized_keys_100k", "authorized_keys_1m") if os.path.exists(k(n))]
    for name in names:
        log(f"peak memory: {name}")
        rows.append((name, peak_kib([a.varnel, "info", k(name)]), peak_kib(["ssh-keygen", "-l", "-f", k(name)])))
    return rows


def generate_row(a, runs):
    """generate ed25519 -o F on disk beside ssh-keygen -t ed25519 -f F, both
    made afresh each run (neither replaces a file)."""
    log("whole process: generate ed25519 on disk")
    target = os.path.join(a.keys, "generated")
    prepare = f"rm -f {shlex.quote(target)} {shlex.quote(target)}.pub"
    commands = [
        [a.varnel, "generate", "ed25519", "-o", target, "--no-passphrase", "-q"],
        ["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", target],
    ]
    times = [[] for _ in commands]
    per_chunk = max(1, -(-runs // CHUNKS))
    for chunk in range(CHUNKS):
        order = [0, 1] if chunk % 2 == 0 else [1, 0]
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            argv = ["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(per_chunk),
                    "--prepare", prepare, "--export-json", out.name]
            argv += [shlex.join(commands[i]) for i in order]
            proc = run(argv)
            if proc.returncode != 0:
                return ("generate ed25519 -o F, on disk", Result(reason=proc.stderr.strip()[:200]),
                        "ssh-keygen", Result(reason="not run"))
            data = json.load(open(out.name))
        for i, result in zip(order, data["results"]):
            times[i] += result["times"]
    return ("generate ed25519 -o F, on disk", Result(Stats(times[0])), "ssh-keygen", Result(Stats(times[1])))


# --- Checks on the keys --------------------------------------------------------


def fingerprints(path):
    """ssh-keygen's MD5 (hex, no prefix) and SHA256 (with prefix) of a key."""
    md5 = run(["ssh-keygen", "-l", "-E", "md5", "-f", path]).stdout.split()[1]
    sha = run(["ssh-keygen", "-l", "-f", path]).stdout.split()[1]
    return md5.removeprefix("MD5:"), sha


def openssh_rounds(path):
    """The bcrypt rounds of an OpenSSH private key file."""
    import base64

    body = "".join(l for l in open(path).read().splitlines() if l and not l.startswith("-----"))
    blob = base64.b64decode(body)
    magic = b"openssh-key-v1\0"
    if not blob.startswith(magic):
        raise ValueError(f"{path}: not an OpenSSH private key")
    pos = len(magic)
    fields = []
    for _ in range(3):  # cipher name, KDF name, KDF options
        (n,) = struct.unpack(">I", blob[pos : pos + 4])
        fields.append(blob[pos + 4 : pos + 4 + n])
        pos += 4 + n
    if fields[1] != b"bcrypt":
        raise ValueError(f"{path}: KDF {fields[1]!r}, not bcrypt")
    return struct.unpack(">I", fields[2][-4:])[0]


# --- Machine and versions --------------------------------------------------------


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def memory_gib():
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal:"):
                return round(int(line.split()[1]) / 1048576)
    except OSError:
        pass
    return "?"


def first_line(argv):
    try:
        proc = run(argv, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    return ((proc.stdout or "") + (proc.stderr or "")).strip().splitlines()[0] if (proc.stdout or proc.stderr) else "?"


def versions(a):
    deb = lambda pkg: run(["dpkg-query", "-W", "-f=${Version}", pkg]).stdout.strip() or "?"
    commit = run(["git", "-C", a.top, "rev-parse", "--short", "HEAD"]).stdout.strip() or "?"
    dirty = run(["git", "-C", a.top, "status", "--porcelain", "--untracked-files=no"]).stdout.strip()
    sshpk = json.load(open(os.path.join(a.node_modules, "sshpk", "package.json")))["version"]
    return [
        f"Varnel {commit}{' (uncommitted changes)' if dirty else ''}, release build",
        first_line(["ssh", "-V"]),
        f"puttygen {first_line(['puttygen', '--version']).split()[-1]}",
        f"{first_line(['go', 'version']).split()[2]} with golang.org/x/crypto {deb('golang-golang-x-crypto-dev')} (Debian)",
        f"sshpk {sshpk} on node {first_line(['node', '--version'])}",
        first_line(["hyperfine", "--version"]),
    ]


# --- Output ----------------------------------------------------------------------


def table(a, p, when, inproc, wholerows):
    out = []
    mode = "quick run" if a.quick else "full run"
    out.append("# Varnel beside its peers\n")
    out.append(
        f"Made {when} UTC on {cpu_model()}, nproc {os.cpu_count()}, {memory_gib()} GiB, {platform.system()}; "
        f"{mode} of `bench/peers/run.sh`.  "
    )
    out.append("; ".join(versions(a)) + ".\n")
    out.append(
        "**Ratio = Varnel time ÷ peer time** (of the medians): below 1 Varnel is faster. "
        "Times are median (min–max). Keys RSA 2048 unless the row names another type, made fresh for the run.\n"
    )
    notes = []

    def cell(result, who, case):
        if not result.stats:
            # The temporary key folder's name says nothing to a reader.
            reason = result.reason.replace(a.keys + os.sep, "")
            notes.append(f"{who}, {case}: {reason}")
        return result.text()

    out.append(
        f"## In process, per key: load + MD5 fingerprint\n\n"
        f"{p['rounds']} rounds of about {p['budget_ms']} ms each per tool and key.\n"
    )
    out.append("| Key file | Varnel | Go x/crypto/ssh | Varnel ÷ Go | sshpk | Varnel ÷ sshpk |")
    out.append("|---|---|---|---|---|---|")
    for label, r in inproc:
        v, g, s = r["Varnel"], r["Go x/crypto/ssh"], r["sshpk"]
        out.append(
            f"| {label} | {cell(v, 'Varnel', label)} | {cell(g, 'Go', label)} | {ratio_text(ratio(v, g))} "
            f"| {cell(s, 'sshpk', label)} | {ratio_text(ratio(v, s))} |"
        )
    out.append(
        f"\n## Whole process\n\n"
        f"hyperfine, no shell; {p['runs']} runs (junk {p['junk_runs']}, many files {p['many_runs']}, "
        f"authorized_keys {p['ak_runs']}) in {CHUNKS} calls whose order of the two commands alternates, "
        f"each after a warm-up run.\n"
    )
    out.append("| What | `varnel info` | Peer | Peer time | Varnel ÷ peer |")
    out.append("|---|---|---|---|---|")
    for label, v, peer, pr in wholerows:
        out.append(
            f"| {label} | {cell(v, 'varnel info', label)} | {peer} | {cell(pr, peer, label)} "
            f"| {ratio_text(ratio(v, pr))} |"
        )
    out.append(
        "\n## Instructions (callgrind)\n\n"
        "One run of each command under callgrind: instructions do not change with the machine's load.\n"
    )
    out.append("| What | varnel | Peer | Peer | Varnel ÷ peer | Goal |")
    out.append("|---|---|---|---|---|---|")
    for label, vi, peer, pi, goal in a.instruction_rows:
        r = vi / pi if vi and pi else None
        met = "" if r is None else (" ✓" if r <= goal else " ✗")
        count = lambda x: f"{x:,}" if x else "n/a"
        out.append(f"| {label} | {count(vi)} | {peer} | {count(pi)} | {ratio_text(r)} | <= {goal}{met} |")
    out.append("\n## Peak memory\n")
    out.append("| File | varnel | ssh-keygen -l | Varnel ÷ ssh-keygen |")
    out.append("|---|---|---|---|")
    for name, vk, pk in a.memory_rows:
        r = f"**{vk / pk:.2f}**" if vk and pk else "n/a"
        kib = lambda x: f"{x:,} KiB" if x else "n/a"
        out.append(f"| {name} | {kib(vk)} | {kib(pk)} | {r} |")
    if notes:
        out.append("\nn/a:\n")
        out += [f"- {n}" for n in notes]
    return "\n".join(out) + "\n"


def plot(a, when, inproc, wholerows, png):
    """One horizontal bar per comparison, on a log scale around 1."""
    bars = []  # (label, ratio or None, peer)
    for label, r in inproc:
        for peer, short in (("Go x/crypto/ssh", "Go"), ("sshpk", "sshpk")):
            bars.append((f"{label} ÷ {short}", ratio(r["Varnel"], r[peer]), peer))
    for label, v, peer, pr in wholerows:
        name = peer.split("× ")[-1]
        bars.append((f"{label} ÷ {peer}", ratio(v, pr), name))
    for label, vi, peer, pi, _ in a.instruction_rows:
        bars.append((f"{label}, instructions ÷ {peer}", vi / pi if vi and pi else None, peer.split()[0]))
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as dat:
        for i, (label, r, peer) in enumerate(reversed(bars)):
            clean = label.replace('"', "'")
            if r is None:
                dat.write(f'{i} 1 {PEER_COLOURS[peer]} 1 "{clean}"\n')
            else:
                dat.write(f'{i} {r:.6g} {PEER_COLOURS[peer]} 0 "{clean}"\n')
    # The axis spans whole decades around every ratio, at least 0.01 to 100.
    known = [r for _, r, _ in bars if r is not None] or [1.0]
    xmin = min(0.01, 10 ** math.floor(math.log10(min(known))))
    xmax = max(100.0, 10 ** math.ceil(math.log10(max(known))))
    # Only plain characters reach gnuplot's command line.
    title = re.sub(r"[^A-Za-z0-9 .,:()@/+_-]", "", f"{when} UTC, {cpu_model()}, nproc {os.cpu_count()}")
    try:
        proc = run(
            ["gnuplot", "-e", f"datafile='{dat.name}'; outfile='{png}'; subtitle='{title}'; bars={len(bars)}; "
             f"xmin={xmin:g}; xmax={xmax:g}",
             a.plot]
        )
    finally:
        os.unlink(dat.name)
    if proc.returncode != 0:
        raise RuntimeError(f"gnuplot failed: {proc.stderr.strip()}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("keys", "out", "top", "varnel", "varnel-driver", "go-driver", "node-modules",
                 "sshpk-driver", "plot"):
        ap.add_argument(f"--{name}", required=True)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    p = QUICK if a.quick else FULL

    rounds = openssh_rounds(os.path.join(a.keys, "openssh_enc"))
    if rounds != OPENSSH_ROUNDS:
        sys.exit(f"openssh_enc has {rounds} bcrypt rounds, not {OPENSSH_ROUNDS}")
    md5, sha256 = fingerprints(os.path.join(a.keys, "pem_clear"))

    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")
    inproc = in_process(a, p, md5)
    wholerows = whole_process(a, p, md5, sha256)
    a.instruction_rows = instruction_table(a)
    a.memory_rows = memory_rows(a)

    text = table(a, p, when, inproc, wholerows)
    with open(os.path.join(a.out, "peers.md"), "w") as f:
        f.write(text)
    plot(a, when, inproc, wholerows, os.path.join(a.out, "peers.svg"))
    print(text)
    log(f"wrote {os.path.join(a.out, 'peers.md')} and peers.svg")


if __name__ == "__main__":
    main()
