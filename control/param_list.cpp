// Printed names of the parameters and the parameter list of the listing.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "control/params.hpp"
#include "control/model.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

constexpr std::size_t kLabelColumn = 26;  // label right-justified in 25 characters, then ":"
// The blank lead lets param put a site's name into the first nine columns and recognise an
// occupancy by finding its text at this exact offset.
const std::string kSiteIndent(shared::kSiteColumn, ' ');

// Used when NPRFN is not 0. The index is the offset added to the phase's KPHBEG, so entries must
// not be moved; entry 0 only fills the place, as the loop starts at 1.
const std::array<const char*, 15> kProfileNamesTch = {
    "",
    "FWHM parameter, U",
    "FWHM parameter, V",
    "FWHM parameter, W",
    "Dummy",
    "Asymmetry parameter, a0",
    "Asymmetry parameter, a1",
    "Asymmetry parameter, a2",
    "Dummy",
    "",  // 9 to 12 by NPRFN
    "",
    "",
    "",
    "Anisotropic strain broadening, Ue",
    "Anisotropic Scherrer broadening, Pe",
};

const std::array<const char*, 15> kProfileNamesGauss = {
    "",
    "Gaussian FWHM parameter, U",
    "Gaussian FWHM parameter, V",
    "Gaussian FWHM parameter, W",
    "Scherrer coefficient for Gaussian broadening, P",
    "Lorentzian Scherrer broadening X",
    "Anisotropic Scherrer broadening, Xe",
    "Strain broadening, Y",
    "Anisotropic strain broadening, Ye",
    "",  // 9, 10 by NASYM
    "",
    "Dummy",
    "Dummy",
    "Dummy",
    "Dummy",
};

const std::array<const char*, 6> kCellNames = {
    "Lattice parameter, a",     "Lattice parameter, b",    "Lattice parameter, c",
    "Lattice parameter, alpha", "Lattice parameter, beta", "Lattice parameter, gamma",
};

// The order must agree with the positions that numpar accepts under a site label: beta12 is
// written at f + 7, the site's eighth parameter, and "beta12" stands for position 8 there.
const std::array<const char*, 6> kBetaNames = {
    "Anisotropic atomic displacement parameter, beta11", "Anisotropic atomic displacement parameter, beta22",
    "Anisotropic atomic displacement parameter, beta33", "Anisotropic atomic displacement parameter, beta12",
    "Anisotropic atomic displacement parameter, beta13", "Anisotropic atomic displacement parameter, beta23",
};

// Names of the members of one individual-peak group, in order.
std::vector<std::string> peak_names(int nprfn, int nmode) {
  // With NPRFN 0 the list starts empty and holds only what NMODE appends. The index of a name is
  // its offset within the group, so the order here is the storage order.
  std::vector<std::string> n;
  if (nprfn == 1) n = {"FWHM", "As", "eta_L", "eta_H"};
  if (nprfn == 2) n = {"FWHM(Lorentz)", "FWHM(Gauss)", "As", "eta_L", "eta_H"};
  if (nprfn == 3) n = {"FWHM", "As", "m_L", "m_H"};
  if (nmode == 3) n.push_back("|Fc|");
  if (nmode == 6) {
    n.push_back("const*|Fc|");
    n.push_back("2-theta(peak)");
  }
  return n;
}

// Fills PARNAM by number, section by section, from the index offsets of the model. P is also
// changed beyond its names: the anisotropic displacement values in P.A are handed to betcon as a
// writable span.
void name_parameters(const control::Model& m, shared::Parameters& P) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const auto& S = m.sites();
  const auto& ph = m.phases();
  auto name = [&P](int k, std::string_view text) {
    P.PARNAM[static_cast<std::size_t>(k)] = shared::padded(text, shared::kLenParnam);
  };
  auto site_name = [&name](int k, std::string_view text) { name(k, kSiteIndent + std::string(text)); };

  if (c.NPRFN != 0) {
    for (int i = 0; i < 4; ++i) name(1 + i, "Peak-shift parameter, t" + std::to_string(i));
  } else {
    name(1, "Zero-point shift, Z");
    name(2, "Specimen-displacement parameter, Ds");
    name(3, "Specimen-transparency parameter, Ts");
    name(4, "Dummy");
  }
  for (int i = 0; i < 4; ++i) name(K.KQ0 + i, "Surface-roughness parameter, q" + std::to_string(i));
  for (int i = 0; i < 12; ++i) name(K.KBKG + i, "Background parameter, b" + std::to_string(i));

  if (K.NPPPAR > 0) {
    const auto members = peak_names(c.NPRFN, c.NMODE);
    for (int n = 1; n <= K.NPPP; ++n) {
      // Groups lie end to end, NPPPAR numbers apart: with NPPPAR = 4 the second group starts at
      // KPH1 + 4. peak_names must not return more than NPPPAR names, or the surplus would run into
      // the next group.
      const int g = K.KPH1 + (n - 1) * K.NPPPAR;
      for (std::size_t j = 0; j < members.size(); ++j) name(g + static_cast<int>(j), members[j]);
    }
  }

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    const int b = K.KPHBEG[up];
    name(b + K.KSCALE, "Scale factor, s");
    for (int o = 1; o <= 14; ++o) {
      const auto uo = static_cast<std::size_t>(o);
      std::string t = c.NPRFN == 0 ? kProfileNamesGauss[uo] : kProfileNamesTch[uo];
      if (c.NPRFN == 0 && o == 9) t = c.NASYM == 0 ? "(Source width)/(detector distance), rs" : "Asymmetry parameter, As";
      if (c.NPRFN == 0 && o == 10) t = c.NASYM == 0 ? "(Detector width)/(detector distance), rd" : "Dummy";
      if (c.NPRFN != 0 && o >= 9 && o <= 12) {
        const bool decay = c.NPRFN == 3;
        const char* kind = decay ? "Decay parameter, m_" : "Mixing parameter, eta_";
        // The four offsets run L0, L1, H0, H1: o = 11 with NPRFN 3 gives "Decay parameter, m_H0",
        // and with another nonzero NPRFN "Mixing parameter, eta_H0".
        t = std::string(kind) + (o <= 10 ? "L" : "H") + ((o % 2) == 1 ? "0" : "1");
      }
      name(b + o, t);
    }
    if (ph[up].NPROR < 3) {
      name(b + K.KPO1, "Preferred-orientation parameter, p1");
      name(b + K.KPO2, "Preferred-orientation parameter, p2");
    } else {
      name(b + K.KPO1, "Preferred-orientation parameter, r");
      name(b + K.KPO2, "Dummy");
    }
    // KCELL counts from 1 and the names from 0. The names fit the cell that celmet reads from
    // these places; after degrad the same places of its vector hold elements of the inverse metric
    // instead.
    for (int i = 1; i <= 6; ++i) name(b + K.KCELL[static_cast<std::size_t>(i)], kCellNames[static_cast<std::size_t>(i - 1)]);
    name(b + K.KOVB, "Overall isotropic atomic displacement parameter, Q");

    int f = b + K.KSITE;
    for (int s = 1; s <= S.NSITE[up]; ++s) {
      const auto us = static_cast<std::size_t>(s);
      site_name(f, shared::kOccupancyName);
      site_name(f + 1, "Fractional coordinate, x");
      site_name(f + 2, "Fractional coordinate, y");
      site_name(f + 3, "Fractional coordinate, z");
      // Tracks the first number after the displacement parameters, where a magnetic moment goes: f
      // + 4 without any, f + 5 after B, f + 10 after the six betas.
      int next = f + 4;
      if (S.IDISP[up][us] == 1) {
        site_name(f + 4, "Isotropic atomic displacement parameter, B");
        next = f + 5;
      } else if (S.IDISP[up][us] == 6) {
        for (int i = 0; i < 6; ++i) site_name(f + 4 + i, kBetaNames[static_cast<std::size_t>(i)]);
        crystal::betcon(m, std::span<double, 6>(&P.A[static_cast<std::size_t>(f + 4)], 6), p);
        next = f + 10;
      }
      const int species = S.ISPEC[up][us];
      // The range test must come first, because it keeps an ISPEC outside 1 to kMaxSpecies from
      // being used as an index into MAGSP.
      if (species >= 1 && species <= shared::kMaxSpecies && m.species().MAGSP[static_cast<std::size_t>(species)] == 1)
        site_name(next, "Magnetic moment, mu");
      // The step is the site's own parameter count, not next, so NPSITE has to agree with the
      // layout named above or all later sites of the phase get shifted names.
      f += S.NPSITE[up][us];
    }

    if (S.MAGPH[up] == 1) {
      // The angles are counted back from the phase's last parameter: three for LAUEG up to 5, one
      // for 6 to 13, and none above that.
      const int e = K.KPHEND[up];
      if (ph[up].LAUEG <= 5) {
        site_name(e - 2, "phi(a)");
        site_name(e - 1, "phi(b)");
        site_name(e, "phi(c)");
      } else if (ph[up].LAUEG <= 13) {
        site_name(e, "phi");
      }
    }
  }
}

}  // namespace

void param(const control::Model& m, shared::Parameters& P, const shared::LabelTable& LT) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  // Must run before the label loop, which edits the finished names in place, and before the values
  // are collected, since betcon is given part of P.A.
  name_parameters(m, P);

  auto& out = m.listing();
  fortio::write(out, "(/,/,11X,'Information on profile and structure parameters')");

  const auto npar = static_cast<std::size_t>(P.NPAR);
  // Indexed by parameter number, with element 0 unused. Parameters that are not the first under a
  // label keep the blanks, so the numbers stay aligned in the listing.
  std::vector<std::string> column(npar + 1, std::string(kLabelColumn, ' '));
  const std::size_t insert_at = c.NPRFN == 2 ? 15 : 6;  // two columns after the first peak name
  for (int L = 1; L <= LT.NLBL; ++L) {
    const auto uL = static_cast<std::size_t>(L);
    const auto e = static_cast<std::size_t>(LT.first_param(L));
    // A label without values (possible in simulation) names no parameter.
    if (LT.NPLBL[uL] <= 0 || e > npar) continue;
    const std::string label = shared::padded(LT.PLABEL[uL], shared::kLenLbl);
    const std::size_t n = shared::len_trim(label);
    // Blanks go in front so that labels of any length end in the same column: a 5-character label
    // gets kLenLbl - 5 of them.
    column[e] = std::string(shared::kLenLbl - n, ' ') + label.substr(0, n) + ":";

    std::string& pn = P.PARNAM[e];
    // The full width guarantees that the fixed offsets used below lie inside the string;
    // std::string throws when replace or compare starts beyond the end.
    pn = shared::padded(pn, shared::kLenParnam);
    if (K.NPPPAR > 0 && shared::is_peak_label(label)) {
      // The fourth character of the label gives the phase and the text from the sixth on gives the
      // peak. A label reading "1_1.0.0" from its fourth character yields "for phase 1: 1 0 0".
      std::string text = "for phase " + label.substr(3, 1) + ": " + label.substr(5, 20);
      std::replace(text.begin(), text.end(), '.', ' ');
      // insert_at is a 1-based column, hence the - 1. Everything from there on is replaced by text
      // of the same width, so the name keeps its kLenParnam characters.
      pn.replace(insert_at - 1, std::string::npos, shared::padded(text, shared::kLenParnam - insert_at + 1));
    }
    if (pn.compare(shared::kSiteColumn, shared::kOccupancyName.size(), shared::kOccupancyName) == 0) {
      // The site's name before "/", in nine columns cut at a whole character.
      const auto slash = label.find('/');
      // Nine characters replace nine, which leaves the occupancy text in its column. A label
      // without "/" gives an empty name and so nine blanks.
      pn.replace(0, 9, shared::padded_whole(label.substr(0, slash == std::string::npos ? 0 : slash), 9));
    }
  }

  // Items are consumed strictly in order by the formats below, so both must change together: ID is
  // added only when NMODE is not 1, and only that format has the I2 field.
  fortio::Items items;
  for (std::size_t k = 1; k <= npar; ++k) {
    items.add(column[k]);
    items.add(static_cast<int>(k));
    items.add(P.A[k]);
    if (c.NMODE != 1) items.add(P.ID[k]);
    items.add(shared::trimmed(P.PARNAM[k]));
  }
  if (c.NMODE != 1) {
    // The heading appears once, because when items remain a Fortran format starts again at its
    // last inner group, here the line for one parameter.
    out << fortio::format_items("(/,40X,'No.',6X,'A',12X,'ID',/,(11X,A,I5,2X,1P,G13.6,5X,I2,6X,A))", items);
  } else {
    out << fortio::format_items("(/,40X,'No.',6X,'A',/,(11X,A,I5,2X,1P,G13.6,6X,A))", items);
  }
}

}  // namespace control
