#!/usr/bin/python3
"""Writes the fixture spgri and spgra (run in this folder). Every operation list is
checked against cctbx: its operations belong to the group, and with the centring
and the inversion at the origin they give its order. Record 62/2 (NS = 0) is a
decoy for the skipping of records; it is no real setting."""
from cctbx import sgtbx
def rec(num, st, laue, nc, sym, cond, ops, zero_blank=True):
    lines=[f"{num:3d}{st:3d}{laue:3d}{nc:3d}{len(ops):3d}   {sym}"]
    lines.append("".join((f"{c:2d}" if (c or not zero_blank) else "  ") for c in cond).rstrip())
    lines+=ops
    return lines
def cond(**kw):
    names=["00l","0k0","0kl","h00","h0l","hk0","hkl","0kk","hh0","hhl","h0h","hkk","hkh","hhh"]
    c=[0]*14
    for k,v in kw.items(): c[names.index(k.replace('_',''))]=v
    return c
def check(sym, ops):
    g=sgtbx.space_group_info(sym).group()
    all_=set(str(op.mod_positive()) for op in g.all_ops())
    missing=[o for o in ops if str(sgtbx.rt_mx(o).mod_positive()) not in all_]
    assert not missing,(sym,missing)
    n=len(ops)*g.n_ltr()*(2 if g.is_origin_centric() else 1)
    assert n==g.order_z(),(sym,n,g.order_z())
spgri=[]
o=["x,y,z"]; check("P1",o); spgri+=rec(1,1,1,0,"P1",cond(),o)
o=["x,y,z"]; check("P-1",o); spgri+=rec(2,1,1,1,"P-1",cond(),o,zero_blank=False)
o=["x,y,z","-x,-y+1/2,z+1/2"]; check("P 1 1 21/b",o); spgri+=rec(14,1,4,1,"P1121/b",cond(_00l=3,hk0=2),o)
o=["x,y,z","-x,y+1/2,-z+1/2"]; check("P 1 21/c 1",o); spgri+=rec(14,2,3,1,"P121/c1",cond(_0k0=2,h0l=3),o)
o=["x,y,z","-x,-y,z"]; check("B 1 1 2/m",o); spgri+=rec(12,1,4,1,"B112/m",cond(hkl=5),o)
spgri+=rec(62,2,5,1,"Pmnb",cond(),[])   # decoy with NS = 0
o=["x,y,z","-x+1/2,-y,z+1/2","-x,y+1/2,-z","x+1/2,-y+1/2,-z+1/2"]; check("Pnma",o)
spgri+=rec(62,1,5,1,"Pnma",cond(_00l=3,_0k0=2,_0kl=4,h00=1,hk0=1),o)
o=["x,y,z","-y,x-y,z","-x+y,-x,z","y,x,-z","x-y,-y,-z","-x,-x+y,-z"]; check("R -3 m :H",o)
spgri+=rec(166,1,11,1,"R-3m",cond(hkl=14),o)
o=["x,y,z","z,x,y","y,z,x","-z,-y,-x","-y,-x,-z","-x,-z,-y"]; check("R -3 m :R",o)
spgri+=rec(166,2,10,1,"R-3m",cond(),o)
spgra=[]
o=["x,y,z"]; check("P1",o); spgra+=rec(1,1,1,0,"P1",cond(),o)
o=["x,y,z","-x+1/2,y,-z"]; check("I 1 2/a 1",o)
spgra+=rec(15,3,3,1,"I12/a1",cond(_00l=3,_0k0=2,h00=1,h0l=28,hkl=13),o)
o=["x,y,z","-x+1/2,-y,z+1/2","-x,y+1/2,-z+1/2","x+1/2,-y+1/2,-z","z,x,y","z+1/2,-x+1/2,-y","-z+1/2,-x,y+1/2","-z,x+1/2,-y+1/2",
"y,z,x","-y,z+1/2,-x+1/2","y+1/2,-z+1/2,-x","-y+1/2,-z,x+1/2","y+3/4,x+1/4,-z+1/4","-y+3/4,-x+3/4,-z+3/4","y+1/4,-x+1/4,z+3/4","-y+1/4,x+3/4,z+1/4",
"x+3/4,z+1/4,-y+1/4","-x+1/4,z+3/4,y+1/4","-x+3/4,-z+3/4,-y+3/4","x+1/4,-z+1/4,y+3/4","z+3/4,y+1/4,-x+1/4","z+1/4,-y+1/4,x+3/4","-z+1/4,y+3/4,x+1/4","-z+3/4,-y+3/4,-x+3/4"]
check("I a -3 d",o)
spgra+=rec(230,1,15,1,"Ia-3d",cond(_00l=19,_0kl=27,hhl=9,hkl=13),o)
open("spgri","w").write("\n".join(spgri)+"\n")
open("spgra","w").write("\n".join(spgra)+"\n")
