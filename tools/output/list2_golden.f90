! Writes the expected texts of the correlation matrix and the pattern table with
! gfortran's own FORMAT processing, for the output tests. The inputs are built so that
! every value is exact in binary (dyadic correlations, 2-theta given in degrees with a
! small offset away from rounding ties) and the C++ test builds the same ones.
! Regenerate from the repository root with
!   gfortran -o /tmp/list2_golden tools/output/list2_golden.f90 && \
!   (cd tests/output/data && /tmp/list2_golden)
program list2_golden
  implicit none
  call one_case('list2_nvar20_npts20.txt', 20, 20)
  call one_case('list2_nvar0_npts250.txt', 0, 250)
  call one_case('list2_nvar20_npts360.txt', 20, 360)
  call one_case('list2_nvar0_npts600.txt', 0, 600)
contains

  ! Point i: 2-theta, yobs and ycalc as the test builds them (degrees for 2-theta).
  subroutine point(i, npts, tt, yo, yc)
    integer, intent(in) :: i, npts
    real(8), intent(out) :: tt, yo, yc
    tt = 5.0d0 + 0.25d0 * i + 0.0001d0
    yo = 12.5d0 * i
    yc = yo - 30.5d0 * (mod(i, 7) - 3)
    if (npts == 20 .and. i == 19) tt = 1000.25d0 + 0.0001d0
    if (npts == 20 .and. i == 20) yo = 12345678.0d0
  end subroutine

  ! Standard deviation of variable i (a power of two) and the correlation of i and j
  ! (a multiple of 1/64, so 100 x rho ends in .5 for odd multiples of 1/8).
  real(8) function sd(i)
    integer, intent(in) :: i
    sd = 2.0d0 ** mod(i, 4)
  end function
  real(8) function rho(i, j)
    integer, intent(in) :: i, j
    if (i == j) then
      rho = 1.0d0
    else
      rho = (mod(7 * min(i, j) + 3 * max(i, j), 129) - 64) / 64.0d0
    end if
  end function

  subroutine one_case(name, nvar, npts)
    character(len=*), intent(in) :: name
    integer, intent(in) :: nvar, npts
    integer :: label(400), lcor(19), n, m, j1, j2, i, j, nfull, rest, ncol, nr, r, g, k, page
    real(8) :: tt(600), yo(600), yc(600), c
    open(10, file=name, status='replace')
    ! Parameters 1..60, those with mod(n, 3) = 1 refined when nvar = 20.
    m = 0
    do n = 1, 60
      if (nvar > 0 .and. mod(n, 3) == 1) then
        m = m + 1
        label(m) = n
      end if
    end do
    write(10, '(//,11X,A)') 'Correlation matrix'
    j1 = 1
    do
      j2 = min(j1 + 18, nvar)
      write(10, '(/,/,13X,19I6)') (label(j), j = j1, j2)
      do i = 1, nvar
        do j = j1, j2
          c = rho(i, j) * sd(i) * sd(j)
          lcor(j - j1 + 1) = nint(100.0d0 * c / sqrt(sd(i)**2 * sd(j)**2))
        end do
        write(10, '(8X,I5,19I6)') label(i), (lcor(j), j = 1, j2 - j1 + 1)
      end do
      if (j2 == nvar) exit
      j1 = j1 + 19
    end do
    do i = 1, npts
      call point(i, npts, tt(i), yo(i), yc(i))
    end do
    nfull = npts / 300
    if (nfull >= 1) then
      write(10, "(('1',/,5X,5('  2O',6X,'Yobs',3X,'Ycalc',4X),/,'+',4X,5('   -',22X),/," // &
                "60(3X,5(1X,F7.3,1X,2(I7,1X),1X),/)))") &
        (((tt(k), nint(yo(k)), nint(yc(k)), k = 300*(page-1) + r, 300*(page-1) + r + 240, 60), r = 1, 60), &
         page = 1, nfull)
    end if
    rest = npts - 300 * nfull
    if (rest > 0) then
      ncol = rest / 60
      nr = rest - 60 * ncol
      write(10, "('1',/,5X,5('  2O',6X,'Yobs',3X,'Ycalc',4X),/,'+',4X,5('   -',22X))")
      do r = 1, nr
        write(10, '(3X,5(1X,F7.3,1X,2(I7,1X),1X))') &
          (tt(300*nfull + 60*(g-1) + r), nint(yo(300*nfull + 60*(g-1) + r)), &
           nint(yc(300*nfull + 60*(g-1) + r)), g = 1, ncol + 1)
      end do
      do r = nr + 1, 60
        write(10, '(3X,5(1X,F7.3,1X,2(I7,1X),1X))') &
          (tt(300*nfull + 60*(g-1) + r), nint(yo(300*nfull + 60*(g-1) + r)), &
           nint(yc(300*nfull + 60*(g-1) + r)), g = 1, ncol)
      end do
    end if
    close(10)
  end subroutine
end program
