#!/usr/bin/env python3
"""Runs a family of conjugate-direction fits under two builds of VORNIK and lists, for
each fit, its ending, final objective, evaluations (the last NFUNCT), CPU time and CPU
time per evaluation, so that a change to the method is judged over many fits, not only
the case it was made for.

Usage (from anywhere):
    tools/cd_family.py OLD_BIN_DIR NEW_BIN_DIR [--jobs N] [--only NAME ...]

The family: the eight jobs named in JOBS (control inputs of tests/e2e/data/refine:
rutile_rietveld, anglesite_narrow, zincite_neutron, bismuth_neutron, forsterite_rietveld,
forsterite_tch and mixture_rietveld, each with its pattern, and forsterite_tch again on
the coarse pattern of every third point), each refined by conjugate
directions (MITER 60, STEP 0.1, ACC 1e-6) in place of its least-squares controls, from
its own start and from starts with the cell edges scaled by 0.997, 0.999, 1.001 and 1.003
and the Gaussian widths (the first three values of the phase's width record) by 0.5, 0.8,
1.25 and 2. The anglesite fits start from narrow widths and take minutes each (some reach
the time limit). Each fit runs in a folder of its own with the databases of the
repository's data/. A fit is marked where its ending or objective differ (objectives to
1e-5 relative), where the new build takes more than 1.5 times the old one's evaluations
or CPU time per evaluation, and where the new build reaches the time limit and the old
one did not (a fit that reaches it counts as a time-out, in neither build's totals). The
summary gives the totals of the fits neither build timed out, their ratios, and the
count of each mark. Exit status 0 whatever differs, 2 when the script cannot run or
cannot vary a job (its control input lacks the least-squares controls, the width record
or the cell record the variations scale).
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import compare_builds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REFINE = os.path.join(ROOT, "tests", "e2e", "data", "refine")
# Job name: (control input, pattern, the label of the width record, the cell label).
JOBS = {
    "rutile": ("rutile_rietveld.ins", "rutile_xray.int", "FWHM", "CELLQ"),
    "anglesite": ("anglesite_narrow.ins", "anglesite_xray.int", "UVWP", None),
    "zincite": ("zincite_neutron.ins", "zincite_neutron.int", None, None),
    "bismuth": ("bismuth_neutron.ins", "bismuth_neutron.int", None, None),
    "forsterite": ("forsterite_rietveld.ins", "forsterite_xray.int", None, None),
    "forsterite_tch": ("forsterite_tch.ins", "forsterite_xray.int", None, None),
    # The same TCH job on every third point: the widths' edge reached by other paths.
    "forsterite_tch_coarse": ("forsterite_tch.ins", "forsterite_xray_coarse.int", None, None),
    "mixture": ("mixture_rietveld.ins", "mixture_xray.int", None, None),
}
CELL_FACTORS = (0.997, 0.999, 1.001, 1.003)
WIDTH_FACTORS = (0.5, 0.8, 1.25, 2.0)
LSQ = "0 0\n0 30 0.00001 2 0 0.0 0.0\n"
CD = "2 0\n60 0.1 0.000001 0 0.0\n"
TIMEOUT = 900
OF_LINE = re.compile(r"OF += +(\S+)")
NFUNCT_LINE = re.compile(r"NFUNCT = +(\d+)")
ENDING = re.compile(r"^ +(Refinement [^\n]*|The conjugate-direction search[^\n]*)", re.M)
STOP = re.compile(r"^ *(\*\*\*[^\n]*|[^\n]*STOPPED[^\n]*)", re.M)


def record_line(text, label):
    """The record line that starts with `label` (a parameter record), or None."""
    m = re.search(r"^" + re.escape(label) + r"\s[^\n]*$", text, re.M)
    return m


def scaled(text, label, count, factor, skip=0):
    """The record `label` with its values skip+1 .. skip+count multiplied by factor."""
    m = record_line(text, label)
    if m is None:
        return None
    words = m.group(0).split()
    for i in range(1 + skip, 1 + skip + count):
        words[i] = f"{float(words[i]) * factor:.7g}"
    return text[:m.start()] + " ".join(words) + text[m.end():]


def first_label(text, candidates):
    for c in candidates:
        if record_line(text, c) is not None:
            return c
    return None


class VariantError(Exception):
    """A job the script cannot vary (status 2)."""


def variants(name):
    """The job's fits: its own start and the starts with the cell or the widths scaled."""
    ins, data, widths, cell = JOBS[name]
    text = open(os.path.join(REFINE, ins)).read()
    if LSQ not in text:
        raise VariantError(f"{name}: {ins} does not hold the least-squares controls {LSQ!r} to replace")
    text = text.replace(LSQ, CD)
    widths = widths or first_label(text, ["UVWP", "FWHM", "GAUSS"])
    cell = cell or first_label(text, ["CELLQ", "CELLO", "CELLH", "CELLC", "CELLT", "CELLM", "CELL"])
    for what, label in (("width", widths), ("cell", cell)):
        if label is None or record_line(text, label) is None:
            raise VariantError(f"{name}: {ins} has no {what} record" + (f" {label}" if label else ""))
    out = [(name + " start", text, data)]
    out += [(f"{name} cell*{f}", scaled(text, cell, 3, f), data) for f in CELL_FACTORS]
    out += [(f"{name} widths*{f}", scaled(text, widths, 3, f), data) for f in WIDTH_FACTORS]
    return out


def run(bindir, label, text, data):
    with tempfile.TemporaryDirectory(prefix="vornik_cd_") as folder:
        with open(os.path.join(folder, "job.ins"), "w") as f:
            f.write(text)
        args = [os.path.join(bindir, "VORNIK"), "job.ins", os.path.join(REFINE, data), "-", "p4", "f5", "d6",
                "m7", "-", "-", "-", "s11", "-"]
        env = dict(os.environ, VORNIK=os.environ.get("VORNIK", os.path.join(ROOT, "data")))
        try:
            p = subprocess.run(args, cwd=folder, env=env, capture_output=True, text=True, errors="replace",
                               timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return {"status": "timeout", "end": f"time limit of {TIMEOUT} s", "of": None, "nfunct": None,
                    "cpu": None, "per_evaluation": None}
        listing = p.stdout
        ofs = OF_LINE.findall(listing)
        nf = NFUNCT_LINE.findall(listing)
        end = ENDING.findall(listing)
        stop = STOP.findall(listing + p.stderr)
        nfunct = int(nf[-1]) if nf else None
        cpu = compare_builds.cpu_seconds(listing)
        return {"status": p.returncode,
                "end": (end[-1] if end else (stop[-1] if stop else ""))[:70].strip(),
                "of": float(ofs[-1]) if ofs else None,
                "nfunct": nfunct,
                "cpu": cpu,
                "per_evaluation": cpu / nfunct if cpu is not None and nfunct else None}


def marks(o, n):
    """The marks of a fit: the new build's time-out, and its evaluations or CPU time per
    evaluation over compare_builds.SLOWER times the old build's."""
    if n["status"] == "timeout" or o["status"] == "timeout":
        return ["TIME-OUT"] if compare_builds.slower(o, n) else []
    out = []
    for key, label in (("nfunct", "EVALUATIONS"), ("per_evaluation", "CPU/EVALUATION")):
        if compare_builds.slower(o, n, key, noise=0.0):
            out.append(f"{label} x{n[key] / o[key]:.2f}")
    return out


def count_text(value, scale=1.0, digits=0):
    return "-" if value is None else f"{value * scale:.{digits}f}"


def main():
    a = compare_builds.two_builds_parser(__doc__).parse_args()
    missing = compare_builds.missing_program("cd_family", a)
    if missing:
        print(missing, file=sys.stderr)
        return 2
    names = a.only or list(JOBS)
    unknown = [n for n in names if n not in JOBS]
    if unknown:
        print(f"cd_family: no such job: {' '.join(unknown)}", file=sys.stderr)
        return 2
    try:
        fits = [v for n in names for v in variants(n)]
    except VariantError as e:
        print(f"cd_family: cannot vary the job {e}", file=sys.stderr)
        return 2
    # Each fit runs in a folder of its own: a build named from here must be found from there.
    old, new = os.path.abspath(a.old), os.path.abspath(a.new)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        runs = [(fit, pool.submit(run, old, *fit), pool.submit(run, new, *fit)) for fit in fits]
        totals = {"old": [0, 0.0], "new": [0, 0.0]}
        timeouts = {"old": 0, "new": 0}
        differ = marked = 0
        for (label, _, _), fo, fn in runs:
            o, n = fo.result(), fn.result()
            same_end = o["status"] == n["status"] and o["end"] == n["end"]
            same_of = (o["of"] == n["of"]) or (o["of"] and n["of"] and abs(o["of"] - n["of"]) <= 1e-5 * abs(o["of"]))
            mark = "same" if same_end and same_of else "DIFFERS"
            differ += mark != "same"
            costs = marks(o, n)
            marked += bool(costs)
            print(f"{label:28s} exit {o['status']} -> {n['status']}  OF {o['of']} -> {n['of']}  "
                  f"NFUNCT {count_text(o['nfunct'])} -> {count_text(n['nfunct'])}  "
                  f"CPU {compare_builds.cpu_text(o['cpu'], o['status'])} -> "
                  f"{compare_builds.cpu_text(n['cpu'], n['status'])} s  "
                  f"CPU/evaluation {count_text(o['per_evaluation'], 1e3, 3)} -> "
                  f"{count_text(n['per_evaluation'], 1e3, 3)} ms  {mark}" + "".join("  " + c for c in costs))
            if not same_end:
                print(f"    old: {o['end']}\n    new: {n['end']}")
            if o["status"] == "timeout" or n["status"] == "timeout":
                for k, r in (("old", o), ("new", n)):
                    timeouts[k] += r["status"] == "timeout"
                continue
            for k, r in (("old", o), ("new", n)):
                totals[k][0] += r["nfunct"] or 0
                totals[k][1] += r["cpu"] or 0.0
    (eo, co), (en, cn) = totals["old"], totals["new"]
    print(f"{len(fits)} fits, {differ} differ, {marked} marked; time-outs {timeouts['old']} -> {timeouts['new']}; "
          f"without the fits either build timed out: evaluations {eo} -> {en} "
          f"(ratio {en / eo if eo else float('nan'):.3f}); CPU {co:.2f} -> {cn:.2f} s "
          f"(ratio {cn / co if co else float('nan'):.3f}); CPU per evaluation "
          f"(ratio {(cn / en) / (co / eo) if eo and en and co else float('nan'):.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
