/*
 * Lists, phase by phase and site by site, the coordinate texts of the equivalent positions. The
 * symmetry operations flagged for a site are printed as they stand; where the inversion doubles
 * the positions, the same operations are printed again with their signs reversed. Between the two
 * steps a position travels as one text of three fixed fields of kComponent characters, so whoever
 * builds such a text must pad each field.
 */
#include "crystal/eqpos.hpp"

#include "shared/parsing.hpp"
#include "crystal/model.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace crystal {

namespace {

using shared::ix;

constexpr std::size_t kComponent = 10;  // characters of one component text

// The translations that lattice centring adds, for the class-hkl condition code.
const char* centring_line(int LC) {
  switch (LC) {
    case 4:
      return "(0,0,0)+  (0,1/2,1/2)+";
    case 5:
      return "(0,0,0)+  (1/2,0,1/2)+";
    case 6:
      return "(0,0,0)+  (1/2,1/2,0)+";
    case 7:
      return "(0,0,0)+  (0,1/2,1/2)+  (1/2,0,1/2)+  (1/2,1/2,0)";
    case 13:
      return "(0,0,0)+  (1/2,1/2,1/2)+";
    case 14:
      return "(0,0,0)+  (2/3,1/3,1/3)+  (1/3,2/3,2/3)+";
    case 15:
      return "(0,0,0)+  (1/3,2/3,1/3)+  (2/3,1/3,2/3)+";
    default:
      return nullptr;
  }
}

// One component combined with the inversion: a leading minus is dropped, any other
// leading character gets a minus before it, and further signs are exchanged.
std::string negate_component(std::string_view comp) {
  // Blanks are skipped and the result is left-justified: "-x+1/2" becomes "x-1/2", "x" becomes
  // "-x" and "1/2-y" becomes "-1/2+y". Output ends at ten characters, so a component without a
  // leading sign should have at most nine, as the added minus takes one.
  std::string out(kComponent, ' ');
  std::size_t e = 0;  // next output position, 0-based
  std::size_t k = 0;
  auto next_nonblank = [&]() {
    while (k < comp.size() && comp[k] == ' ') ++k;
    return k < comp.size();
  };
  while (e < kComponent && next_nonblank()) {
    const char ch = comp[k++];
    if (e == 0 && ch == '-') {
      if (next_nonblank()) out[0] = comp[k++];
      e = 1;
    } else if (e == 0 && ch != '+') {
      out[0] = '-';
      out[1] = ch;
      e = 2;
    } else {
      out[e++] = ch == '+' ? '-' : ch == '-' ? '+' : ch;
    }
  }
  return out;
}

}  // namespace

std::string minus_text(std::string_view text) {
  // Padding to 30 characters keeps the three substr calls in range for a shorter text.
  const std::string t = shared::padded(text, 3 * kComponent);
  std::string out;
  for (std::size_t c = 0; c < 3; ++c) out += negate_component(std::string_view(t).substr(c * kComponent, kComponent));
  return out;
}

void minus(const crystal::Model& m, std::string_view text) {
  const std::string t = minus_text(text);
  fortio::write(m.listing(), "(21X,3(A,3X))", t.substr(0, kComponent), t.substr(kComponent, kComponent),
                t.substr(2 * kComponent, kComponent));
}

void eqpos(const crystal::Model& m) {
  const auto& c = m.controls();
  const auto& S = m.sites();
  const auto& T = m.site_symmetry();
  const auto& sp = m.species();
  auto& out = m.listing();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int nsite = S.NSITE[ix(p)];
    // From NMODE 4 on, a phase without sites is left out; in lower modes it still gets its
    // heading.
    if (c.NMODE >= 4 && nsite == 0) continue;
    const auto& ph = m.phases()[ix(p)];
    fortio::write(out, "(//11X,A,A)", "Equivalent positions for each site in ", ph.name_field());
    if (const char* line = centring_line(ph.ICOND[7])) fortio::write(out, "(13X,A/)", line);

    for (int s = 1; s <= nsite; ++s) {
      const int isame = S.ISAME[ix(p)][ix(s)];
      const std::string suffix = isame != 0 ? shared::intchr(isame) : std::string();
      fortio::write(out, "(1X,12X,A5,A)", shared::padded(sp.SPNAME[ix(S.ISPEC[ix(p)][ix(s)])], 5), suffix);

      const auto& flags = T.IEQFLG[ix(p)][ix(s)];
      const int icents = T.ICENTS[ix(p)][ix(s)];
      // The leading '+' is Fortran carriage control for printing over the previous line, so the
      // text joins the line with the atom's name; 26X carries it past the name.
      if (ph.NCENTR == 1)
        fortio::write(out, "('+',26X,'Factor =',I2,5X,'neq =',I4)", icents, site_multiplicity(m, p, s));
      else
        fortio::write(out, "('+',26X,'neq =',I4)", site_multiplicity(m, p, s));

      // Padding puts the joined text below into the fixed fields that minus cuts apart; unpadded,
      // the second and third components would slide into the wrong field.
      auto component = [&](int i, std::size_t j) { return shared::padded(ph.ops[ix(i)].SYMTXT[j], kComponent); };
      for (int i = 1; i <= ph.NS; ++i)
        if (flags[ix(i)] == 1)
          fortio::write(out, "(21X,3(A10,3X))", component(i, 0), component(i, 1), component(i, 2));
      // The inverted positions follow the direct ones in the same order, and only if ICENTS is 2;
      // otherwise the site's list ends with the flagged operations.
      if (ph.NCENTR == 1 && icents == 2)
        for (int i = 1; i <= ph.NS; ++i)
          if (flags[ix(i)] == 1) minus(m, component(i, 0) + component(i, 1) + component(i, 2));
    }
  }
}

}  // namespace crystal
