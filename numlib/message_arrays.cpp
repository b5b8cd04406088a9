// Message vectors, matrices and table rows.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "numlib/message.hpp"
#include "numlib/model.hpp"
#include "numlib/message_impl.hpp"

namespace numlib::mess_detail {
namespace {

// Lays out integer and real vectors, matrices and table rows for the message system. Data is found
// through 1-based pointers kept in parameters 24 (integer) and 25 (real), which move past what was
// printed so that the next action goes on from there. A vector or matrix first gets one field
// width covering all its values, then is cut into lines that fit LL. A table is printed one row
// per call: the row counter lives in the caller's action list, and column groups too wide for the
// line wait in a scratch unit until the last row. False is returned after a usage error or a table
// row.
constexpr std::string_view kNarrowHeading = "Stopped in MESS -- Column width too small in a heading.";

// Pads on the left only: text already as wide as the field comes back uncut, and a negative width
// counts as 0.
std::string right(std::string_view text, int width) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  return text.size() >= w ? std::string(text) : std::string(w - text.size(), ' ') + std::string(text);
}

// Field width and format of a real array from the range of its values.
RealFormat array_format(numlib::Model& m, const std::vector<double>& v) {
  if (v.empty()) return smess_format(m, 0.0, 0.0, 2, true);
  // nearneg and nearpos start at -1 and 1, so they record only nonzero values of magnitude below
  // 1, the ones that need extra decimals.
  double top = v[0], low = v[0], nearneg = -1.0, nearpos = 1.0;
  for (double x : v) {
    if (x > 0.0) {
      top = std::max(top, x);
      nearpos = std::min(nearpos, x);
    } else {
      low = std::min(low, x);
      if (x < 0.0) nearneg = std::max(nearneg, x);
    }
  }
  double big = top, small = nearpos;
  if (low < 0.0) {
    // A minus sign takes one column, as much as one more digit, so positives are scaled by 0.1
    // before comparing. With low = -5 and top = 200, big becomes -20, which is as wide as 200.
    big = std::min(low, -0.1 * top);
    small = std::min(nearpos, -nearneg);
  }
  // small is still 1 when no nonzero value lies below 1, and then follows big. If instead
  // everything is below 1, big takes the size of small but keeps its own sign: 0.5 and 0.02 give
  // 0.02 for both.
  if (small >= 1.0) small = std::abs(big);
  else if (std::abs(big) < 1.0) big = std::copysign(small, big);
  return smess_format(m, big, small, 2, true);
}

// Pieces of a heading or label text from text position pos: each ends with a "$" code
// (H next piece, E last piece); "$#" inserts the number. False for a usage error.
bool pieces(Ctx& c, long& pos, int count, int first_number, std::vector<std::string>& out) {
  out.clear();
  for (int k = 0; k < count; ++k) {
    std::string piece;
    for (;;) {
      // Text that runs out closes the piece, so missing pieces come back empty and out still gets
      // count entries.
      if (c.past_end(pos)) {
        out.push_back(piece);
        break;
      }
      const char ch = c.at(pos++);
      if (ch != '$') {
        piece += ch;
        continue;
      }
      const char letter = c.at(pos++);
      if (letter == '#') {
        // The number rises with each piece: from first_number 3, the text A$#$HB$#$E gives A3 and
        // B4.
        piece += std::to_string(first_number + k);
        continue;
      }
      if (letter != 'H' && letter != 'E') return false;
      out.push_back(piece);
      break;
    }
    if (out.back().size() > 79) return false;
  }
  return true;
}

}  // namespace

bool vector(numlib::Model& m, Ctx& c, int code) {
  auto& s = m.message_state();
  const bool real = code >= 61;
  // Without real data the action prints no values, but the pending line is still written.
  if (real && !s.rvals) {
    messpr(m);
    return true;
  }
  // Index arithmetic in long long: no count in the list can overflow it.
  const long long N = c.arg(1);
  int& ptr = s.MPAR[real ? 25 : 24];
  const int f = ptr;
  // A positive N is a count, and labels start at 1. Otherwise -N is the last index, and labels
  // show true indices. With the pointer at 5, N = 4 and N = -8 both print words 5 to 8, labelled
  // from 1 and from 5.
  const long long last_index = N > 0 ? f + N - 1 : -N;
  const int o = N > 0 ? 0 : f - 1;
  // An empty range (N = 0, or -N below the pointer) writes any pending text and leaves the pointer
  // alone.
  if (last_index < f) {
    if (!s.MLINE.empty()) line_out(m, true);
    return true;
  }
  const auto size = static_cast<long long>(real ? s.nrvals : c.ivals.size());
  if (f < 1 || last_index > size) return usage_error(m), false;
  const int last = static_cast<int>(last_index);
  const int count = last - f + 1;
  const int iw = int_chars(N > 0 ? N : -N);
  // Two indices, a dash and a colon take 2*iw + 2 characters, so lw is the 1-based column where
  // the values begin.
  const int lw = 2 * iw + 3;
  s.first = f;
  s.last = last;
  s.ncols = 1;
  s.ld = 1;
  s.fixed_width = code == 59;
  int fw = 0;
  std::string rf;
  if (!real) {
    fw = mesrfmt(m, c.ivals);
  } else if (code == 63) {
    fw = s.fixed_rw;
    rf = s.rfmt;
  } else {
    const RealFormat F = array_format(m, std::vector<double>(s.rvals + f - 1, s.rvals + last));
    fw = F.width;
    rf = F.text;
  }
  fw = std::max(fw, 1);
  // ptr refers to the parameter itself, so from here on the start of the vector is known only from
  // the copy f.
  ptr = last + 1;
  const int n = std::max(1, (s.LL + 1 - lw) / fw);
  int done = 0;
  auto put = [&](int k) {
    if (real) {
      append(m, real_field(rf, std::span<const double>(s.rvals + f - 1 + done, static_cast<std::size_t>(k))));
    } else {
      for (int j = 0; j < k; ++j) append(m, int_field(c.ivals[static_cast<std::size_t>(f - 1 + done + j)], fw));
    }
    done += k;
  };
  // Go on after a text already in the line when at least half a line's worth fits.
  if (!s.MLINE.empty()) {
    int st = std::max(lw, s.MLPOS() + 1);
    // Moves the start to a column lined up with the rows below, but only when that costs no field.
    // With LL = 128, lw = 7, fw = 4 (n = 30) and 21 characters in the line, st goes from 22 to 23
    // and 26 fields still fit.
    if ((st - lw) / fw + (s.LL - st + 1) / fw < n) st = lw + (st - lw + fw - 1) / fw * fw;
    const int room = (s.LL - st + 1) / fw;
    const int need = std::min(n / 2, count);
    if (room >= need && room > 0) {
      // A vector that fits whole follows the text directly. Padding to st is needed only when more
      // rows come below.
      if (count <= room) {
        put(count);
      } else {
        s.MLINE.resize(static_cast<std::size_t>(st - 1), ' ');
        put(room);
      }
    } else {
      line_out(m, true);
    }
  }
  while (done < count) {
    if (!s.MLINE.empty()) messpr(m);
    const int k = std::min(n, count - done);
    s.MLINE = int_field(o + done + 1, iw) + "-" + int_field(o + done + k, iw) + ":";
    put(k);
  }
  messpr(m);
  return true;
}

bool matrix(numlib::Model& m, Ctx& c, int code) {
  auto& s = m.message_state();
  const bool real = code >= 61;
  if (real && !s.rvals) {
    messpr(m);
    return true;
  }
  const int ld = c.arg(1);
  if (ld <= 0) return true;
  // A count n, or -(100000 a + m) for m rows (columns) from a.
  auto extent = [](long long v, int& first, int& count) {
    // v in long long: -v of the most negative int stays defined.
    first = v >= 0 ? 1 : static_cast<int>((-v) / 100000);
    count = static_cast<int>(v >= 0 ? v : (-v) % 100000);
  };
  int r0 = 1, nr = 0, c0 = 1, nc = 0;
  extent(c.arg(2), r0, nr);
  extent(c.arg(3), c0, nc);
  if (nr <= 0 || nc <= 0) return true;
  const auto size = static_cast<long long>(real ? s.nrvals : c.ivals.size());
  if (r0 < 1 || c0 < 1 || nr > size || nc > size) return usage_error(m), false;
  int& ptr = s.MPAR[real ? 25 : 24];
  const int base = ptr;
  // In long long for the check; every index that passes it fits an int.
  auto index = [&](int i, int j) {
    // Storage is by columns: neighbours in a row lie ld words apart. The result is a 1-based
    // position.
    return static_cast<int>(base + (i - 1) + (j - 1) * static_cast<long long>(ld));
  };
  const long long last_index = base + (r0 + nr - 2) + (c0 + nc - 2) * static_cast<long long>(ld);
  if (base + (r0 - 1) + (c0 - 1) * static_cast<long long>(ld) < 1 || last_index > size)
    return usage_error(m), false;
  const int last = static_cast<int>(last_index);
  if (!s.MLINE.empty()) line_out(m, true);

  int fw = 0;
  std::string rf;
  if (!real) {
    s.first = index(r0, c0);
    // first and last span only the first printed column; ncols and ld lead to the others.
    s.last = index(r0 + nr - 1, c0);
    s.ncols = nc;
    s.ld = ld;
    s.fixed_width = code == 60;
    fw = mesrfmt(m, c.ivals);
  } else if (code == 64) {
    fw = s.fixed_rw;
    rf = s.rfmt;
  } else {
    // The selected block need not be contiguous when ld exceeds its row count, so its values are
    // gathered before the scan.
    std::vector<double> all;
    for (int j = c0; j < c0 + nc; ++j)
      for (int i = r0; i < r0 + nr; ++i) all.push_back(s.rvals[index(i, j) - 1]);
    const RealFormat F = array_format(m, all);
    fw = F.width;
    rf = F.text;
  }

  std::vector<std::string> labels, heads;
  const int rowpos = c.arg(4), colpos = c.arg(5);
  if (rowpos == 0) {
    for (int i = r0; i < r0 + nr; ++i) labels.push_back("Row " + std::to_string(i));
  } else {
    long pos = rowpos;
    if (!pieces(c, pos, nr, r0, labels)) return usage_error(m), false;
  }
  // Zero gives default headings, a positive value reads them from the text, and a negative one
  // leaves heads empty, which drops the heading line.
  if (colpos == 0) {
    for (int j = c0; j < c0 + nc; ++j) heads.push_back("Col" + std::to_string(j));
  } else if (colpos > 0) {
    long pos = colpos;
    if (!pieces(c, pos, nc, c0, heads)) return usage_error(m), false;
  }
  std::size_t lw = 0;
  for (const auto& l : labels) lw = std::max(lw, l.size() + 1);
  for (const auto& h : heads) fw = std::max(fw, static_cast<int>(h.size()) + 1);
  fw = std::max(fw, 1);
  // Columns that do not fit go into further blocks, each repeating the row labels. With LL = 128,
  // lw = 6 and fw = 12, 25 columns print as 10, 10 and 5.
  const int per = std::max(1, (s.LL - static_cast<int>(lw)) / fw);
  for (int g = 0; g < nc; g += per) {
    const int gn = std::min(per, nc - g);
    if (!heads.empty()) {
      s.MLINE.assign(lw, ' ');
      for (int j = g; j < g + gn; ++j) append(m, right(heads[static_cast<std::size_t>(j)], fw));
      messpr(m);
    }
    for (int i = 0; i < nr; ++i) {
      s.MLINE = labels[static_cast<std::size_t>(i)];
      s.MLINE.resize(lw, ' ');
      for (int j = c0 + g; j < c0 + g + gn; ++j) {
        const int at = index(r0 + i, j) - 1;
        if (real) append(m, real_field(rf, std::span<const double>(s.rvals + at, 1)));
        else append(m, int_field(c.ivals[static_cast<std::size_t>(at)], fw));
      }
      messpr(m);
    }
  }
  ptr = last + 1;
  return true;
}

// Length of a table action in words: the code, three arguments and the column words. The last two
// digits of a column word are its repeat count, 0 counting as 1, so 5 columns given as repeats 3
// and 2 make 6 words.
long table_words(std::span<const int> acts, long i) {
  const auto n = static_cast<long>(acts.size());
  const int ncols = i + 3 < n ? acts[static_cast<std::size_t>(i + 3)] : 0;
  long k = i + 4;
  for (int covered = 0; covered < ncols && k < n; ++k)
    covered += std::max(acts[static_cast<std::size_t>(k)] % 100, 1);
  return k - i;
}

bool table_row(numlib::Model& m, Ctx& c, int) {
  auto& s = m.message_state();
  struct Column {
    int kind, decimals, width;
  };
  const int row = std::max(c.arg(1), 1), nrows = c.arg(2), ncols = c.arg(3);
  c.next = c.item + table_words(c.acts, c.item);
  std::vector<Column> cols;
  for (long k = c.item + 4; k < c.next; ++k) {
    const int v = c.acts[static_cast<std::size_t>(k)];
    // A column word packs width, two digits of decimals, one digit of kind and two of repeat:
    // 1203502 means width 12, 3 decimals, kind 5, two columns.
    const Column col{(v / 100) % 10, (v / 1000) % 100, v / 100000};
    if (col.kind < 1 || col.kind > 6 || (col.kind >= 4 && !s.rvals)) return usage_error(m), false;
    for (int r = std::max(v % 100, 1); r > 0 && static_cast<int>(cols.size()) < ncols; --r) cols.push_back(col);
  }
  if (static_cast<int>(cols.size()) < ncols) return usage_error(m), false;

  // Column groups that fit the line; groups after the first carry the row number.
  std::vector<int> starts = {0};
  for (int j = 0, used = 0; j < ncols; ++j) {
    const int w = cols[static_cast<std::size_t>(j)].width;
    // The test on used keeps a first column wider than the line from opening an empty group. Later
    // groups start at 4 for the row number. With LL = 128, ten columns of width 20 split before
    // column 7.
    if (used > 0 && used + w > s.LL) {
      starts.push_back(j);
      used = 4;
    }
    used += w;
  }
  // Only five parameters, 27 to 31, hold the 1-based group starts; unused ones are set to 0.
  if (starts.size() > 5) return usage_error(m), false;
  for (std::size_t g = 0; g < 5; ++g) s.MPAR[27 + g] = g < starts.size() ? starts[g] + 1 : 0;
  starts.push_back(ncols);
  const auto ngroups = starts.size() - 1;
  if (!s.MLINE.empty()) line_out(m, true);

  std::vector<std::string> heads;
  // Headings are read from the text only for row 1, before any text cells of that row.
  if (row == 1) {
    long pos = s.tpos;
    if (!pieces(c, pos, ncols, 1, heads)) return usage_error(m), false;
    s.tpos = pos;
    for (int j = 0; j < ncols; ++j)
      if (static_cast<int>(heads[static_cast<std::size_t>(j)].size()) > cols[static_cast<std::size_t>(j)].width)
        stop(m, kNarrowHeading);
  }
  std::vector<std::string> cells;
  // Cells are filled from left to right, so text pieces, integers and reals are each consumed in
  // column order.
  for (const auto& col : cols) {
    std::string cell;
    if (col.kind == 1) {
      std::vector<std::string> t;
      long pos = s.tpos;
      if (!pieces(c, pos, 1, 1, t)) return usage_error(m), false;
      s.tpos = pos;
      cell = t[0];
    } else if (col.kind == 2) {
      long long v = 0;
      if (!c.next_int(m, v)) return usage_error(m), false;
      cell = int_field(v, col.width);
    } else if (col.kind == 3) {
      cell = int_field(row, col.width);
    } else {
      double v = 0.0;
      if (!c.next_real(m, v)) return usage_error(m), false;
      const std::string fmt = std::string(col.kind == 4 ? "(   99F" : col.kind == 5 ? "(1P,99E" : "(1P,99G") +
                              right(std::to_string(col.width), 2) + "." + right(std::to_string(col.decimals), 2) + ")";
      cell = real_field(fmt, std::span<const double>(&v, 1));
    }
    cells.push_back(right(cell, col.width));
  }

  std::iostream* scratch = nullptr;
  if (ngroups > 1) {
    // The unit number stays in parameter 10, so later rows reach the same held lines.
    if (s.MPAR[10] <= 0) s.MPAR[10] = messgs(m);
    auto it = s.units.find(s.MPAR[10]);
    if (it == s.units.end()) s.units[s.MPAR[10]] = std::make_unique<std::stringstream>();
    scratch = s.units[s.MPAR[10]].get();
  }
  for (std::size_t g = 0; g < ngroups; ++g) {
    std::string head = g ? "    " : "", line = g ? int_field(row, 4) : "";
    for (int j = starts[g]; j < starts[g + 1]; ++j) {
      if (row == 1) head += right(heads[static_cast<std::size_t>(j)], cols[static_cast<std::size_t>(j)].width);
      line += cells[static_cast<std::size_t>(j)];
    }
    if (g == 0) {
      if (row == 1) emit(m, head);
      emit(m, line);
    } else {
      // The group number before the bar lets the last row sort the held lines by group.
      if (row == 1) *scratch << g << '|' << head << '\n';
      *scratch << g << '|' << line << '\n';
    }
  }
  // Writes into the caller's list: passing the same list again prints the next row, and the reset
  // to 1 after the last row readies it for a new table.
  int& counter = c.acts[static_cast<std::size_t>(c.item + 1)];
  counter = row + 1;
  if (row >= nrows) {
    counter = 1;
    if (scratch) {
      std::ostringstream held;
      scratch->seekg(0);
      held << scratch->rdbuf();
      const std::string all = held.str();
      // Group 0 was printed as its rows came in. Each later group is now picked out by its tag, in
      // row order with its heading first.
      for (std::size_t g = 1; g < ngroups; ++g) {
        std::istringstream in(all);
        std::string rec;
        const std::string tag = std::to_string(g) + "|";
        while (std::getline(in, rec))
          if (rec.rfind(tag, 0) == 0) emit(m, rec.substr(tag.size()));
      }
      scratch->clear();
      // Emptied so that the next table does not repeat these lines.
      if (auto* ss = dynamic_cast<std::stringstream*>(scratch)) ss->str("");
    }
  }
  s.MSTATE = 1;
  return false;
}

}  // namespace numlib::mess_detail
