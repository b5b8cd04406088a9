#include "pattern/memfile.hpp"

#include <cmath>
#include <cstdint>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/model.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"

namespace pattern {

namespace {

// The whole indices: the files may carry any 32-bit value, and a packed key of fewer
// bits would let a far-out record stand in for a reflection of the table.
using Key = std::array<int, 3>;
Key key(int h, int k, int l) { return {h, k, l}; }

constexpr std::string_view kHeader = "$BLEXO binary format";

// The first record (file order) of every index triple, so that matching is linear.
std::map<Key, int> first_records(const ReadReflections& T) {
  std::map<Key, int> m;
  for (int j = T.NRDREF; j >= 1; --j) {
    const auto uj = static_cast<std::size_t>(j);
    m[key(T.IHRD[uj], T.IKRD[uj], T.ILRD[uj])] = j;
  }
  return m;
}

[[noreturn]] void bad_file(const std::string& what, const std::string& name) {
  shared::jobend(what + " in " + name);
}

// One record of either file: the indices and the two values it gives.
struct Record {
  int h = 0, k = 0, l = 0;
  double first = 0.0, second = 0.0;
};

// The record loop of both files: records j = 1, 2, ... from `next(j, record)` (false
// past the file's last record) into the read table, at most `most` of them: the indices
// into IHRD, IKRD, ILRD, the values through `keep(j, record)`; sets NRDREF.
template <class Next, class Keep>
void read_records(ReadReflections& T, int most, Next next, Keep keep) {
  int j = 0;
  Record record;
  while (j < most && next(j + 1, record)) {
    ++j;
    T.hold(j);
    const auto uj = static_cast<std::size_t>(j);
    T.IHRD[uj] = record.h;
    T.IKRD[uj] = record.k;
    T.ILRD[uj] = record.l;
    keep(uj, record);
  }
  T.NRDREF = j;
}

}  // namespace

ReadReflections::ReadReflections() { hold(0); }

void ReadReflections::hold(int j) {
  for (auto* v : {&IHRD, &IKRD, &ILRD}) v->hold(j);
  for (auto* v : {&AMEM, &BMEM, &FCR0, &FCI0, &FSFF}) v->hold(j);
}

void rdmem(Model& m) {
  auto& T = m.read_reflections();
  const std::string name = shared::openfile(m, 9);
  auto file = shared::open_binary_input(m, 9);
  file->rewind();
  std::vector<std::byte> rec;
  std::string header;
  if (file->read_record(rec) != fortio::BinaryRecordReader::Status::ok ||
      !fortio::RecordUnpacker(rec).chars(header, kHeader.size()) || header != kHeader) {
    // The message names the file up to its first "." and the extension fba.
    const auto dot = name.find('.');
    const std::string stem = dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
    shared::jobend(stem + "fba contains an invalid header");
  }
  std::int32_t n = 0;
  if (file->read_record(rec) != fortio::BinaryRecordReader::Status::ok || !fortio::RecordUnpacker(rec).i32(n)) {
    bad_file("Missing or short record count", name);
  }
  if (n < 0 || n > kMaxReadReflections) {
    shared::jobend("The number of reflections in " + name + " (" + std::to_string(n) + ") is outside 0 to " +
                    std::to_string(kMaxReadReflections));
  }
  T.hold(n);
  auto next = [&](int j, Record& r) {
    std::int32_t h = 0, k = 0, l = 0;
    float a = 0.0F, b = 0.0F;
    bool ok = file->read_record(rec) == fortio::BinaryRecordReader::Status::ok;
    if (ok) {
      fortio::RecordUnpacker u(rec);
      ok = u.i32(h) && u.i32(k) && u.i32(l) && u.f32(a) && u.f32(b);
    }
    if (!ok) bad_file("Missing or short reflection record " + std::to_string(j), name);
    r = {h, k, l, a, b};
    return true;
  };
  read_records(T, n, next, [&](std::size_t j, const Record& r) {
    T.AMEM[j] = r.first;
    T.BMEM[j] = r.second;
  });
}
void rdsff(Model& m) {
  auto& T = m.read_reflections();
  const std::string name = shared::openfile(m, 10);
  auto file = shared::open_text_input(m, 10);
  file.rewind();
  std::string line;
  if (!file.next_record(line)) bad_file("Missing title line", name);
  // Record j stands on line j + 1, after the title.
  auto next = [&](int j, Record& r) {
    if (!file.next_record(line)) return false;
    r = Record{};
    const auto read = fortio::read_fmt(line, "(3I4,2F15.4)", r.h, r.k, r.l, r.first, r.second);
    if (read.status == fortio::ReadStatus::error)
      bad_file("Bad line " + std::to_string(j + 1) + " (" + read.message + ")", name);
    // A squared structure factor is never negative; Le Bail start values are taken from it.
    const double f2 = r.second;
    if (!(f2 >= 0.0) || !std::isfinite(f2))
      bad_file("A negative |F|^2 (" + shared::shortest_text(f2) + ") at line " + std::to_string(j + 1), name);
    return true;
  };
  read_records(T, kMaxReadReflections, next, [&](std::size_t j, const Record& r) { T.FCR0[j] = r.second; });
}
void matmem(Model& m) {
  auto& T = m.read_reflections();
  const auto& R = m.reflections();
  for (int j = 1; j <= T.NRDREF; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    T.FCR0[uj] = T.AMEM[uj];
    T.FCI0[uj] = T.BMEM[uj];
  }
  const auto index = first_records(T);
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    if (R.IPHASE[uk] != 1) continue;
    const int sign = R.IBIJV[uk] != 0 ? -1 : 1;
    const int h = sign * R.IH[uk], kk = sign * R.IK[uk], l = sign * R.IL[uk];
    const auto it = index.find(key(h, kk, l));
    const int found = it == index.end() ? 0 : it->second;
    if (found == 0) {
      // Another record's values would silently stand in for this reflection.
      T.AMEM[uk] = 0.0;
      T.BMEM[uk] = 0.0;
      if (R.KA1REF[uk] != 0) continue;  // warned at its K-alpha1 entry
      fortio::write(m.listing(), "(1X,A,3I4,A)", std::string("Warning: reflection"), R.IH[uk], R.IK[uk],
                    R.IL[uk], std::string(" is not in the maximum-entropy file; A = B = 0"));
      continue;
    }
    const auto uj = static_cast<std::size_t>(found);
    T.AMEM[uk] = T.FCR0[uj];
    T.BMEM[uk] = sign * T.FCI0[uj];
  }
}
void matsff(Model& m) {
  auto& T = m.read_reflections();
  const auto& R = m.reflections();
  const auto index = first_records(T);
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    if (R.IPHASE[uk] != 1) continue;
    const auto it = index.find(key(R.IH[uk], R.IK[uk], R.IL[uk]));
    if (it != index.end()) T.FSFF[uk] = T.FCR0(it->second);
  }
}
}  // namespace pattern
