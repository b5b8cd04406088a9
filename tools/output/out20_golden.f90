! Writes the expected plot files of layouts 2, 4 and 5 for the two-phase fixture of
! tests/output/out20_test.cpp with gfortran's own FORMAT processing. Angles are given
! here in degrees (the test stores radians and the writer converts them back, which
! changes none of the printed digits). Regenerate from the repository root with
!   gfortran -o /tmp/out20_golden tools/output/out20_golden.f90 && \
!   (cd tests/output/data && /tmp/out20_golden)
program out20_golden
  implicit none
  integer, parameter :: npts = 13, nrefl = 5, nphase = 2
  real(8) :: tt(npts), yo(npts), yc(npts), bkg(npts), rtt(nrefl), dsp(nrefl), shift(nrefl)
  real(8) :: exreg(2, 2), m, delta
  integer :: iph(nrefl), ih(nrefl), ik(nrefl), il(nrefl), ipk(nrefl), pltopt(27)
  integer :: i, j, k, p, r, nruns, first(101), last(101), list(nrefl, nphase), nlist(nphase)
  character(len=25) :: phname(nphase)
  character(len=80) :: title
  character(len=334) :: buf

  title = 'MgO + Al2O3, synthetic'
  phname(1) = 'Periclase'
  phname(2) = 'Corundum'
  tt = [10.0d0, 10.2d0, 10.4d0, 10.6d0, 11.4d0, 11.6d0, 11.8d0, 12.0d0, 12.2d0, 12.4d0, 12.6d0, 12.8d0, 14.0d0]
  do i = 1, npts
    yo(i) = 100.0d0 * i + 0.5d0
    yc(i) = 100.0d0 * i - 20.5d0
    bkg(i) = 10.5d0 + i
  end do
  exreg(:, 1) = [10.7d0, 11.3d0]
  exreg(:, 2) = [10.9d0, 11.1d0]
  pltopt = 0
  pltopt(1) = 400
  pltopt(2) = 300
  pltopt(4) = 100
  pltopt(5) = 1
  pltopt(7) = -50
  pltopt(8) = 3
  pltopt(9) = 12
  pltopt(10) = 14
  pltopt(11) = 20
  pltopt(12) = 40
  iph = [1, 2, 1, 2, 2]
  ih = [1, 0, 2, 1, 1]
  ik = [1, 1, 0, 0, 1]
  il = [1, 2, 0, 4, 0]
  ipk = [0, 0, 0, 1, 0]
  rtt = [10.3d0, 10.5d0, 11.9d0, 12.1d0, 12.5d0]
  dsp = [8.5874d0, 8.4241d0, 7.4362d0, 7.3136d0, 7.0805d0]
  shift = [0.01d0, -0.02d0, 0.0d0, 0.03d0, 0.0d0]
  nlist = 0
  do k = 1, nrefl
    nlist(iph(k)) = nlist(iph(k)) + 1
    list(nlist(iph(k)), iph(k)) = k
  end do

  ! Layout 2: a gap wider than two steps (0.2 degrees) before point 5 starts run 2; the
  ! gap before the last point is not tested.
  open(10, file='out20_npat2.txt', status='replace')
  nruns = 1
  first(1) = 1
  do i = 2, npts - 1
    if (tt(i) - tt(i - 1) > 2 * 0.2d0) then
      last(nruns) = i - 1
      nruns = nruns + 1
      first(nruns) = i
    end if
  end do
  last(nruns) = npts
  write(10, '(A)') title
  write(10, '(I6,F10.4,2I6)') nruns, 0.2d0, nrefl, nphase
  do r = 1, nruns
    write(10, '(I5,F10.3)') last(r) - first(r) + 1, tt(first(r))
    write(10, '(7(2I7,I6:))') (nint(yo(i)), nint(yc(i)), nint(bkg(i)), i = first(r), last(r))
  end do
  write(10, '(17F8.3)') (rtt(k), k = 1, nrefl)
  write(10, '(140I1)') (iph(k), k = 1, nrefl)
  close(10)

  ! Layout 4: the pattern columns of point 5 stay blank (the midpoint 11.0 lies in an
  ! excluded region); reflection i of each phase beside point i.
  open(10, file='out20_npat4.txt', status='replace')
  do i = 1, npts
    buf = ' '
    m = -1.0d0
    if (i >= 2) m = (tt(i) + tt(i - 1)) * 0.5d0
    if (.not. (i >= 2 .and. (in(1) .or. in(2)))) write(buf(1:46), '(1P,E10.5E1,3E12.5E1)') tt(i), yo(i), yc(i), bkg(i)
    do p = 1, nphase
      if (nlist(p) >= i) then
        k = list(i, p)
        write(buf(36*p + 11:36*p + 46), '(3I4,2F8.3,F8.4)') ih(k), ik(k), il(k), rtt(k) - shift(k), rtt(k), dsp(k)
      end if
    end do
    if (len_trim(buf) == 0) then
      write(10, '(A)') ' '
    else
      write(10, '(A)') buf(1:len_trim(buf))
    end if
  end do
  close(10)

  ! Layout 5: the head of the reliability-factor report ("IGOR"), then the waves, one
  ! NaN line per region that holds the midpoint between points 4 and 5, and the
  ! commands.
  open(10, file='out20_npat5.txt', status='replace')
  write(10, '(A)') 'IGOR'
  write(10, '(A)') 'WAVES/O twoth, yobs, ycal, delta, bg'
  write(10, '(A)') 'BEGIN'
  do i = 1, npts
    delta = yo(i) - yc(i)
    write(10, '(1P,5E12.5E1)') tt(i), yo(i), yc(i), delta, bkg(i)
    if (i < npts) then
      m = (tt(i) + tt(i + 1)) * 0.5d0
      do j = 1, 2
        if (in(j)) write(10, '(A)') 'NaN NaN NaN NaN NaN'
      end do
    end if
  end do
  write(10, '(A)') 'END'
  do p = 1, nphase
    write(10, '(4(A,I1))') 'WAVES/O xphase_', p, ', x0phase_', p, ', yphase_', p, ', d_', p
    write(10, '(A)') 'BEGIN'
    do j = 1, nlist(p)
      k = list(j, p)
      write(10, '(F7.3,F8.3,A,F7.4)') rtt(k) - shift(k), rtt(k), ' 0 ', dsp(k)
    end do
    write(10, '(A)') 'END'
    write(10, '(3(A,I1))') 'WAVES/B/O h_', p, ', k_', p, ', l_', p
    write(10, '(A)') 'BEGIN'
    do j = 1, nlist(p)
      k = list(j, p)
      write(10, '(I3,2I4)') ih(k), ik(k), il(k)
    end do
    write(10, '(A)') 'END'
    write(10, '(3(A,I1))') 'WAVES/O xppp_', p, ', x0ppp_', p, ', yppp_', p
    write(10, '(A)') 'BEGIN'
    do j = 1, nlist(p)
      k = list(j, p)
      if (ipk(k) > 0) write(10, '(F7.3,F8.3,A)') rtt(k) - shift(k), rtt(k), ' 0'
    end do
    write(10, '(A)') 'END'
  end do
  write(10, '(A)') 'X Display ycal,delta vs twoth'
  if (pltopt(5) == 1) then
    write(10, '(A)') 'X AppendToGraph bg vs twoth'
    write(10, '(2A)') 'X ModifyGraph rgb(bg)=(0,0,0),', 'lsize(bg)=0.7'
  end if
  write(10, '(A)') 'X AppendToGraph yobs vs twoth'
  write(10, '(2(A,F7.2))') 'X SetAxis bottom', tt(1), ',', tt(npts)
  if (pltopt(3) /= 0 .and. pltopt(4) /= 0) write(10, '(2(A,I8))') 'X SetAxis left', pltopt(3), ',', pltopt(4)
  do p = 1, nphase
    write(10, '(2(A,I1))') 'X AppendToGraph yphase_', p, ' vs xphase_', p
    write(10, '(2(A,I1))') 'X AppendToGraph yppp_', p, ' vs xppp_', p
  end do
  write(10, '(A)') 'X ModifyGraph lsize(ycal)=0.7,rgb(ycal)=(1,26214,26214)'
  write(10, '(2A)') 'X ModifyGraph mode(yobs)=3,msize(yobs)=1,', 'mrkThick(yobs)=0.4,rgb(yobs)=(39321,1,1)'
  write(10, '(A,I7,A)') 'X ModifyGraph offset(delta)={0,', pltopt(7), '},lsize(delta)=0.7,rgb(delta)=(1,16019,65535)'
  do p = 1, nphase
    write(10, '(A,I1,A,I7,6(A,I1),A)') 'X ModifyGraph offset(yphase_', p, ')={0,', pltopt(10 + p), &
      '},mode(yphase_', p, ')=3,marker(yphase_', p, ')=10,msize(yphase_', p, ')=', pltopt(8), &
      ',mrkThick(yphase_', p, ')=0.6,rgb(yphase_', p, ')=(1,39321,19939)'
    write(10, '(A,I1,A,I7,6(A,I1),A)') 'X ModifyGraph offset(yppp_', p, ')={0,', pltopt(10 + p), &
      '},mode(yppp_', p, ')=3,marker(yppp_', p, ')=10,msize(yppp_', p, ')=', pltopt(8), &
      ',mrkThick(yppp_', p, ')=0.6,rgb(yppp_', p, ')=(29524,1,58982)'
  end do
  write(10, '(2A,I2,2(A,I4),A)') 'X ModifyGraph tick=2,mirror=0,', 'font="Times",fSize=', pltopt(9), ',width=', &
    pltopt(1), ',height=', pltopt(2), ',standoff=0,btLen=3,stLen=2'
  write(10, '(A)') 'X ModifyGraph width=0,height=0,margin(top)=6,margin(right)=14,mirror=2,nticks(bottom)=15,' // &
    'minor=0,manTick=0'
  write(10, '(2A)') 'X ModifyGraph highTrip(left)=999999,', 'notation(left)=1,nticks(left)=7,tickEnab(left)={-0.1,INF}'
  if (pltopt(27) == 1) then
    write(10, '(A)') 'X AppendToGraph yrefl vs xrefl'
    write(10, '(A)') 'X ModifyGraph rgb(yrefl)=(64000,0,64000)'
  end if
  write(10, '(A,I2,A)') 'X Label left "\F''Times''\Z', pltopt(10), 'Intensity"'
  write(10, '(A,I2,A,I2,A)') 'X Label bottom "\F''Times''\Z', pltopt(10), &
    '2\F''Symbol''\f02q\f00\F''Times''  / \F''Symbol''' // char(161) // char(188) // '"'
  close(10)
contains
  logical function in(j)
    integer, intent(in) :: j
    in = exreg(1, j) <= m .and. m <= exreg(2, j)
  end function
end program
