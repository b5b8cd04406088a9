#include "output/mkflor.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "crystal/sites.hpp"
#include "output/compos.hpp"
#include "output/model.hpp"
#include "refine/cholesky.hpp"
#include "refine/stdev.hpp"
#include "refine/tables.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

using shared::ix;

// The next drawing-settings line (72 columns) and its first two fields; false at the end
// of the control input or at a line beginning with "}".
bool next_settings_line(output::Model& m, std::string& line, int& n1, int& n2) {
  std::string rec;
  if (!m.ins().next_record(rec) || (!rec.empty() && rec[0] == '}')) return false;
  line = shared::padded(rec, 72);
  n1 = n2 = 0;
  if (!fortio::read_fmt(line, "(2I5)", n1, n2)) {
    const std::string where = shared::ins_line_text(m, m.ins().position() - 1);
    shared::jobend("Columns 1-10 of a drawing-settings line are not two integers: " +
                   (where.empty() ? std::string(shared::trimmed(line)) : where));
  }
  return true;
}

constexpr int kSlots = 10;  // drawing slots per site

// Condition codes of the hkl class and the lattice translations they stand for.
std::vector<std::array<double, 3>> centring_translations(int LC) {
  constexpr double h = 0.5, t1 = 1.0 / 3.0, t2 = 2.0 / 3.0;
  switch (LC) {
    case 4: return {{0.0, h, h}};                          // A
    case 5: return {{h, 0.0, h}};                          // B
    case 6: return {{h, h, 0.0}};                          // C
    case 7: return {{0.0, h, h}, {h, 0.0, h}, {h, h, 0.0}};  // F
    case 13: return {{h, h, h}};                           // I
    case 14:
    case 15: return {{t2, t1, t1}, {t1, t2, t2}};          // R (obverse)
    default: return {};
  }
}

// The drawing settings whose second number is a site count.
bool counts_sites(int n1) {
  return n1 == 101 || n1 == 201 || (n1 >= 207 && n1 <= 211);
}

}  // namespace

fortio::FileText tvror(double T1, double T2, double T3, const std::array<int, 6>& C) {
  // Adding 0.0 turns a negated zero into a plain one.
  const auto t = [](double x) { return (x < 0.0 ? x + 1.0 : x) + 0.0; };
  fortio::FileText line;
  line.write("(3(F11.6,2I2))", t(T1), C[0], C[1], t(T2), C[2], C[3], t(T3), C[4], C[5]);
  return line;
}

fortio::FileText cenops(const std::array<double, 3>& T, const std::array<int, 6>& C, int LC, int FLAG) {
  fortio::FileText out;
  if (FLAG != 0) out.append(tvror(T[0], T[1], T[2], C));
  // The sums are not reduced modulo 1.
  for (const auto& c : centring_translations(LC)) out.append(tvror(T[0] + c[0], T[1] + c[1], T[2] + c[2], C));
  return out;
}

fortio::FileText operation_lines(const output::Model& m, int p) {
  const auto& ph = m.phases()[ix(p)];
  const int LC = ph.ICOND[7];
  fortio::FileText out;
  for (int op = 1; op <= ph.NS; ++op) {
    const auto& S = ph.ops[ix(op)];
    std::array<int, 6> C{};
    std::array<double, 3> T{};
    for (int i = 0; i < 3; ++i) {
      int slot = 0;
      for (int col = 0; col < 3 && slot < 2; ++col) {
        const int e = S.IROT[ix(i)][ix(col)];
        if (e == 1 || e == -1) C[ix(2 * i + slot++)] = e * (col + 1);
      }
      T[ix(i)] = S.TRANS[ix(i)];
    }
    out.append(cenops(T, C, LC, op - 1));  // the identity itself is not listed
    if (ph.NCENTR == 1) {
      for (auto& t : T) t = -t;
      for (auto& c : C) c = -c;
      out.append(cenops(T, C, LC, -1));
    }
  }
  return out;
}

void mkflor(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA) {
  const auto& c = m.controls();
  const int p = c.NDA;
  const auto& ph = m.phases()[ix(p)];
  const auto& S = m.sites();
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto& LC = m.linear_constraints();
  const auto& RT = m.tables();
  const auto& OCCDA = m.drawing_occupancy().OCCDA;
  const int NPAR = P.NPAR;
  const int nsite = S.NSITE[ix(p)];

  fortio::FileText text;  // every number of the drawing file fits its column, or the file is refused
  text.write("(A)", ph.name_field());
  text.write("(4I5)", ph.LAUEG, ph.NCENTR, 2 * static_cast<int>(std::lround(ph.CENFAC)), ph.ICOND[7]);

  // Constraint c belongs to the c-th parameter with code 2.
  std::vector<int> constraint(ix(NPAR) + 1, 0);
  for (int j = 1, n = 0; j <= NPAR; ++j)
    if (P.ID[ix(j)] == shared::kConstrained) constraint[ix(j)] = ++n;

  // Site starts, drawing numbers (10 (s - 1) + slot) and the slots.
  const auto slots_of = [&](int s) { return S.IDISP[ix(p)][ix(s)] + 4; };
  std::vector<int> start(ix(nsite) + 2, 0);
  std::vector<int> drawing(ix(NPAR) + 1, 0);
  start[1] = K.KPHBEG[ix(p)] + K.KSITE;
  for (int s = 1; s <= nsite; ++s) {
    start[ix(s + 1)] = start[ix(s)] + S.NPSITE[ix(p)][ix(s)];
    for (int k = 1; k <= slots_of(s); ++k) {
      const int j = start[ix(s)] + k - 1;
      if (j >= 1 && j <= NPAR) drawing[ix(j)] = kSlots * (s - 1) + k;
    }
  }
  std::vector<std::array<double, kSlots + 1>> value(ix(nsite) + 1);
  std::vector<std::array<int, kSlots + 1>> flag(ix(nsite) + 1);
  for (int s = 1; s <= nsite; ++s) {
    value[ix(s)].fill(0.0);
    flag[ix(s)].fill(0);
  }
  std::vector<int> covariance_params;  // the flagged slots' parameters, in order
  for (int s = 1; s <= nsite; ++s) {
    for (int k = 1; k <= slots_of(s); ++k) {
      const auto j = ix(start[ix(s)] + k - 1);
      value[ix(s)][ix(k)] = A[j];
      if (P.ID[j] == shared::kRefined) {
        flag[ix(s)][ix(k)] = 1;
        covariance_params.push_back(static_cast<int>(j));
      }
      if (P.ID[j] == shared::kConstrained) {
        const auto cn = ix(constraint[j]);
        fortio::Items items(drawing[j], LC.LCNTRM[cn], LC.LCCON[cn]);
        for (int t = 1; t <= std::min(LC.LCNTRM[cn], shared::kMaxLconTerms); ++t) {
          items.add(LC.LCCOEF[cn][ix(t)]);
          const int q = LC.LCPAR[cn][ix(t)];
          items.add(q >= 1 && q <= NPAR ? drawing[ix(q)] : 0);
        }
        text.write_items("(2I5,1P,G14.6,10(1P,G14.6,I5:))", items);
      }
    }
    if (S.IDISP[ix(p)][ix(s)] == 0) value[ix(s)][5] = A[ix(K.KPHBEG[ix(p)] + K.KOVB)];  // the phase's overall Q
    value[ix(s)][1] = OCCDA[ix(s)];
  }

  text.write("(A,I1)", "ENDCON", p);
  text.write("(I5)", kSlots * nsite);
  for (int s = 1; s <= nsite; ++s) {
    const std::string name = shared::padded_whole(P.PARNAM[ix(start[ix(s)])], 9);
    fortio::Items items(name);
    for (int k = 1; k <= std::max(slots_of(s), 5); ++k) items.add(value[ix(s)][ix(k)]);
    text.write_items("(A,1X,10(1P,G14.6:))", items);
  }
  {
    std::vector<int> flags;
    for (int s = 1; s <= nsite; ++s)
      for (int k = 1; k <= kSlots; ++k) flags.push_back(flag[ix(s)][ix(k)]);
    text.write("(150I1)", flags);
  }

  // Covariances of the flagged slots' parameters, upper triangle by rows; the same
  // parameters as the flags, so that the count and the list agree.
  const int NCOV = static_cast<int>(covariance_params.size());
  // The factor of the listing's e.s.d.s (RCHI2 where SI**2 came out negative).
  const double factor = refine::structure_factor(RT, c.NESD);
  std::vector<double> cov;
  cov.reserve(ix(NCOV) * ix(NCOV + 1) / 2);
  for (int a = 0; a < NCOV; ++a) {
    for (int b = a; b < NCOV; ++b) {
      const int va = P.NVARNO[ix(covariance_params[ix(a)])], vb = P.NVARNO[ix(covariance_params[ix(b)])];
      const bool refined = std::min(va, vb) >= 1;
      const std::size_t at = refined ? refine::packed_index(va, vb) : 0;
      cov.push_back(refined && at < RT.COVMAT.size() ? factor * RT.COVMAT[at] : 0.0);
    }
  }
  text.write("(I5)", NCOV);
  text.write("(1P,10G14.6)", cov);

  // Cell: a, b, c and the cosines of the angles; the e.s.d. of a cosine is
  // sin(angle) times the angle's e.s.d. in radians. A right angle has the cosine 0,
  // not the 6.1e-17 that cos(pi/2) leaves in floating point.
  auto cos_degrees = [](double degrees) {
    return std::abs(std::remainder(degrees, 180.0)) == 90.0 ? 0.0 : std::cos(shared::rad(degrees));
  };
  {
    const int kc = K.KPHBEG[ix(p)] + K.KCELL[1];
    fortio::Items items;
    std::array<double, 12> v{};
    for (int i = 0; i < 3; ++i) {
      v[ix(i)] = P.AUSER[ix(kc + i)];
      v[ix(i + 3)] = cos_degrees(P.AUSER[ix(kc + 3 + i)]);
      v[ix(i + 6)] = SIGMA[ix(kc + i)];
      v[ix(i + 9)] = std::fabs(std::sin(shared::rad(P.AUSER[ix(kc + 3 + i)]))) * shared::rad(SIGMA[ix(kc + 3 + i)]);
    }
    for (double x : v) items.add(x);
    text.write_items("(1P,6G14.6/1P,6G14.6)", items);
  }

  text.append(operation_lines(m, p));
  text.write("(A)", "ENDSYM");

  // Drawing settings from the control input, to its end or a line beginning with "}".
  std::string line;
  int n1 = 0, n2 = 0;
  while (next_settings_line(m, line, n1, n2)) {
    if (counts_sites(n1) && n2 != nsite)
      text.write("(2I5,A)", n1, nsite, line.substr(10));
    else
      text.write("(A)", line);
  }

  shared::refuse_unprintable(m, 6, text);
  auto out = shared::open_text_output(m, 6);
  *out << text.str();
  out->close();
}

void check_drawing_settings(output::Model& m) {
  std::string line;
  int n1 = 0, n2 = 0;
  while (next_settings_line(m, line, n1, n2)) {
  }
}

}  // namespace output
