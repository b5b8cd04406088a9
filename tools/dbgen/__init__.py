"""Generator of the space-group files (spgri, spgra) and the atomic-data
file (asfdc) from Debian's crystallographic packages.

Every number comes from python3-cctbx, python3-xraylib or
python3-periodictable; nothing is typed in by hand except the file layouts,
the code tables that the readers define, and the characteristic wavelengths
that the program itself uses for its X-ray targets.
"""
