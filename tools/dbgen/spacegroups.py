"""Space-group records of the two space-group files.

Volume letter A (spgra): per space-group number the settings of cctbx's
space-group symbol table, in the table's order, without the axis variants
whose setting symbol holds a minus sign.  Volume letter I (spgri): the older
conventions: origin at a centre of symmetry where there are two origin
choices, monoclinic groups with unique axis c (setting 1, the unique-axis-b
setting with b and c exchanged: P 1 1 21/b, B 1 1 2/m) and unique axis b
(setting 2), rhombohedral groups on hexagonal (1) and rhombohedral (2) axes.
"""

from fractions import Fraction

from cctbx import sgtbx
from cctbx.array_family import flex
import numpy as np

from . import conditions

MAX_SETTINGS = 9      # the setting is one digit in a specification
MAX_OPERATIONS = 48
OP_WIDTH = 20         # operation lines are read with (A20)
SYMBOL_WIDTH = 10     # SPGSYM is CHARACTER*10
BOX = 12              # indices -12..12 suffice for moduli up to 6

class Setting:
    """One entry of cctbx's symbol table chosen for a file."""

    def __init__(self, volume, number, setting, entry):
        self.volume = volume
        self.number = number
        self.setting = setting
        self.hall = entry.hall().strip()
        self.symbol = entry.hermann_mauguin().strip()
        self.qualifier = entry.qualifier()
        self.extension = entry.extension()
        self.universal = entry.universal_hermann_mauguin().strip()


def _table():
    return list(sgtbx.space_group_symbol_iterator())


def a_settings():
    """Settings of volume A, with the entries of the table that were left
    out because more than nine remained (none with the current table)."""
    by_number = {}
    for e in _table():
        if "-" in e.qualifier():
            continue
        by_number.setdefault(e.number(), []).append(e)
    out, dropped = [], []
    for n in sorted(by_number):
        for i, e in enumerate(by_number[n], start=1):
            if i > MAX_SETTINGS:
                dropped.append(Setting("A", n, i, e))
            else:
                out.append(Setting("A", n, i, e))
    return out, dropped


def i_settings():
    by_number = {}
    for e in _table():
        by_number.setdefault(e.number(), []).append(e)
    out = []
    for n in sorted(by_number):
        entries = by_number[n]
        if 3 <= n <= 15:
            pick = [_unique_axis_c_first_setting(entries),
                    _first(entries, lambda e: e.qualifier() in ("b", "b1"))]
        elif entries[0].extension() in ("H", "R"):
            pick = [_first(entries, lambda e: e.extension() == "H"),
                    _first(entries, lambda e: e.extension() == "R")]
        elif entries[0].extension() in ("1", "2"):
            pick = [_first(entries, lambda e: e.qualifier() == ""
                           and e.extension() == "2")]
        else:
            pick = [entries[0]]
        out.extend(Setting("I", n, i, e) for i, e in enumerate(pick, 1))
    return out


def _tidy_group(hall):
    g = sgtbx.space_group(hall)
    g.make_tidy()
    return g


def _unique_axis_c_first_setting(entries):
    """The older tables' setting with unique axis c: the unique-axis-b
    standard setting with the axes b and c exchanged (P 1 21/c 1 becomes
    P 1 1 21/b, C 1 2/c 1 becomes B 1 1 2/b), found among the table's
    unique-axis-c entries."""
    b = _first(entries, lambda e: e.qualifier() in ("b", "b1"))
    target = sgtbx.space_group(b.hall()).change_basis(
        sgtbx.change_of_basis_op("a,-c,b"))
    target.make_tidy()
    return _first(entries, lambda e: e.qualifier().lstrip("-")[:1] == "c"
                  and _tidy_group(e.hall()) == target)


def _first(entries, pred):
    for e in entries:
        if pred(e):
            return e
    raise LookupError("no entry for space group %d" % entries[0].number())


# ----------------------------------------------------------------------
# Operations

def operation_matrix(rt):
    """Integer rotation rows and the translation (Fractions in [0, 1))."""
    rden = rt.r().den()
    rnum = rt.r().num()
    rows = []
    for j in range(3):
        row = []
        for m in range(3):
            v = Fraction(rnum[3 * j + m], rden)
            if v.denominator != 1:
                raise ValueError("non-integer rotation in %s" % rt)
            row.append(int(v))
        rows.append(tuple(row))
    tden = rt.t().den()
    t = tuple(Fraction(x, tden) % 1 for x in rt.t().num())
    return tuple(rows), t


def component_text(row, t):
    """One component: the coordinate terms in the order x, y, z, the first
    without a plus sign, then the translation as +n/d."""
    out = []
    for coeff, letter in zip(row, "xyz"):
        if coeff == 0:
            continue
        if coeff not in (-1, 1):
            raise ValueError("coefficient %d cannot be written" % coeff)
        sign = "-" if coeff < 0 else ("+" if out else "")
        out.append(sign + letter)
    if not out:
        raise ValueError("component without a coordinate")
    if t != 0:
        if t.numerator > 9 or t.denominator > 9:
            raise ValueError("translation %s is not one digit over one digit"
                             % t)
        out.append("+%d/%d" % (t.numerator, t.denominator))
    return "".join(out)


def operation_text(rows, t):
    text = ",".join(component_text(rows[j], t[j]) for j in range(3))
    if len(text) > OP_WIDTH:
        raise ValueError("operation %s longer than %d characters"
                         % (text, OP_WIDTH))
    return text


# ----------------------------------------------------------------------
# Classification

def centring_code(group):
    """Class-hkl code of the lattice centring of the group."""
    ltr = set()
    for rt in group.ltr():
        den = rt.den()
        v = tuple(Fraction(x, den) % 1 for x in rt.num())
        if any(v):
            ltr.add(v)
    h, t, q = Fraction(1, 2), Fraction(1, 3), Fraction(2, 3)
    table = {
        frozenset(): "P",
        frozenset([(0, h, h)]): "A",
        frozenset([(h, 0, h)]): "B",
        frozenset([(h, h, 0)]): "C",
        frozenset([(0, h, h), (h, 0, h), (h, h, 0)]): "F",
        frozenset([(h, h, h)]): "I",
        frozenset([(q, t, t), (t, q, q)]): "R_obverse",
        frozenset([(t, q, t), (q, t, q)]): "R_reverse",
    }
    key = frozenset(ltr)
    if key not in table:
        raise ValueError("centring %s has no condition code" % sorted(ltr))
    return table[key], conditions.CENTRING_CODE[table[key]]


def unique_axis(group):
    """Unique axis (1 a, 2 b, 3 c) of a monoclinic group: the axis along
    which its twofold rotation (or the rotation of -1 times its mirror)
    keeps the coordinate."""
    for i in range(group.n_smx()):
        rows, _ = operation_matrix(group(0, 0, i))
        det = round(np.linalg.det(np.array(rows, dtype=float)))
        proper = [[det * v for v in r] for r in rows]
        if proper == [[1, 0, 0], [0, 1, 0], [0, 0, 1]]:
            continue
        diag = [proper[j][j] for j in range(3)]
        off = [proper[j][m] for j in range(3) for m in range(3) if j != m]
        if any(off) or sorted(diag) != [-1, -1, 1]:
            raise ValueError("monoclinic rotation off the axes")
        return diag.index(1) + 1
    raise ValueError("no twofold rotation")


def laue_code(group, setting):
    laue = str(group.laue_group_type())
    rhombohedral_axes = (setting.symbol.startswith("R")
                         and setting.extension == "R")
    if laue == "2/m":
        return {1: 2, 2: 3, 3: 4}[unique_axis(group)]
    if laue == "-3":
        return 8 if rhombohedral_axes else 9
    if laue == "-3m":
        return 10 if rhombohedral_axes else 11
    return {"-1": 1, "mmm": 5, "4/m": 6, "4/mmm": 7, "6/m": 12,
            "6/mmm": 13, "m-3": 14, "m-3m": 15}[laue]


# ----------------------------------------------------------------------
# Records

class Record:
    """One space-group record as it is written to a file."""

    def __init__(self, setting):
        self.setting = setting
        group = sgtbx.space_group(setting.hall)
        group.make_tidy()
        self.group = group
        self.order = group.order_z()
        self.laue = laue_code(group, setting)
        self.ncentr = 1 if group.is_origin_centric() else 0
        letter, code = centring_code(group)
        if self.laue in (8, 10):
            # On rhombohedral axes the lattice is primitive; the reader puts
            # its index restriction into class hkl itself.
            if letter != "P":
                raise ValueError("centred cell on rhombohedral axes")
            letter = "R"
        self.centring = code
        self.symbol = setting.symbol
        self._check_symbol(letter)
        self.operations = self._operations()
        self.conditions = self._conditions()

    def _check_symbol(self, letter):
        s = self.symbol
        if len(s) > SYMBOL_WIDTH or "(" in s or "," in s:
            raise ValueError("symbol %r cannot be written" % s)
        if s[0] != letter[0]:
            raise ValueError("symbol %r does not begin with its lattice %s"
                             % (s, letter))

    def _operations(self):
        g = self.group
        if self.ncentr == 1 or not g.is_centric():
            inversions = [0]
        else:
            inversions = [0, 1]
        ops = []
        for i_inv in inversions:
            for i_smx in range(g.n_smx()):
                ops.append(operation_matrix(g(0, i_inv, i_smx)))
        identity = (((1, 0, 0), (0, 1, 0), (0, 0, 1)), (0, 0, 0))
        if ops[0] != identity:
            raise ValueError("first operation is not x,y,z")
        if len(ops) > MAX_OPERATIONS:
            raise ValueError("more than 48 operations")
        return [operation_text(r, t) for r, t in ops]

    def _conditions(self):
        h, k, l = conditions.box(BOX)
        idx = flex.miller_index(list(zip(h.tolist(), k.tolist(),
                                         l.tolist())))
        absent = np.array(self.group.is_sys_absent(idx), dtype=bool)
        region = conditions.generator_region(self.setting.number, self.laue,
                                             self.symbol, h, k, l)
        codes, self.fitted_on_region = conditions.fit_codes(
            self.centring, absent, h, k, l, region)
        ok = conditions.allowed(codes, h, k, l)
        if not np.array_equal(ok[region], ~absent[region]):
            raise ValueError("condition codes do not reproduce the absences")
        self.box_mismatches = int(np.count_nonzero(ok != ~absent))
        return codes

    def lines(self):
        s = self.setting
        head = "%3d%3d%3d%3d%3d   %s" % (s.number, s.setting, self.laue,
                                         self.ncentr, len(self.operations),
                                         self.symbol)
        cond = "".join("%2d" % c for c in self.conditions)
        return [head, cond] + self.operations


def records(settings):
    return [Record(s) for s in settings]
