#include "output/simdat.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/parallel.hpp"
#include "output/model.hpp"
#include "output/plotfile.hpp"
#include "output/rflctn.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

constexpr int kPlotFile = 4;  // command-line position of the plot file

using shared::ix;

// Scales the pattern so that its largest value cut to an integer becomes `full`. When
// that integer is below 1 (every value under 1, or none positive) the cut value cannot
// serve; the largest value itself does when it is positive, and otherwise the pattern
// is left as it is.
void scale_pattern(std::vector<double>& YCAL, int NPTS, double full) {
  if (NPTS < 1) return;
  double imax = std::trunc(YCAL[1]);
  double ymax = YCAL[1];
  for (int i = 2; i <= NPTS; ++i) {
    if (YCAL[ix(i)] > imax) imax = std::trunc(YCAL[ix(i)]);
    if (YCAL[ix(i)] > ymax) ymax = YCAL[ix(i)];
  }
  const double divisor = imax >= 1.0 ? imax : ymax;
  if (divisor <= 0.0) return;
  for (int i = 1; i <= NPTS; ++i) YCAL[ix(i)] = YCAL[ix(i)] * full * (1.0 / divisor);
}

// The plot file as the file table names it, created when it does not exist and
// otherwise left as it is (nothing is written to it).
void open_untouched(output::Model& m) {
  const std::string name = shared::openfile(m, kPlotFile);
  if (name.empty()) shared::open_text_output(m, kPlotFile);  // stops, naming the position
  std::ofstream touch(name, std::ios::out | std::ios::app | std::ios::binary);
  if (!touch) shared::jobend("Cannot open the pattern file for plotting (command-line position 4): " + name);
}

void layout2(const output::Model& m, fortio::FileText& out, const std::vector<double>& YCAL, int NPTS,
             const std::string& title, const std::vector<double>& XOBS, double DSTEP, int NREFL) {
  const auto& R = m.reflections();
  out.write("(A80)", shared::padded(title, 80));
  out.write("(I5,F10.3,F10.7,I5)", NPTS, XOBS[1] * shared::kDataRadToDeg, DSTEP * shared::kDataRadToDeg, NREFL);
  fortio::Items counts;
  for (int i = 1; i <= NPTS; ++i) counts.add(nint_field(YCAL[ix(i)]));
  out.write_items("(20I7)", counts);
  fortio::Items positions;
  for (int k = 1; k <= NREFL; ++k) positions.add(R.TWOTH[ix(k)] * shared::kDataRadToDeg);
  out.write_items("(17F8.3)", positions);
}

// Point i beside table entry i while both last, then the points alone. The records are
// formatted in fixed blocks, on the pool's threads when there are several, and put in
// order: the file, and the first number it could not give, are the same whatever the
// number of threads.
void layout4(const output::Model& m, fortio::FileText& out, const std::vector<double>& YCAL, int NPTS,
             const std::vector<double>& XOBS, int NREFL) {
  const auto& R = m.reflections();
  const int nbeside = std::min(NPTS, NREFL);
  std::vector<double> shifted(ix(std::max(nbeside, 0)) + 1, 0.0);
  for (int i = 1; i <= nbeside; ++i) shifted[ix(i)] = posdiff(m, i);
  constexpr int kBlock = 128;  // records per block: small enough to share evenly among the threads
  const int nblocks = NPTS > 0 ? (NPTS + kBlock - 1) / kBlock : 0;
  std::vector<fortio::FileText> text(ix(nblocks));
  shared::parallel_for(1, nblocks, 1, [&](int b) {
    fortio::FileText& t = text[ix(b - 1)];
    for (int i = (b - 1) * kBlock + 1; i <= std::min(b * kBlock, NPTS); ++i) {
      const auto ui = ix(i);
      if (i <= nbeside) {
        t.write("(1P,E10.5E1,0P,F9.4,3I4,2F8.3,F8.4)", XOBS[ui] * shared::kDataRadToDeg, YCAL[ui], R.IH[ui], R.IK[ui],
                R.IL[ui], shifted[ui], R.TWOTH[ui] * shared::kDataRadToDeg, R.DSPAC[ui]);
      } else {
        t.write("(1P,E10.5E1,0P,F9.4)", XOBS[ui] * shared::kDataRadToDeg, YCAL[ui]);
      }
    }
  });
  for (const auto& t : text) out.append(t);
}

// IGOR Pro text: the pattern wave, every reflection in the marker waves of phase 1,
// and the commands that draw them.
void layout5(const output::Model& m, fortio::FileText& out, const std::vector<double>& YCAL, int NPTS,
             const std::vector<double>& XOBS, int NREFL) {
  const auto& R = m.reflections();
  const auto& o = m.pattern_data().PLTOPT;
  const auto line = [&out](const char* text) {
    out.put(text);
    out.put("\n");
  };

  line("IGOR");
  line("WAVES/O twoth, ycal");
  line("BEGIN");
  for (int i = 1; i <= NPTS; ++i) out.write("(F7.3,F8.3)", XOBS[ix(i)] * shared::kDataRadToDeg, YCAL[ix(i)]);
  line("END");

  line("WAVES/O xphase_1, x0phase_1, yphase_1, d_1");
  line("BEGIN");
  for (int k = 1; k <= NREFL; ++k)
    out.write("(F7.3,F8.3,A,F7.4)", posdiff(m, k), R.TWOTH[ix(k)] * shared::kDataRadToDeg, " 0 ", R.DSPAC[ix(k)]);
  line("END");

  line("WAVES/B/O h_1, k_1, l_1");
  line("BEGIN");
  for (int k = 1; k <= NREFL; ++k) out.write("(I3,2I4)", R.IH[ix(k)], R.IK[ix(k)], R.IL[ix(k)]);
  line("END");

  line("X Display ycal vs twoth");
  out.write("(2(A,F7.2))", "X SetAxis bottom", XOBS[1] * shared::kDataRadToDeg, ",", XOBS[ix(NPTS)] * shared::kDataRadToDeg);
  line("X SetAxis left -10,105");
  line("X AppendToGraph yphase_1 vs xphase_1");
  out.write("(2A)", "X ModifyGraph lsize(ycal)=0.7,rgb(ycal)=", "(1,16019,65535)");
  // The options stand where the commands have (2A,I1,A) and (A,I2,2(A,I4),A).
  out.write("(4A)", "X ModifyGraph offset(yphase_1)={0,-3.57},",
            "mode(yphase_1)=3,marker(yphase_1)=10,msize(yphase_1)=", igor_number(o[8], 1),
            ",mrkThick(yphase_1)=0.6,rgb(yphase_1)=(3,52428,1)");
  out.write("(7A)", "X ModifyGraph tick=2,mirror=1,font=\"Times\",fSize=", igor_number(o[9], 2),
            ",btLen=5,width=", igor_number(o[1], 4), ",height=", igor_number(o[2], 4), ",standoff=0");
  out.write("(2A)", "X ModifyGraph width=0,height=0,", "margin(right)=20");
  out.write("(2A)", "X ModifyGraph stLen(bottom)=3,", "nticks(bottom)=6,minor(bottom)=1,sep(bottom)=20");
  igor_axis_labels(out, o[10]);
}

}  // namespace

void simdat(output::Model& m, std::vector<double>& YCAL, int NPTS, const std::string& title,
            const std::vector<double>& XOBS, double DSTEP, int NREFL) {
  const int npat = m.controls().NPAT;
  scale_pattern(YCAL, NPTS, npat == 2 ? 100000.0 : 100.0);

  // A refused layout stops before the file is touched: no empty file is left behind.
  if (npat == 3) {
    shared::jobend(
        "A simulated pattern cannot be written with NPAT = 3: that layout serves the outside plotting program "
        "which supplies the grid file fort.7");
  }
  if (npat != 2 && npat != 4 && npat != 5) {
    open_untouched(m);
    return;
  }

  const auto file = shared::open_text_output(m, kPlotFile);
  fortio::FileText text;  // every number of the pattern fits its column, or the file is refused
  if (npat == 2) layout2(m, text, YCAL, NPTS, title, XOBS, DSTEP, NREFL);
  if (npat == 4) layout4(m, text, YCAL, NPTS, XOBS, NREFL);
  if (npat == 5) layout5(m, text, YCAL, NPTS, XOBS, NREFL);
  shared::refuse_unprintable(m, kPlotFile, text);
  *file << text.str();
  file->close();
  if (file->fail())
    shared::jobend("Cannot write the pattern file for plotting (command-line position 4): " +
                    shared::openfile(m, kPlotFile));
}

}  // namespace output
