#!/usr/bin/python3
# Fixture atomic-data file: coefficients from cctbx (it1992, rounded as printed in the
# International Tables), f', f'' from cctbx's Sasaki tables, weights and neutron data
# from periodictable.
from cctbx.eltbx import xray_scattering, sasaki
import periodictable as pt
waves=[2.289726,1.936041,1.788996,1.540593,0.7093171,0.5594218]  # Cr Fe Co Cu Mo Ag
def record(label, elem):
    f=xray_scattering.it1992(label, True).fetch()
    e=getattr(pt, elem)
    l1=f"{label:<5s}    {e.mass:10.4f}"
    coef=[]
    for a,b in zip(f.array_of_a(), f.array_of_b()): coef+= [round(a,5), round(b,5)]
    coef.append(round(f.c(),5)); coef.append(e.neutron.b_c)
    l2=" ".join(f"{v:.5f}".rstrip('0').rstrip('.') if isinstance(v,float) else str(v) for v in coef)
    t=sasaki.table(elem)
    d=[]
    for w in waves:
        x=t.at_angstrom(w); d+=[round(x.fp(),4), round(x.fdp(),4)]
    d+=[e.neutron.absorption, e.neutron.incoherent]
    l3=" ".join(f"{v:.4f}".rstrip('0').rstrip('.') for v in d)
    return [l1,l2,l3]
out=[]
for lab,el in [("Si","Si"),("O","O"),("O2-","O"),("Mn","Mn"),("Fe","Fe"),("Co","Co"),("Cu","Cu"),("Fe3+","Fe")]:
    out+=record(lab,el)
open("asfdc","w").write("\n".join(out)+"\n")
