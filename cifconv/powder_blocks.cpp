// Block 5 (powder specimen and experimental data) and block 6 (refinement data) of the
// CIF, from sections GENERAL, RFACTOR and CONSTR of the intermediate file.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

using namespace cifout;

namespace {

// The number a record holds in free format, read from that record alone; nothing when
// it holds none (a blank or placeholder text), so a short record never takes its value
// from the next one.
template <class T>
std::optional<T> record_value(fortio::RecordFile& tmp, std::string_view section) {
  fortio::StringSource src({next_record(tmp, section)});
  T v{};
  if (!fortio::read_list_from(src, v)) return std::nullopt;
  return v;
}

// A count written as a number of points: an integer record, or a placeholder "0.0".
std::optional<int> record_count(fortio::RecordFile& tmp, std::string_view section) {
  const std::string rec = next_record(tmp, section);
  fortio::StringSource src({rec});
  int n = 0;
  if (fortio::read_list_from(src, n)) return n;
  fortio::StringSource again({rec});
  double x = 0.0;
  if (fortio::read_list_from(again, x) && x == std::floor(x) && std::fabs(x) < 1e9) return static_cast<int>(x);
  return std::nullopt;
}

// Text of a value under Fw.d; a value too wide for the field is written in full.
std::string fixed(double v, int w, int d) {
  return fortio::format_records("(" + fortio::fixed_edit(v, w, d) + ")", fortio::Items(v)).at(0);
}

std::size_t first_nonblank(const std::string& text, std::size_t scan) {
  std::size_t f = 0;
  while (f < scan && f < text.size() && text[f] == ' ') ++f;
  return f;
}

// `len` characters of `text` (blank-padded) from its first non-blank among the first
// `scan` characters, or from character scan + 1 when those are all blank.
std::string from_first_nonblank(std::string text, std::size_t scan, std::size_t len) {
  if (text.size() < scan + len) text.resize(scan + len, ' ');
  return text.substr(first_nonblank(text, scan), len);
}

// The number of points: free-format integer output, from its first non-blank among
// characters 1 to 10 through character 20.
std::string count_text(int n) {
  std::string t = free_record({n});
  t.resize(20, ' ');
  return t.substr(first_nonblank(t, 10));
}

// Radiation of a characteristic X-ray source, told by its wavelength (K-alpha1 lines of
// the targets of the refinement program; International Tables C, Table 4.2.2.1).
std::string radiation_type(std::optional<int> beam, double wavelength) {
  struct Line {
    double lambda;
    const char* text;
  };
  static const Line kLines[] = {{2.289726, "'Cr K\\a~1~'"}, {1.936041, "'Fe K\\a~1~'"}, {1.788996, "'Co K\\a~1~'"},
                                {1.540593, "'Cu K\\a~1~'"}, {0.7093171, "'Mo K\\a~1~'"}, {0.5594218, "'Ag K\\a~1~'"},
                                {1.392250, "'Cu K\\b'"}};
  if (beam && *beam == 1)
    for (const Line& l : kLines)
      if (std::fabs(wavelength - l.lambda) < 0.0005) return l.text;
  return "?";
}

}  // namespace

void write_block5(fortio::RecordFile& cif, fortio::RecordFile& tmp) {
  const char* const G = "GENERAL";
  enter(tmp, 0, kGeneralBegin, G);
  const auto method = record_value<int>(tmp, G);
  if (!method) block_error(G);
  std::optional<int> beam;
  double wavelength = 0.0;
  if (*method == 1) {
    beam = record_value<int>(tmp, G);
    wavelength = record_value<double>(tmp, G).value_or(0.0);
  }
  (void)record_value<double>(tmp, G);  // radius, not used
  (void)record_value<double>(tmp, G);  // density, not used
  const std::optional<int> nmode = record_value<int>(tmp, G);
  const std::optional<double> cthm = record_value<double>(tmp, G);
  enter(tmp, 1, std::string(kGeneralSeparator) + std::string(10, ' '), G);
  // A value the listing does not give (written as "0.0") is unknown.
  std::array<std::optional<double>, 3> range;
  int points = 0;  // 0: not given
  if (*method == 1) {
    for (auto& v : range) {
      v = record_value<double>(tmp, G);
      if (v && *v == 0.0) v.reset();
    }
    points = std::max(record_count(tmp, G).value_or(0), 0);
  }
  enter(tmp, 0, kPhaseBegin, "PHASE");
  const std::optional<int> nphase = record_value<int>(tmp, "PHASE");
  if (!nphase || *nphase < 1) block_error("PHASE");

  block_head(cif);
  put(cif, "# POWDER SPECIMEN AND EXPERIMENTAL DATA");
  blank(cif);
  put(cif, "data_VORNIK_p_01");
  blank(cif);
  put(cif, "_pd_block_id");
  put(cif, "      '" + block_id("POWSET_01") + "'");
  // The phases of this diffractogram, by the identifiers of their blocks.
  put(cif, "loop_");
  put(cif, "   _pd_phase_block_id");
  for (int p = 1; p <= *nphase; ++p) put(cif, "      '" + block_id(phase_block_name(p)) + "'");
  named(cif, "_pd_meas_datetime_initiated", 12, "?");
  named(cif, "_pd_meas_info_author_name", 14, "?");
  named(cif, "_pd_meas_info_author_email", 13, "?");
  empty_field(cif, "_pd_meas_info_author_address");
  blank(cif);
  // A simulation refines nothing.
  named(cif, "_pd_calc_method", 23, nmode && *nmode == 1 ? "?" : "'Rietveld Refinement'");
  named(cif, "_diffrn_ambient_temperature", 11, "?");
  named(cif, "_diffrn_ambient_environment", 11, "?");
  named(cif, "_diffrn_source", 24, "?");
  named(cif, "_diffrn_source_target", 17, "?");
  named(cif, "_diffrn_source_type", 19, "?");
  named(cif, "_diffrn_measurement_device_type", 7, "?");
  named(cif, "_diffrn_detector", 22, "?");
  named(cif, "_diffrn_detector_type", 17, "?");
  named(cif, "_pd_meas_scan_method", 18, *method != 0 ? "step" : "tof");
  empty_field(cif, "_pd_meas_special_details");
  if (*method != 1) {
    named(cif, "_pd_instr_dist_src/spec", 12, "?");
    named(cif, "_pd_instr_dist_spec/detc", 11, "?");
    named(cif, "_pd_meas_2theta_fixed", 14, "?");
    blank(cif);
    return;
  }
  // A value the listing did not give (no wavelength, no scan range) is unknown ("?"),
  // never a zero that a reader would take for data.
  named(cif, "_diffrn_radiation_type", 16, radiation_type(beam, wavelength));
  named(cif, "_diffrn_radiation_wavelength", 9, wavelength > 0.0 ? fixed(wavelength, 7, 5) : std::string("?"));
  // CTHM = cos**2(2 theta) of a monochromator; 1 means there is none. Neutron listings
  // give no factor: the monochromator is then unknown too.
  named(cif, "_diffrn_radiation_monochromator", 6, cthm && *cthm == 1.0 ? "none" : "?");
  blank(cif);
  const char* const kRange[] = {"_pd_meas_2theta_range_min", "_pd_meas_2theta_range_max", "_pd_meas_2theta_range_inc"};
  for (std::size_t k = 0; k < 3; ++k)
    named(cif, kRange[k], 8, range[k] ? from_first_nonblank(fixed(*range[k], 7, 3), 7, 9) : std::string("?"));
  named(cif, "_pd_meas_number_of_points", 8, points > 0 ? count_text(points) : std::string("?"));
  blank(cif);
}

void write_block6(fortio::RecordFile& cif, fortio::RecordFile& tmp) {
  const char* const R = "RFACTOR";
  const char* const K = "CONSTR";
  enter(tmp, 0, kRfactorBegin, R);
  // A listing without R factors (a simulation) gives an empty section: the values are
  // then unknown. A record that is there but cannot be read is an error.
  std::optional<std::array<double, 5>> rf;  // Rwp, Rp, RR, Re (percent), S
  const std::string rec = next_record(tmp, R);
  if (rec.rfind(kRfactorEnd, 0) != 0) {
    std::array<double, 5> v{};
    fortio::StringSource src({rec});
    if (!fortio::read_list_from(src, v[0], v[1], v[2], v[3], v[4])) block_error(R);
    rf = v;
  }
  enter(tmp, 1, kConstrBegin, K);
  const auto nconstr = record_value<int>(tmp, K);
  if (!nconstr) block_error(K);

  // The R factors as fractions with every digit the listing prints (12.34 % is
  // 0.1234), and S as the final block prints it.
  auto r_text = [&](std::size_t k) {
    if (!rf) return std::string("?");
    return shared::stripped(fixed((*rf)[k] * 0.01, 8, 4));
  };
  const std::string s_text = rf ? shared::stripped(fixed((*rf)[4], 9, 4)) : std::string("?");

  block_head(cif);
  put(cif, "# REFINEMENT DATA");
  blank(cif);
  empty_field(cif, "_pd_proc_ls_special_details");
  blank(cif);
  named(cif, "_pd_proc_ls_profile_function", 6, "?");
  named(cif, "_pd_proc_ls_background_function", 3, "?");
  empty_field(cif, "_pd_proc_ls_pref_orient_corr");
  blank(cif);
  named(cif, "_pd_proc_ls_prof_R_factor", 9, r_text(1));
  named(cif, "_pd_proc_ls_prof_wR_factor", 8, r_text(0));
  named(cif, "_pd_proc_ls_prof_wR_expected", 6, r_text(3));
  empty_field(cif, "_refine_special_details");
  blank(cif);
  named(cif, "_refine_ls_structure_factor_coef", 4, "Inet");
  named(cif, "_refine_ls_matrix_type", 14, "?");
  named(cif, "_refine_ls_weighting_scheme", 9, "?");
  named(cif, "_refine_ls_hydrogen_treatment", 7, "noref");
  named(cif, "_refine_ls_extinction_method", 8, "none");
  named(cif, "_refine_ls_extinction_coef", 10, "?");
  named(cif, "_refine_ls_number_parameters", 8, "?");
  named(cif, "_refine_ls_number_constraints", 7, from_first_nonblank(free_record({*nconstr}), 10, 11));
  named(cif, "_refine_ls_goodness_of_fit_all", 6, s_text);
  blank(cif);
}

}  // namespace cifconv
