#include "shared/insread.hpp"

#include "shared/text.hpp"
#include "shared/model.hpp"

namespace shared {

bool read_line_or_eof(const shared::Model& m, std::string& line) {
  std::string rec;
  if (!m.ins().next_record(rec)) return false;
  line = shared::padded(rec, 80);
  return true;
}

std::string read_line(const shared::Model& m, std::string_view what) {
  std::string line;
  if (!read_line_or_eof(m, line))
    jobend("The control input ended before " + std::string(what) + " was read");
  return line;
}

void read_values(const shared::Model& m, std::string_view what, const fortio::InItems& items) {
  const auto r = fortio::read_list(m.ins(), items);
  switch (r.status) {
    case fortio::ReadStatus::ok:
      return;
    case fortio::ReadStatus::end_of_file:
      jobend("The control input ended before " + std::string(what) + " was read");
    case fortio::ReadStatus::error:
      jobend("Invalid value in " + std::string(what) + ": " + r.message);
  }
  jobend("Invalid value in " + std::string(what));
}

void backsp(const shared::Model& m, const std::string& line) {
  // Step back until the record just read is found again, then one more step: the
  // next read returns it.
  auto& f = m.ins();
  const std::string want = shared::padded(line, 80);
  std::string rec;
  while (f.position() > 0) {
    f.backspace();
    const std::size_t at = f.position();
    f.next_record(rec);
    if (shared::padded(rec, 80) == want) {
      f.backspace();
      return;
    }
    // Not this one: go one further back next time.
    while (f.position() > at) f.backspace();
  }
}

}  // namespace shared
