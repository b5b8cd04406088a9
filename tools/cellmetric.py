"""The unit cell and its metric as the refinement holds them, for the tools' scripts.

A cell is (a, b, c, alpha, beta, gamma): lengths in Angstrom, angles in degrees. The
refinement refines the reciprocal metric as six elements in the order of the listing,
g1 = a*^2, g2 = b*^2, g3 = c*^2, g4 = b*c* cos alpha*, g5 = a*c* cos beta*,
g6 = a*b* cos gamma* (Giacovazzo, Fundamentals of Crystallography, ch. 2: the reciprocal
metric is the inverse of the direct one).

Import from a script under tools/ as `import cellmetric` (its folder is on the path when
the script runs); a script in a folder below puts tools/ on sys.path first.
"""
import math

import numpy as np

# The (row, column) of the reciprocal metric tensor that holds g1..g6.
SLOTS = [(0, 0), (1, 1), (2, 2), (1, 2), (0, 2), (0, 1)]


def metric(cell):
    """The direct metric tensor G (Angstrom^2) of a cell."""
    a, b, c = cell[:3]
    ca, cb, cg = (math.cos(math.radians(x)) for x in cell[3:6])
    return np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]])


def reciprocal_tensor(g):
    """The reciprocal metric tensor of the six elements g1..g6."""
    r = np.zeros((3, 3))
    for k, (i, j) in enumerate(SLOTS):
        r[i, j] = r[j, i] = g[k]
    return r


def reciprocal_metric(cell):
    """The six elements g1..g6 of a cell's reciprocal metric."""
    r = np.linalg.inv(metric(cell))
    return np.array([r[i, j] for i, j in SLOTS])


def cell_of_reciprocal(g, degrees=True):
    """The cell of the reciprocal-metric elements g1..g6 (its angles in radians when
    `degrees` is false)."""
    G = np.linalg.inv(reciprocal_tensor(g))
    a, b, c = (math.sqrt(G[i, i]) for i in range(3))
    angles = [math.acos(max(-1.0, min(1.0, x))) for x in (G[1, 2] / (b * c), G[0, 2] / (a * c), G[0, 1] / (a * b))]
    return [a, b, c] + ([math.degrees(x) for x in angles] if degrees else angles)


def volume(cell):
    """The cell volume (Angstrom^3): abc sqrt(1 - cos^2 alpha - cos^2 beta - cos^2 gamma
    + 2 cos alpha cos beta cos gamma)."""
    a, b, c = cell[:3]
    ca, cb, cg = (math.cos(math.radians(x)) for x in cell[3:6])
    return a * b * c * math.sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg)
