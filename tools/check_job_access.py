#!/usr/bin/env python3
"""Refuses a way to the tables of "the current job" in VORNIK's code.

A job's tables are reached only through the model (view) of that job, which every
routine is given: `m.controls()`, `m.metric()`, `m.listing()`, ... This check refuses
what would bring back a process-wide job: a free accessor of a table (declared, or
called as `shared::controls()`, `pattern::reflcols()`, ...), a `Model::current()`, an
installed-tables template, and a process-wide listing or command line. It also refuses a
read-only view that hands out a table for writing: in a layer's model.hpp, an accessor
marked const returns a const reference (the listing and the machine's note aside, which
a read-only view writes too).
Usage: tools/check_job_access.py   (from anywhere; exit status 1 lists every offending line)
"""
import os
import re
import sys

FOLDERS = ["shared", "numlib", "crystal", "pattern", "refine", "output", "control", "tests", "bench"]
TABLES = ("linear_constraints|controls|ins|job_arrays|sigma_for_params|job_start|listing|params|labels|"
          "param_index|cycle_lists|pattern_data|point_record|output_data|phases|relaxed_reflections|radiation|"
          "reflections|species|error_package|message_state|sfmin_state|silup_state|generator|metric|"
          "scattering_factors|sites|site_symmetry|factor_table|profile_function|plot_stream|read_reflections|"
          "profile_store|profile_derivatives|reflcols|phase_refresh|profile_status|plot_file|lebail_cutoff|"
          "condir_tables|restraint_tables|tables|drawing_occupancy|drivers")
LAYERS = "shared|numlib|crystal|pattern|refine|output|control"
RULES = [
    (re.compile(r"\b(?:%s)::(?:%s)\(\)" % (LAYERS, TABLES)), "a free accessor of the job's tables"),
    (re.compile(r"^[A-Za-z][\w:<>, ]*[&*]\s*(?:%s)\(\);" % TABLES), "a free accessor declared"),
    (re.compile(r"\bModel::current\s*\("), "a current job's model"),
    (re.compile(r"\bInstalled<"), "installed tables"),
    (re.compile(r"\bshared::(?:set_listing|set_command_line|command_argument)\s*\("), "a process-wide listing or command line"),
]


# In a layer's model.hpp: `X& name() const` or `X*& name() const` that is not `const X&`.
WRITABLE_FROM_CONST = re.compile(r"^(?!\s*const\b)\s*[\w:<>, ]*[&*]+\s*(?!listing\b|machine_noted\b)(\w+)\(\) const\b")


def offences(root):
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        if line.lstrip().startswith("//"):
                            continue
                        if name == "model.hpp" and WRITABLE_FROM_CONST.search(line):
                            yield "%s:%d: %s: %s" % (os.path.relpath(path, root), number,
                                                     "a read-only view's table for writing", line.strip())
                        for pattern, what in RULES:
                            if pattern.search(line):
                                yield "%s:%d: %s: %s" % (os.path.relpath(path, root), number, what, line.strip())


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(offences(root))
    for line in found:
        print(line)
    if found:
        print("%d way(s) to a current job; give the routine the job's model instead" % len(found))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
