#include "control/cyclists.hpp"

#include <algorithm>
#include <string>

#include "shared/insread.hpp"
#include "control/model.hpp"
#include "shared/jobend.hpp"
#include "control/paramref.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/fortio/text.hpp"

namespace control {

namespace {

// Stores the next parameter number of list i; a list holds at most 400.
void store(shared::CycleLists& C, int i, int n, int q) {
  if (n > shared::kMaxCycleParams)
    shared::jobend("Refinable parameters in each cycle may be specified up to " + std::to_string(shared::kMaxCycleParams) +
           " parameters");
  C.IPCYC[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)] = q;
}

}  // namespace

void chkid(const control::Model& m, int q, const std::vector<int>& ID, int NPAR, int& counter, std::string_view named) {
  // The number alone does not say which item of which list the user must mend.
  const std::string naming = named.empty() ? std::string() : fortio::format("(11X,A)", named);
  if (q > NPAR || q < 1)
    shared::stop_after_lines(m.listing(), fortio::format("(/,/,11X,'Bad refinable parameter number: ',I3)", q) + naming);
  if (ID[static_cast<std::size_t>(q)] != shared::kRefined) {
    shared::stop_after_lines(m.listing(),
                             fortio::format("(/,/,11X,'A constant or constrained parameter was regarded ','as a "
                                            "variable one.',/,11X,'Parameter number: ',I3)",
                                            q) +
                                 naming);
  }
  ++counter;
}

void parnum(control::Model& m, const shared::Parameters& P, const shared::LabelTable& L, shared::CycleLists& C) {
  auto& out = m.listing();
  fortio::write(out, "(//11X,A)", "Lines to give variable parameters in iterative cycles");
  int i = 1;  // list
  int n = 1;  // position in list i
  std::string line;

  // The list and the line being read, for messages: " (cycle list 2, line 60 of the
  // control input x.ins: SHIFT,2 /)".
  auto list_and_line = [&]() {
    const std::string line_text = shared::last_line(m);
    return " (cycle list " + std::to_string(i) + (line_text.empty() ? ")" : ", " + line_text.substr(2));
  };
  // Item of columns a..b (1-based) of the current line.
  auto take = [&](int a, int b) {
    if (b < a)
      shared::jobend("A list of variable parameters has '/' where a parameter reference is expected" + list_and_line());
    // A first line without any "/" that holds no valid reference is most often the
    // next record read as the lists, because the block of lists is missing.
    const std::string place = list_and_line();
    std::string where = place;
    if (i == 1 && n == 1 && line.find('/') == std::string::npos)
      where += ": NAUTO = 1 reads the parameters refined in each cycle from a block of lists after " +
               shared::describe(shared::records::kCycles) +
               ", one list per line ended by \"/\", the block closed by \"}\"; are the lists missing?";
    const std::string_view ref =
        std::string_view(line).substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
    store(C, i, n, numpar(P.NPAR, ref, L, where));
    chkid(m, C.IPCYC[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)], P.ID, P.NPAR, n,
          "(reference " + std::string(ref) + " in " + place.substr(2));
  };

  for (;;) {
    if (!shared::read_line_or_eof(m, line))
      shared::jobend("Missing '}' to indicate the end of reference numbers for variable parameters");
    // In a continuation line "}" is an item like any other.
    if (n == 1 && shared::is_block_end(line)) {
      C.NCYCLS = i - 1;
      return;
    }
    fortio::write(out, "(13X,A)", line);
    if (i > shared::kMaxCycleLists) shared::jobend("Refinable parameters in each cycle may be specified up to 50 cycles");

    bool list_ends = true;
    const int last = static_cast<int>(shared::len_trim(line));
    if (last > 0) {
      int u = static_cast<int>(line.find_first_not_of(' ')) + 1;  // start of the current item, 0 between items
      for (int c = u; c <= last; ++c) {
        const char ch = line[static_cast<std::size_t>(c - 1)];
        if (u == 0 && ch == '/') break;
        if (c == last && ch != '/') {
          // The line ends in an item without "/": the list goes on on the next line,
          // for an item of one character as for a longer one.
          take(u == 0 ? c : u, last);
          list_ends = false;
          break;
        }
        if (u > 0 && (ch == ' ' || ch == '/')) {
          take(u, c - 1);
          if (ch == '/') break;
          u = 0;
        } else if (u == 0 && ch != ' ') {
          u = c;
        }
      }
    }
    // A list that goes on on the next line would have taken a word beyond column 80 as
    // its next reference.
    if (!list_ends) {
      const std::size_t record = m.ins().position() - 1;
      const auto& o = m.ins_origins();
      if (record < o.size() && !o[record].words_beyond.empty())
        shared::refuse_beyond(m, o[record].line, o[record].words_beyond);
    }
    if (list_ends) {
      C.NPCYC[static_cast<std::size_t>(i)] = n - 1;
      ++i;
      n = 1;
    }
  }
}

void autseq(const control::Model& m, const shared::Parameters& P, shared::CycleLists& C) {
  const auto& K = m.param_index();
  const auto& ctl = m.controls();
  const auto id = [&](int q) { return P.ID[static_cast<std::size_t>(q)]; };
  const auto at = [&](int p, int offset) { return K.KPHBEG[static_cast<std::size_t>(p)] + K.KSCALE + offset; };

  C.NCYCLS = 0;
  std::vector<int> stage;
  const auto add = [&](int q) {
    if (id(q) == shared::kRefined && std::find(stage.begin(), stage.end(), q) == stage.end()) stage.push_back(q);
  };
  const auto add_offsets = [&](int p, std::initializer_list<int> offsets) {
    for (int o : offsets) add(at(p, o));
  };
  // Ends a stage: one that varies something becomes the next list.
  const auto close = [&]() {
    const bool made = !stage.empty();
    if (made) {
      const int i = ++C.NCYCLS;
      int n = 0;
      for (int q : stage) store(C, i, ++n, q);
      C.NPCYC[static_cast<std::size_t>(i)] = n;
    }
    stage.clear();
    return made;
  };

  const int nphase = ctl.NPHASE;
  const bool pv = ctl.NPRFN != 0;  // NPRFN 1 to 3: widths, asymmetry a0..a2, two shape pairs

  // 1: background, then the scale factors.
  for (int q = K.KBKG; q <= K.KBKG + K.NBKG - 1; ++q) add(q);
  for (int p = 1; p <= nphase; ++p) add(at(p, 0));
  close();

  // 2 to 5: profile widths and asymmetry; the shape parameters; their 2-theta
  // dependence; then all of them together.
  if (ctl.NMODE != 1 && ctl.NMODE != 6) {
    for (int p = 1; p <= nphase; ++p) {
      if (pv)
        add_offsets(p, {1, 2, 3, 5, 6, 7});  // U, V, W, a0, a1, a2
      else
        add_offsets(p, {1, 2, 3, 5, 7});  // U, V, W, X, Y
    }
    close();
    for (int p = 1; p <= nphase; ++p) {
      if (pv)
        add_offsets(p, {9, 11});  // eta_L0, eta_H0 (m_L0, m_H0)
      else
        add_offsets(p, {6, 8});  // Xe, Ye
    }
    close();
    for (int p = 1; p <= nphase; ++p) {
      if (pv)
        add_offsets(p, {10, 12});  // eta_L1, eta_H1 (m_L1, m_H1)
      else
        add_offsets(p, {9});  // rs, or As
    }
    if (close()) {
      for (int p = 1; p <= nphase; ++p) {
        if (pv)
          add_offsets(p, {1, 2, 3, 5, 6, 7, 9, 10, 11, 12});
        else if (ctl.NASYM == 0)
          add_offsets(p, {10});
        else
          add_offsets(p, {1, 2, 3, 9});
      }
      close();
    }
  }

  // 6: lattice parameters.
  for (int p = 1; p <= nphase; ++p)
    for (int i = 1; i <= 6; ++i) add(at(p, K.KCELL[static_cast<std::size_t>(i)]));
  close();

  // 7: preferred orientation with the scale factor of its phase.
  for (int p = 1; p <= nphase; ++p)
    if (id(at(p, K.KPO1)) != shared::kFixed || id(at(p, K.KPO2)) != shared::kFixed) add_offsets(p, {0, K.KPO1, K.KPO2});
  close();

  // 8: the overall displacement parameter and every site parameter.
  for (int p = 1; p <= nphase; ++p)
    for (int q = at(p, K.KOVB); q <= K.KPHEND[static_cast<std::size_t>(p)]; ++q) add(q);
  close();

  // 9 to 11: individual peaks: widths and asymmetry; shape; then everything.
  if (ctl.NMODE != 1 && K.NPPPAR > 0) {
    const int two = ctl.NPRFN == 2 ? 1 : 0;  // NPRFN 2 has two widths
    const auto block = [&](int b) { return K.KPH1 + (b - 1) * K.NPPPAR; };
    for (int b = 1; b <= K.NPPP; ++b)
      for (int q = block(b); q <= block(b) + 1 + two; ++q) add(q);
    close();
    for (int b = 1; b <= K.NPPP; ++b)
      for (int q = block(b) + 2 + two; q <= block(b) + 3 + two; ++q) add(q);
    if (close()) {
      for (int b = 1; b <= K.NPPP; ++b)
        for (int q = block(b); q <= block(b) + K.NPPPAR - 1; ++q) add(q);
      close();
    }
  }
}

}  // namespace control
