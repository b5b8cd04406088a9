! Writes the expected listing and plot-file texts of the reflection-list and simulated-
! pattern tests with gfortran, from values computed by hand (see the comments): only
! the edit descriptors are gfortran's. Regenerate in this folder with
!   gfortran -o /tmp/rlist_golden rlist_golden.f90 && /tmp/rlist_golden
program rlist_golden
  implicit none
  character(len=10), parameter :: none = '      -   '
  character(len=9), parameter :: dash = '     -   '
  character(len=*), parameter :: row0 = '(10X,I4,I7,I6,2I5,I6,F12.3,F11.5,I9,2A,F8.3,A,I5,F10.5)'
  character(len=*), parameter :: row1 = '(10X,I4,I7,I6,2I5,I6,F12.3,F11.5,A9,I9,2A,F8.3,A,I5,F10.5)'
  character(len=80) :: title  ! the title line is a text of 80 characters

  ! Reflection list after a refinement (mode 0, TCH widths). Scale 100000/max IOBS =
  ! 100000/1000 = 100. Rows in 2-theta order: table entries 3, 1, 2, 4, 5, 6.
  ! Dd/d = w/(2 tan(theta)), w = FWHM in radians: 0.08 deg at 20 deg: 0.0039593;
  ! 0.1 at 30: 0.0032568; 0.1 at 30.08: 0.0032478; 0.12 at 34.5: 0.0033725;
  ! 0.15 at 50: 0.0028072; 0.2 at 60: 0.0030230.
  ! |F(magn)|: sqrt(7.266087) = 2.695568; sqrt(7.266087*0.64*0.5) = 1.524843.
  open(10, file='rlist_rflctn_flag1.txt', status='replace')
  write(10, "(/,12X,'No.',3X,'Phase',3X,'h',4X,'k',4X,'l',4X,'Code',3X,'2-theta',8X,'d',7X,'Iobs',5X,"// &
            "'Ical',2X,'|F(nucl)| |F(magn)|',4X,'POF',5X,'FWHM',4X,'m',5X,'Dd/d')")
  write(10, row1) 1, 2, 0, 0, -1, 1, 20.0d0, 4.43d0, '     W   ', 1200, '    2.0000', '    2.6956', 0.95d0, &
                  '   0.0800', 2, 0.0039593d0
  write(10, row1) 2, 1, 1, 1, 1, 1, 30.0d0, 2.97645d0, '    40000', 41000, '    5.0000', none, 1.0d0, &
                  '   0.1000', 8, 0.0032568d0
  write(10, row1) 3, 1, 1, 1, 1, 2, 30.08d0, 2.97645d0, '  G 20000', 20500, '    5.0000', none, 1.0d0, &
                  '   0.1000', 8, 0.0032478d0
  write(10, row1) 4, 1, 2, 0, 0, 1, 34.5d0, 2.59766d0, '   100000', 150000, '**********', none, 1.1d0, &
                  '   0.1200', 6, 0.0033725d0
  write(10, row1) 5, 1, 2, 2, 0, 1, 50.0d0, 1.8226d0, dash, 28000, '    1.0000', none, 1.0d0, &
                  '   0.1500', 12, 0.0028072d0
  write(10, row1) 6, 2, 3, 1, 1, 1, 60.0d0, 1.5443d0, '     H   ', 5000, '    2.5000', '    1.5248', 1.0d0, &
                  '   0.2000', 24, 0.0030230d0
  close(10)

  ! The same table before the refinement: YINC 40, 500, 250, 1000, 300, 100 on the
  ! scale 100000/1000.
  open(10, file='rlist_rflctn_flag0.txt', status='replace')
  write(10, "(/,12X,'No.',3X,'Phase',3X,'h',4X,'k',4X,'l',4X,'Code',3X,'2-theta',8X,'d',7X,"// &
            "'Ical',2X,'|F(nucl)| |F(magn)|',4X,'POF',5X,'FWHM',4X,'m',5X,'Dd/d')")
  write(10, row0) 1, 2, 0, 0, -1, 1, 20.0d0, 4.43d0, 4000, '    2.0000', '    2.6956', 0.95d0, &
                  '   0.0800', 2, 0.0039593d0
  write(10, row0) 2, 1, 1, 1, 1, 1, 30.0d0, 2.97645d0, 50000, '    5.0000', none, 1.0d0, '   0.1000', 8, 0.0032568d0
  write(10, row0) 3, 1, 1, 1, 1, 2, 30.08d0, 2.97645d0, 25000, '    5.0000', none, 1.0d0, '   0.1000', 8, 0.0032478d0
  write(10, row0) 4, 1, 2, 0, 0, 1, 34.5d0, 2.59766d0, 100000, '**********', none, 1.1d0, '   0.1200', 6, &
                  0.0033725d0
  write(10, row0) 5, 1, 2, 2, 0, 1, 50.0d0, 1.8226d0, 30000, '    1.0000', none, 1.0d0, '   0.1500', 12, 0.0028072d0
  write(10, row0) 6, 2, 3, 1, 1, 1, 60.0d0, 1.5443d0, 10000, '    2.5000', '    1.5248', 1.0d0, '   0.2000', 24, &
                  0.0030230d0
  close(10)

  ! Simulated pattern: five points from 10 to 12 degrees in steps of 0.5, calculated
  ! 100, 2500.7, 1200.25, 50, 0.4, so IMAX = 2500. Reflections (1,0,0) at 11 degrees
  ! shifted by +0.01 (observed 10.99), (1,1,0) at 11.5 shifted by -0.02 (11.52), and
  ! (1,1,1) of phase 2 at 12, unshifted.
  ! NPAT 2: scale 100000/2500 = 40: 4000, 100028, 48010, 2000, 16.
  open(10, file='rlist_simdat_npat2.txt', status='replace')
  title = 'MgO simulation'
  write(10, '(A80)') title
  write(10, '(I5,F10.3,F10.7,I5)') 5, 10.0d0, 0.5d0, 3
  write(10, '(20I7)') 4000, 100028, 48010, 2000, 16
  write(10, '(17F8.3)') 11.0d0, 11.5d0, 12.0d0
  close(10)
  ! NPAT 4 and 5: scale 100/2500 = 0.04: 4, 100.028, 48.01, 2, 0.016.
  open(10, file='rlist_simdat_npat4.txt', status='replace')
  write(10, '(1P,E10.5E1,0P,F9.4,3I4,2F8.3,F8.4)') 10.0d0, 4.0d0, 1, 0, 0, 10.99d0, 11.0d0, 4.2122d0
  write(10, '(1P,E10.5E1,0P,F9.4,3I4,2F8.3,F8.4)') 10.5d0, 100.028d0, 1, 1, 0, 11.52d0, 11.5d0, 2.9785d0
  write(10, '(1P,E10.5E1,0P,F9.4,3I4,2F8.3,F8.4)') 11.0d0, 48.01d0, 1, 1, 1, 12.0d0, 12.0d0, 2.4320d0
  write(10, '(1P,E10.5E1,0P,F9.4)') 11.5d0, 2.0d0
  write(10, '(1P,E10.5E1,0P,F9.4)') 12.0d0, 0.016d0
  close(10)
  ! NPAT 5 with PLTOPT(1) 400, (2) 300, (8) 5, (9) 12, (10) 14.
  open(10, file='rlist_simdat_npat5.txt', status='replace')
  write(10, '(A)') 'IGOR'
  write(10, '(A)') 'WAVES/O twoth, ycal'
  write(10, '(A)') 'BEGIN'
  write(10, '(F7.3,F8.3)') 10.0d0, 4.0d0
  write(10, '(F7.3,F8.3)') 10.5d0, 100.028d0
  write(10, '(F7.3,F8.3)') 11.0d0, 48.01d0
  write(10, '(F7.3,F8.3)') 11.5d0, 2.0d0
  write(10, '(F7.3,F8.3)') 12.0d0, 0.016d0
  write(10, '(A)') 'END'
  write(10, '(A)') 'WAVES/O xphase_1, x0phase_1, yphase_1, d_1'
  write(10, '(A)') 'BEGIN'
  write(10, '(F7.3,F8.3,A,F7.4)') 10.99d0, 11.0d0, ' 0 ', 4.2122d0
  write(10, '(F7.3,F8.3,A,F7.4)') 11.52d0, 11.5d0, ' 0 ', 2.9785d0
  write(10, '(F7.3,F8.3,A,F7.4)') 12.0d0, 12.0d0, ' 0 ', 2.4320d0
  write(10, '(A)') 'END'
  write(10, '(A)') 'WAVES/B/O h_1, k_1, l_1'
  write(10, '(A)') 'BEGIN'
  write(10, '(I3,2I4)') 1, 0, 0
  write(10, '(I3,2I4)') 1, 1, 0
  write(10, '(I3,2I4)') 1, 1, 1
  write(10, '(A)') 'END'
  write(10, '(A)') 'X Display ycal vs twoth'
  write(10, '(2(A,F7.2))') 'X SetAxis bottom', 10.0d0, ',', 12.0d0
  write(10, '(A)') 'X SetAxis left -10,105'
  write(10, '(A)') 'X AppendToGraph yphase_1 vs xphase_1'
  write(10, '(2A)') 'X ModifyGraph lsize(ycal)=0.7,rgb(ycal)=', '(1,16019,65535)'
  write(10, '(2A,I1,A)') 'X ModifyGraph offset(yphase_1)={0,-3.57},', &
      'mode(yphase_1)=3,marker(yphase_1)=10,msize(yphase_1)=', 5, ',mrkThick(yphase_1)=0.6,rgb(yphase_1)=(3,52428,1)'
  write(10, '(A,I2,2(A,I4),A)') 'X ModifyGraph tick=2,mirror=1,font="Times",fSize=', 12, ',btLen=5,width=', 400, &
      ',height=', 300, ',standoff=0'
  write(10, '(2A)') 'X ModifyGraph width=0,height=0,', 'margin(right)=20'
  write(10, '(2A)') 'X ModifyGraph stLen(bottom)=3,', 'nticks(bottom)=6,minor(bottom)=1,sep(bottom)=20'
  write(10, '(A,I2,A)') 'X Label left "\F''Times''\Z', 14, 'Intensity"'
  write(10, '(A,I2,A,I2,A)') 'X Label bottom "\F''Times''\Z', 14, &
      '2\F''Symbol''\f02q\f00\F''Times''  / \F''Symbol'''//char(161)//char(188)//'"'
  close(10)
end program rlist_golden
