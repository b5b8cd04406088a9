program golden
  implicit none
  character(5) :: nm(4) = (/'Fe   ','O2-  ','Mn*  ','Fe*  '/)
  real(8) :: a(4,4), b(4,4), c(4), d1(4), d2(4)
  real(8) :: bn(3), sa(3), si(3), cat(3), wt(3), an(3), s, dens
  character(5) :: nn(3) = (/'Fe   ','O    ','Mn*  '/)
  integer :: i, k
  a(:,1) = (/11.7695d0, 7.3573d0, 3.5222d0, 2.3045d0/); b(:,1) = (/4.7611d0, 0.3072d0, 15.3535d0, 76.8805d0/)
  c(1) = 1.0369d0; d1(1) = -1.1794d0; d2(1) = 3.1976d0
  a(:,2) = (/3.7504d0, 2.84294d0, 1.54298d0, 1.62091d0/); b(:,2) = (/16.5151d0, 6.59203d0, 0.3192d0, 43.3486d0/)
  c(2) = 0.24206d0; d1(2) = 0.0464d0; d2(2) = 0.0322d0
  a(:,3) = (/11.2819d0, 7.3573d0, 3.0193d0, 2.2441d0/); b(:,3) = (/5.3409d0, 0.3432d0, 17.8674d0, 83.7543d0/)
  c(3) = 1.0896d0; d1(3) = -0.571d0; d2(3) = 2.8053d0
  a(:,4) = a(:,1); b(:,4) = b(:,1); c(4) = c(1); d1(4) = d1(1); d2(4) = d2(1)
  write(6,100) (i, nm(i), (a(k,i), b(k,i), k=1,4), c(i), d1(i), d2(i), i=1,4)
100 format(//' ',10X,'Coefficients for analytic approximations of scattering factors and dispersion terms'// &
      10X,'No. Atom',4X,'a1',9X,'b1',9X,'a2',9X,'b2',9X,'a3',9X,'b3',9X,'a4',9X,'b4',9X,'c',9X, &
      'DELTF1   DELTF2'/(10X,I2,1X,A5,F10.6,8F11.6,F10.4,F9.4))
  ! neutrons: Fe, O, Mn*
  bn = (/9.45d0, 5.805d0, -3.75d0/); sa = (/2.56d0, 0.0002d0, 13.3d0/)*1.0d-28; si = (/0.4d0, 0.0d0, 0.4d0/)*1.0d-28
  cat = (/0.02d0, 0.03d0, 0.01d0/); wt = (/55.845d0, 15.9994d0, 54.938d0/)
  write(6,200) (i, nn(i), bn(i), sa(i), si(i), cat(i), wt(i), i=1,3)
200 format(//11X,'Scattering lengths, cross sections, and amounts of atoms'// &
      13X,'No.  Atom    b/fm      SIGMAA/m**2   SIGMAI/m**2   CATOM/mol  At.wt.'/ &
      (13X,I2,3X,A5,F8.3,1P,5X,E9.3,5X,E9.3,0P,4X,F7.3,F13.4))
  dens = 5.2d0
  s = sum(cat*wt)
  an = cat*dens*6.0221367d23/s*1.0d6
  write(6,300) (i, nn(i), bn(i), sa(i), si(i), cat(i), wt(i), an(i), i=1,3)
300 format(//11X,'Scattering lengths, cross sections, and amounts of atoms'// &
      13X,'No.  Atom    b/fm      SIGMAA/m**2   SIGMAI/m**2   CATOM/mol  At.wt.       ATOMNO/m**(-3)'/ &
      (13X,I2,3X,A5,F8.3,1P,5X,E9.3,5X,E9.3,0P,4X,F7.3,F13.4,1P,5X,E10.4,0P))
end program
