#!/usr/bin/env python3
"""Runs every stored job (tools/stored_jobs.txt) with two builds of VORNIK and lists
every difference of exit status, stop, final objective, R factors and written files.

Usage (from anywhere):
    tools/compare_builds.py OLD_BIN_DIR NEW_BIN_DIR [--jobs N] [--only NAME ...]
                            [--keep DIR]

Each bin directory holds a VORNIK program. Every job runs in a fresh folder of its own
(the control input copied there, since NUPDT 1 rewrites it), once per build, with the
databases of the repository's data/ (or $VORNIK when set). Every file of the job's folder
whose bytes the job changed is compared: the files it wrote and those it rewrote (the
control input, a fort.7 or .pqd copied in). The clock lines of a listing (the date and
time line, the CPU time) are masked before comparing; so are the names of the two job
folders. Each job's line gives its CPU time under both builds (the listing's own
CPU-time line) and is marked "SLOWER" where the new build's time is more than 1.5 times
the old one's (and longer by more than 0.05 s, the clock's noise on a small job), or where
the new build reached the time limit and the old one did not, so that a cost is seen
before it lands. The summary ends with the count of jobs that differ and
of those marked slower; the exit status is 0
whether or not they differ (differences are for a person to account for), 2 when the
script itself cannot run, a line of the manifest cannot be read, a name given to --only
is no stored job's, or the manifest misses a control input that git tracks (every
tracked *.ins is a job's control input or is left out by name with EXCLUDE).
"""
import argparse
import concurrent.futures
import difflib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANIFEST = os.path.join(ROOT, "tools", "stored_jobs.txt")
WRITTEN = {4: "p4", 5: "f5", 6: "d6", 7: "m7", 11: "s11"}
TIMEOUT = 600
# A job whose CPU time grows by more than this factor (and by more than NOISE seconds)
# is marked.
SLOWER = 1.5
NOISE = 0.05
CPU_LINE = re.compile(r"CPU time = +(\d+) min +([\d.]+) s")

# The date/time line under the title and the CPU-time line change from run to run.
CLOCK = [
    (re.compile(r"\d\d:\d\d:\d\d, \d{4}\.\d\d\.\d\d"), "hh:mm:ss, yyyy.mm.dd"),
    (re.compile(r"CPU time = +\d+ min +[\d.]+ s"), "CPU time = (masked)"),
]


class ManifestError(Exception):
    """A line of the manifest that cannot be read: the script cannot run (status 2)."""


def read_manifest(path):
    """The jobs of the manifest and the control inputs it leaves out by name; a line that
    cannot be read raises ManifestError."""
    jobs, excluded = [], []
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "EXCLUDE":
                if len(words) != 2:
                    raise ManifestError(f"{path}:{lineno}: EXCLUDE takes one control input")
                excluded.append(words[1])
                continue
            if len(words) < 2:
                raise ManifestError(f"{path}:{lineno}: a job needs a name and a control input")
            name, ins, rest = words[0], words[1], words[2:]
            positions, copies = {}, []
            for w in rest:
                key, _, value = w.partition("=")
                if key == "COPY":
                    src, _, dest = value.partition(":")
                    copies.append((src, dest))
                elif key.isdigit() and 2 <= int(key) <= 12:
                    positions[int(key)] = value
                else:
                    raise ManifestError(f"{path}:{lineno}: {w}: expected POSITION=PATH or COPY=PATH:NAME")
            jobs.append((name, ins, positions, copies))
    return jobs, excluded


def unlisted_inputs(jobs, excluded):
    """Lines naming each tracked control input that the manifest neither runs nor leaves
    out, and each name it lists that git does not track; empty when the two agree."""
    try:
        tracked = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "*.ins"], check=True,
                                 capture_output=True).stdout.decode().split("\0")
    except (OSError, subprocess.CalledProcessError) as e:
        return [f"cannot list the tracked control inputs with git: {e}"]
    tracked = {t for t in tracked if t}
    named = {job[1] for job in jobs} | set(excluded)
    return ([f"{t}: tracked, but neither a job nor EXCLUDEd in {MANIFEST}" for t in sorted(tracked - named)] +
            [f"{t}: named in {MANIFEST}, but git tracks no such control input"
             for t in sorted(named - tracked)])


def arguments(ins, positions, copies):
    args = [os.path.basename(ins)]
    beside = os.path.splitext(ins)[0] + ".int"
    copied = {dest for _, dest in copies}
    for p in range(2, 13):
        if p in positions:
            v = positions[p]
            # `-` and a file copied into the job's folder are passed as they are.
            args.append(v if v == "-" or v in copied else os.path.join(ROOT, v))
        elif p == 2 and os.path.exists(os.path.join(ROOT, beside)):
            args.append(os.path.join(ROOT, beside))
        elif p in WRITTEN:
            args.append(WRITTEN[p])
        else:
            args.append("-")
    return args


def masked(text, folder):
    text = text.replace(folder, "<job folder>")
    for pattern, repl in CLOCK:
        text = pattern.sub(repl, text)
    return text


def cpu_seconds(listing):
    """The CPU time the job's listing gives, seconds; None where it gives none."""
    found = CPU_LINE.findall(listing)
    return 60 * int(found[-1][0]) + float(found[-1][1]) if found else None


def cpu_text(seconds, status=None):
    if status == "timeout":
        return "timeout"
    return "-" if seconds is None else f"{seconds:.2f}"


def slower(old, new, key="cpu", noise=NOISE):
    """Whether the new run's cost `key` (its CPU time, or another cost the caller keeps)
    is more than SLOWER times the old one's and larger by more than `noise`. A new run
    that reached the time limit where the old one did not is slower, whatever it has."""
    if new["status"] == "timeout" or old["status"] == "timeout":
        return new["status"] == "timeout" and old["status"] != "timeout"
    a, b = old[key], new[key]
    if a is None or b is None:
        return False
    return b > SLOWER * a and b - a > noise


def final_objective(listing):
    found = re.findall(r"OF = +(\S+)", listing)
    return found[-1] if found else "-"


def r_factors(listing):
    found = re.findall(r"Rwp = .*", listing)
    return " ".join(found[-1].split()) if found else "-"


def digest(path):
    with open(path, "rb") as fh:
        return hashlib.sha256(fh.read()).hexdigest()


def run(bindir, job, scratch):
    name, ins, positions, copies = job
    folder = tempfile.mkdtemp(prefix=name + ".", dir=scratch)
    shutil.copy(os.path.join(ROOT, ins), folder)
    for src, dest in copies:
        shutil.copy(os.path.join(ROOT, src), os.path.join(folder, dest))
    before = {f: digest(os.path.join(folder, f)) for f in os.listdir(folder)}
    env = dict(os.environ)
    env.setdefault("VORNIK", os.path.join(ROOT, "data"))
    try:
        p = subprocess.run([os.path.join(bindir, "VORNIK")] + arguments(ins, positions, copies), cwd=folder,
                           env=env, capture_output=True, timeout=TIMEOUT)
        status, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        status, out, err = "timeout", b"", b""
    cpu = cpu_seconds(out.decode("latin-1"))
    listing = masked(out.decode("latin-1"), folder)
    stderr = masked(err.decode("latin-1"), folder)
    # Every file the job wrote or changed, and every file copied in that it removed; a
    # file copied in and left as it was is recorded as such, so that a file one build
    # rewrites and the other leaves shows as a difference.
    files = {f: "removed by the job" for f in before if not os.path.isfile(os.path.join(folder, f))}
    for f in sorted(os.listdir(folder)):
        path = os.path.join(folder, f)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as fh:
            data = fh.read()
        if f in before and before[f] == hashlib.sha256(data).hexdigest():
            files[f] = "as copied in"
            continue
        # Text files are compared masked, binary ones by their bytes.
        try:
            files[f] = masked(data.decode("ascii"), folder)
        except UnicodeDecodeError:
            files[f] = "binary " + hashlib.sha256(data).hexdigest()
    stop = [l for l in stderr.splitlines() if l.strip()]
    return {
        "status": status,
        "stop": stop[-1] if stop else "-",
        "objective": final_objective(listing),
        "R": r_factors(listing),
        "listing": listing,
        "stderr": stderr,
        "files": files,
        "cpu": cpu,
    }


def compare(job, old, new):
    lines = []
    for key in ("status", "stop", "objective", "R"):
        if old[key] != new[key]:
            lines.append(f"  {key}: {old[key]}  ->  {new[key]}")
    for f in sorted(set(old["files"]) | set(new["files"])):
        a, b = old["files"].get(f), new["files"].get(f)
        if a is None or b is None:
            lines.append(f"  file {f}: {'absent' if a is None else 'written'} -> {'absent' if b is None else 'written'}")
        elif a != b:
            lines.append(f"  file {f}: differs ({diff_size(a, b)})")
    if old["listing"] != new["listing"]:
        lines.append(f"  listing: differs ({diff_size(old['listing'], new['listing'])})")
        lines.extend("    " + l for l in first_diff(old["listing"], new["listing"]))
    return lines


def diff_size(a, b):
    d = [l for l in difflib.unified_diff(a.splitlines(), b.splitlines(), lineterm="", n=0)
         if l[:1] in "+-" and not l.startswith(("+++", "---"))]
    return f"{sum(1 for l in d if l.startswith('-'))} lines out, {sum(1 for l in d if l.startswith('+'))} in"


def first_diff(a, b, most=6):
    d = [l for l in difflib.unified_diff(a.splitlines(), b.splitlines(), lineterm="", n=0)
         if not l.startswith(("+++", "---", "@@"))]
    return [l[:150] for l in d[:most]]


def two_builds_parser(doc):
    """The command line of a script that runs jobs under two builds: OLD and NEW bin
    folders, --jobs N, --only NAME ..."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--only", nargs="*")
    return ap


def missing_program(script, args):
    """The message for a bin folder of `args` without a VORNIK program; None when both
    hold one."""
    for d in (args.old, args.new):
        if not os.access(os.path.join(d, "VORNIK"), os.X_OK):
            return f"{script}: no VORNIK program in {d}"
    return None


def main():
    ap = two_builds_parser(__doc__)
    ap.add_argument("--keep", help="write each job's listings and files under this folder")
    a = ap.parse_args()
    missing = missing_program("compare_builds", a)
    if missing:
        print(missing, file=sys.stderr)
        return 2
    try:
        jobs, excluded = read_manifest(MANIFEST)
    except ManifestError as e:
        print(f"compare_builds: {e}", file=sys.stderr)
        return 2
    missing = unlisted_inputs(jobs, excluded)
    if missing:
        print("compare_builds: the manifest does not match the tracked control inputs:", file=sys.stderr)
        print("\n".join("  " + m for m in missing), file=sys.stderr)
        return 2
    if a.only:
        # A misspelt name would otherwise run nothing and report no difference.
        unknown = sorted(set(a.only) - {j[0] for j in jobs})
        if unknown:
            print(f"compare_builds: no stored job named {', '.join(unknown)} in {MANIFEST}", file=sys.stderr)
            return 2
        jobs = [j for j in jobs if j[0] in a.only]
    scratch = tempfile.mkdtemp(prefix="vornik_compare.")
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            olds = list(pool.map(lambda j: run(os.path.abspath(a.old), j, scratch), jobs))
            news = list(pool.map(lambda j: run(os.path.abspath(a.new), j, scratch), jobs))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    differ = slow = 0
    for job, old, new in zip(jobs, olds, news):
        lines = compare(job, old, new)
        head = (f"{job[0]:22s} exit {old['status']} -> {new['status']}  OF {old['objective']} -> {new['objective']}"
                f"  CPU {cpu_text(old['cpu'], old['status'])} -> {cpu_text(new['cpu'], new['status'])} s")
        if slower(old, new):
            slow += 1
            head += "  SLOWER (time-out)" if new["status"] == "timeout" else \
                f"  SLOWER x{new['cpu'] / max(old['cpu'], 0.005):.1f}"
        if lines:
            differ += 1
            print(head + "  DIFFERS")
            print("\n".join(lines))
        else:
            print(head + "  same")
        if a.keep:
            for tag, r in (("old", old), ("new", new)):
                d = os.path.join(a.keep, job[0], tag)
                os.makedirs(d, exist_ok=True)
                with open(os.path.join(d, "listing.lst"), "w") as f:
                    f.write(r["listing"])
                with open(os.path.join(d, "stderr.txt"), "w") as f:
                    f.write(r["stderr"])
                for fn, text in r["files"].items():
                    with open(os.path.join(d, fn), "w") as f:
                        f.write(text)
    print(f"{len(jobs)} jobs, {differ} differ, {slow} slower by more than {SLOWER}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
