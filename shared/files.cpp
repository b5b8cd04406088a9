#include "shared/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <system_error>

#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/format_parse.hpp"
#include "shared/platform.hpp"

namespace shared {

// One output of the job on its way to its file. The job's table of them lets the error
// stop finish what the writers left open (the plot file stays open until the end).
struct PendingOutput {
  int position = 0;
  std::string name;     // as given on the command line
  std::string target;   // the file replaced at the end, links resolved
  std::string temp;     // where the text goes meanwhile; empty when written in place
  std::function<bool()> finish;  // closes the writer: true when every write succeeded
  bool done = false;
  int temp_slot = -1;   // the temporary's entry among those removed on a signal
  std::vector<std::string>* written_list = nullptr;  // the job's JobStart::outputs_written
};

namespace {

namespace fs = std::filesystem;

constexpr std::array<FileSlot, 12> kFileTable = {{
    {1, 5, false, true, "control input"},
    {2, 3, false, true, "intensity data"},
    {3, 8, false, true, "background"},
    {4, 20, false, false, "pattern file for plotting"},
    {5, 21, false, false, "reflection file for Fourier or maximum-entropy analysis"},
    {6, 9, false, false, "crystal-structure drawing file"},
    {7, 30, true, false, "maximum-entropy reflection file"},
    {8, 10, false, true, "distance/angle listing"},
    {9, 32, true, true, "maximum-entropy result"},
    {10, 22, false, true, "structure-factor file"},
    {11, 23, false, false, "structure-factor list"},
    {12, 9998, false, true, "visualisation file"},
}};

// The files the program reads and then rewrites: the control input and the
// visualisation file.
bool written_in_place(int position) { return position == 1 || position == 12; }

// "the intensity data file", "the pattern file for plotting".
std::string the_file(const FileSlot& slot) {
  const std::string what(slot.what);
  return "the " + what + (what.find("file") == std::string::npos ? " file" : "");
}

std::string describe(const FileSlot& slot, const std::string& name) {
  return the_file(slot) + " (command-line position " + std::to_string(slot.position) +
         (name.empty() ? ")" : "): " + name);
}

// "the X file (command-line position N: name)", for a message that names two files.
std::string position_text(const shared::Model& m, int position) {
  return the_file(file_slot(position)) + " (command-line position " + std::to_string(position) + ": " +
         openfile(m, position) + ")";
}

std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// The control that has the job read or write the file at `position` ("NMEM = 1"), for
// the messages about that position.
std::string asked_by(const shared::Model& m, int position) {
  const auto& c = m.controls();
  const auto is = [](const char* name, int value) { return std::string(name) + " = " + std::to_string(value); };
  switch (position) {
    case 1: return std::string("every job");
    case 3: return is("NBKGD", c.NBKGD);
    case 4: return is("NPAT", c.NPAT);
    case 5: return is("NFR", c.NFR);
    case 6: return is("NDA", c.NDA);
    case 7: return is("NMEM", c.NMEM);
    case 8: return "NC = 1";
    case 10: return is("NSFF", c.NSFF);
    default: return is("NMODE", c.NMODE);  // the intensity data, the MEM result, the Le Bail list
  }
}

// ", which NBKGD = 2 (line 40 of the control input ...) reads": the control line that
// asks for the file at `position`, for the stops about that file; empty where no line
// of the control input asks (the control input itself, the intensity data).
std::string asker_text(const shared::Model& m, int position) {
  if (position <= 2) return {};
  const std::string control = asked_by(m, position);
  const std::string line = value_line(m, control.substr(0, control.find(' ')));
  if (line.empty()) return {};
  return ", which " + control + line + (file_slot(position).read ? " reads" : " writes");
}

std::string required_name(const shared::Model& m, int position) {
  const FileSlot& slot = file_slot(position);
  std::string name = openfile(m, position);
  // The user may have meant another switch rather than forgotten the file.
  if (name.empty()) jobend("No file name was given for " + describe(slot, name) + asker_text(m, position));
  // The control input and the visualisation file are files the job has found already.
  if (!written_in_place(position)) refuse_placeholder(m, position);
  return name;
}

// The file a write to `name` reaches (fortio::link_target).
fs::path resolved(const std::string& name) { return fs::path(fortio::link_target(name)); }

// The folder a name's file is in, as the user would look for it: the folder the name
// gives ("." for a bare name), or, for a link, the folder the links lead into (from the
// working folder where it lies below it).
std::string folder_text(const std::string& name) {
  std::error_code ec;
  const fs::path given(name);
  if (!fs::is_symlink(given, ec)) return given.has_parent_path() ? given.parent_path().string() : ".";
  const fs::path real = resolved(name).parent_path();
  const fs::path here = fs::current_path(ec);
  const fs::path below = ec ? fs::path() : real.lexically_relative(here);
  if (below.empty() || *below.begin() == "..") return real.string();
  return below.string();
}

// The mode the finished file gets: the one of the file it replaces, or what a plain
// create would give (the temporary file is private until then).
fs::perms replacement_perms(const std::string& target) {
  std::error_code ec;
  const auto st = fs::status(target, ec);
  if (!ec && fs::exists(st)) return st.permissions();
  return static_cast<fs::perms>(fortio::new_file_mode());
}

RemoveName remove_name = ::unlink;

// Removes a name the file layer made (a temporary file, a second name of a kept file).
// One it cannot remove (a folder that takes new entries but gives none up) is named in
// a warning on standard error, the only place the user may still look once the job's
// listing is closed, rather than left behind unseen; false then.
bool remove_made(const std::string& name) {
  if (name.empty() || fortio::retry_interrupted([&] { return remove_name(name.c_str()); }) == 0 || errno == ENOENT)
    return true;
  const std::string why = std::strerror(errno);
  std::cerr << "VORNIK: warning: cannot remove " << name << ", a file the job made (" << why
            << "); remove it by hand\n"
            << std::flush;
  return false;
}

// Renames the complete text of `p` into place, going on after an interruption; the
// error's text when it cannot be.
std::error_code rename_into_place(const PendingOutput& p) {
  if (fortio::retry_interrupted([&] { return std::rename(p.temp.c_str(), p.target.c_str()); }) == 0) return {};
  return {errno, std::generic_category()};
}

// Enters `p` among the files the job has put in place, which a signal that ends the job
// from now on names: called while signals are held, in the step that puts it in place,
// so no signal finds the file in place and not named, or named and not in place.
void note_written(const PendingOutput& p) {
  if (p.written_list == nullptr) return;
  p.written_list->push_back(describe(file_slot(p.position), p.name));
  fortio::set_signal_notice("VORNIK: the job was ended by a signal; every file it writes is as it was but for " +
                            files_written_text(*p.written_list) + "\n");
}

bool complete(PendingOutput& p) {
  if (p.done) return true;
  p.done = true;
  bool ok = p.finish ? p.finish() : true;
  p.finish = nullptr;
  if (p.temp.empty()) return ok;
  if (ok) {
    std::error_code ec;
    fs::permissions(p.temp, replacement_perms(p.target), ec);
    const fortio::SignalsHeld held;
    ok = !rename_into_place(p);
    if (ok) note_written(p);
  }
  if (!ok) remove_made(p.temp);
  fortio::leave_temp_file(p.temp_slot);
  return ok;
}

void drop(PendingOutput& p) {
  if (p.done) return;
  p.done = true;
  if (p.finish) (void)p.finish();
  p.finish = nullptr;
  remove_made(p.temp);
  fortio::leave_temp_file(p.temp_slot);
}

std::string write_failure(const PendingOutput& p) {
  return "Cannot write " + describe(file_slot(p.position), p.name);
}

// A new output of `position`: where it is written meanwhile, entered in the job's table.
// `open` opens the writer on a path and says whether it could.
std::shared_ptr<PendingOutput> start_output(shared::Model& m, int position, const std::function<bool(const std::string&)>& open) {
  auto p = std::make_shared<PendingOutput>();
  p->position = position;
  p->name = required_name(m, position);
  p->target = resolved(p->name).string();
  const bool in_place = written_in_place(position);
  const std::string cannot = (in_place ? "Cannot rewrite " : "Cannot create ") + describe(file_slot(position), p->name);

  auto& table = m.job_start().pending_outputs;
  // An earlier writer of the same file is finished: its text goes first, so the later
  // one is what stays.
  for (auto& q : table)
    if (!q->done && q->target == p->target && !complete(*q)) jobend(write_failure(*q));

  struct stat st {};
  const bool exists = ::stat(p->target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) jobend(cannot + " (it is a folder)");
  // A file its owner made read-only is not replaced behind the owner's back.
  if (exists && fortio::write_protected(p->target, st.st_mode)) jobend(cannot + " (it is write-protected)");
  if (!exists || S_ISREG(st.st_mode)) {
    std::string temp = fortio::temp_template(p->target);
    const int fd = fortio::make_entered_temp(temp, p->temp_slot);
    if (fd < 0) jobend(cannot);
    ::close(fd);
    p->temp = temp;
  }
  p->written_list = &m.job_start().outputs_written;
  if (!open(p->temp.empty() ? p->target : p->temp)) {
    remove_made(p->temp);
    fortio::leave_temp_file(p->temp_slot);
    jobend(cannot + (in_place ? " (the new text could not be written); it is left unchanged" : ""));
  }
  table.push_back(p);
  return p;
}

}  // namespace

bool is_placeholder(std::string_view name) { return name == "-" || name == "none"; }

void refuse_placeholder(const shared::Model& m, int position) {
  const std::string name = openfile(m, position);
  if (!is_placeholder(name)) return;
  const FileSlot& slot = file_slot(position);
  jobend(capitalised(the_file(slot)) + " (command-line position " + std::to_string(position) + ") is given as \"" +
         name + "\", the placeholder for a position the job does not use, but " + asked_by(m, position) +
         (slot.read ? " reads" : " writes") + " this file: give its name at position " + std::to_string(position));
}

std::string files_written_text(const std::vector<std::string>& files) {
  std::string list;
  for (const auto& file : files) list += (list.empty() ? "" : " and ") + file;
  return "the files it wrote: " + list;
}

bool names_a_file(const shared::Model& m, int position) {
  const std::string name = openfile(m, position);
  std::error_code ec;
  return !name.empty() && !is_placeholder(name) && fs::is_regular_file(name, ec);
}

const FileSlot& file_slot(int position) {
  if (position < 1 || position > static_cast<int>(kFileTable.size()))
    jobend("Invalid command-line file position " + std::to_string(position));
  return kFileTable[static_cast<std::size_t>(position) - 1];
}

std::string openfile(const shared::Model& m, int position) {
  file_slot(position);
  return m.command_argument(position);
}

namespace {

void note_opened(shared::Model& m, int position) {
  auto& v = m.job_start().inputs_opened;
  if (std::find(v.begin(), v.end(), position) == v.end()) v.push_back(position);
}

}  // namespace

namespace {

// Stops when the output at position `p` (file `name`) is the same file as one of the
// `positions` given on the command line or one of `others`.
void refuse_replacing(const shared::Model& m, int p, const std::string& name, const std::vector<int>& positions,
                      const std::vector<ReadFile>& others) {
  for (int q : positions) {
    if (q == p || openfile(m, q).empty()) continue;
    if (same_file(name, openfile(m, q)))
      jobend(capitalised(position_text(m, p)) + " would replace " + position_text(m, q) +
             "; give each output a file of its own");
  }
  for (const auto& o : others)
    if (same_file(name, o.path))
      jobend(capitalised(position_text(m, p)) + " would replace " + o.what + " (" + o.path +
             "); give each output a file of its own");
}

}  // namespace

void check_output_positions(const shared::Model& m, const std::vector<int>& used, const std::vector<ReadFile>& others) {
  // The files the job reads, the control input, the outputs it writes, and any file
  // that exists at a read position: a user's file is never replaced, whether the job
  // reads it or not, while a placeholder ("-", "none") is never a file, even where an
  // earlier run left one of that name.
  std::vector<int> compared = m.job_start().inputs_opened;
  compared.push_back(1);
  compared.insert(compared.end(), used.begin(), used.end());
  for (int q = 2; q <= static_cast<int>(kFileTable.size()); ++q) {
    std::error_code ec;
    const std::string name = openfile(m, q);
    if (file_slot(q).read && !name.empty() && !is_placeholder(name) && fs::exists(name, ec)) compared.push_back(q);
  }
  for (int p : used) {
    const std::string name = required_name(m, p);
    std::error_code ec;
    if (p != 1 && fs::is_directory(name, ec))
      jobend(capitalised(position_text(m, p)) + " is a folder; an output needs a file name");
    const fs::path folder = resolved(name).parent_path();
    const std::string given = folder_text(name);
    const std::string cannot = (written_in_place(p) ? "Cannot rewrite " : "Cannot create ") + describe(file_slot(p), name);
    if (!fs::is_directory(folder, ec)) jobend(cannot + " (its folder " + given + " does not exist)");
    // The control input is written only to be brought up to date (NUPDT), which the
    // user may turn off.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      jobend(cannot + " (its folder " + given + " is write-protected)" +
             (p == 1 ? "; NUPDT = 0 runs the job without rewriting it" : ""));
    // A file its owner made read-only is refused now, not after the work.
    struct stat st {};
    const std::string target = resolved(name).string();
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && fortio::write_protected(target, st.st_mode))
      jobend(cannot + " (it is write-protected)");
    refuse_replacing(m, p, name, compared, others);
  }
}

namespace {

// What a text input may hold: its points, reflections or lines with room for headers
// and remarks, lines no longer than the format layer takes as one record.
fortio::ReadLimits text_limits(int position) {
  constexpr std::size_t kLength = fortio::detail::kMaxRecord;
  constexpr std::size_t kPoints = kMaxPoints;
  switch (position) {
    case 2:  // intensity data: no layout takes more than two lines a point
    case 3:  // background: a value per point at most
      return {2 * kPoints + 1000, kLength, std::size_t{64} << 20};
    case 8:  // distance/angle listing of one phase
      return {1000000, kLength, std::size_t{128} << 20};
    case 12:  // visualisation file: rewritten whole, so read whole
      return {1000000, kLength, std::size_t{64} << 20};
    default:  // structure-factor file: a title and a line per reflection, the rest unread
      return {static_cast<std::size_t>(kMaxReflections) + 1, kLength, std::size_t{64} << 20, true};
  }
}

std::string size_text(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

std::string bound_message(const std::string& file, const fortio::LoadedFile& loaded,
                          const fortio::ReadLimits& limits) {
  using Fault = fortio::LoadFault;
  switch (loaded.fault) {
    case Fault::too_many_lines:
      return capitalised(file) + " holds more than " + std::to_string(limits.lines) +
             " lines, the most such a file may have";
    case Fault::line_too_long:
      return "Line " + std::to_string(loaded.line) + " of " + file + " is longer than " +
             std::to_string(limits.length) + " characters, the most a line may have";
    case Fault::too_large:
      return capitalised(file) + " is larger than " + size_text(limits.bytes) + ", the most such a file may have";
    default:
      return "Cannot open " + file;
  }
}

fortio::RecordFile open_text_input(shared::Model& m, int position) {
  note_opened(m, position);
  const std::string name = required_name(m, position);
  const auto limits = text_limits(position);
  auto loaded = fortio::RecordFile::load(name, limits);
  if (!loaded.file) {
    // A file the control input asks for names the line that asks: the user may have
    // meant another switch rather than another file.
    const std::string asker = loaded.fault == fortio::LoadFault::cannot_read ? asker_text(m, position) : std::string();
    jobend(bound_message(describe(file_slot(position), name), loaded, limits) + asker);
  }
  return std::move(*loaded.file);
}

std::unique_ptr<fortio::BinaryRecordReader> open_binary_input(shared::Model& m, int position) {
  note_opened(m, position);
  const std::string name = required_name(m, position);
  auto reader = std::make_unique<fortio::BinaryRecordReader>();
  if (!reader->open(name)) jobend("Cannot open " + describe(file_slot(position), name));
  return reader;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0;
  const bool eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  return resolved(a) == resolved(b);
}

OutputFile::OutputFile(shared::Model& m, int position) {
  pending_ = start_output(m, position, [this](const std::string& path) {
    // An open that a signal interrupted is made again (fortio::retry_interrupted says
    // when that can happen). errno is cleared first: a stream may fail without a system
    // call, leaving an EINTR of an earlier call, which would retry for ever.
    do {
      clear();
      errno = 0;
      open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    } while (!is_open() && errno == EINTR);
    return is_open();
  });
  pending_->finish = [this] {
    flush();
    const bool written = !fail();
    std::ofstream::close();
    return written && !fail();
  };
}

OutputFile::~OutputFile() { drop(*pending_); }

void OutputFile::close() {
  if (!complete(*pending_)) jobend(write_failure(*pending_));
}

BinaryOutputFile::BinaryOutputFile(shared::Model& m, int position) {
  pending_ = start_output(m, position, [this](const std::string& path) { return writer_.open(path); });
  pending_->finish = [this] { return writer_.close() && !failed_; };
}

BinaryOutputFile::~BinaryOutputFile() { drop(*pending_); }

bool BinaryOutputFile::write_record(std::span<const std::byte> bytes) {
  const bool ok = writer_.write_record(bytes);
  if (!ok) failed_ = true;
  return ok;
}

bool BinaryOutputFile::close() {
  if (!complete(*pending_)) jobend(write_failure(*pending_));
  return true;
}

void refuse_unprintable(shared::Model& m, int position, const fortio::FileText& text) {
  const auto& o = text.first_unprintable();
  if (!o) return;
  const std::string name = openfile(m, position);
  // The outputs of the position begun so far are dropped now, so none completes later.
  for (auto& p : m.job_start().pending_outputs)
    if (p->position == position) drop(*p);
  const bool in_place = written_in_place(position);
  jobend(capitalised(describe(file_slot(position), name)) + (in_place ? " is not rewritten" : " is not written") +
         ": its field " + o->descriptor + " cannot give the value " + o->value +
         (in_place ? "; it is left unchanged" : ""));
}

std::unique_ptr<OutputFile> open_text_output(shared::Model& m, int position) { return std::make_unique<OutputFile>(m, position); }

std::unique_ptr<BinaryOutputFile> open_binary_output(shared::Model& m, int position) {
  return std::make_unique<BinaryOutputFile>(m, position);
}

std::string finish_outputs(shared::Model& m, bool complete_them) {
  std::string failure;
  auto& table = m.job_start().pending_outputs;
  for (auto& p : table) {
    // A file the job read is replaced only once the listing is complete.
    if (complete_them && written_in_place(p->position)) continue;
    if (complete_them && failure.empty()) {
      if (!complete(*p)) failure = write_failure(*p);
    } else {
      drop(*p);
    }
  }
  std::erase_if(table, [](const auto& p) { return p->done; });
  return failure;
}

RemoveName set_remove_name(RemoveName f) {
  const RemoveName before = remove_name;
  remove_name = f;
  return before;
}

namespace {

// Why the staged text of `p` could not take its file's name now (empty when it can):
// the file is no longer a plain file, or it or its folder was made read-only during the
// job.
std::string why_not_renamed(const PendingOutput& p) {
  struct stat st {};
  if (::stat(p.target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return " (it is not a plain file)";
    if (fortio::write_protected(p.target, st.st_mode)) return " (it is write-protected)";
  }
  if (::access(fs::path(p.target).parent_path().c_str(), W_OK | X_OK) != 0)
    return " (its folder " + folder_text(p.name) + " is write-protected)";
  return {};
}

// A second name for the file `target` beside it, so it can be put back; empty when the
// file is absent or the file system takes no second name. The name is made by link()
// itself, which never replaces a file: no placeholder is created first, so a failed
// attempt leaves nothing to remove.
std::string keep_old_file(const std::string& target) {
  if (::access(target.c_str(), F_OK) != 0) return {};
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = fortio::temp_template(target);
    for (std::size_t k = name.size() - 6; k < name.size(); ++k) name[k] = kLetters[random() % kLetters.size()];
    if (fortio::retry_interrupted([&] { return ::link(target.c_str(), name.c_str()); }) == 0) return name;
    // A name taken meanwhile is only tried again.
    if (errno != EEXIST) return {};
  }
  return {};
}

// Puts the staged rewrites in place, all or none: each one's file must still take it
// before the first is renamed, and the files renamed before one that fails are put
// back. Returns the message of the failure (empty when all were replaced).
std::string commit_rewrites(std::vector<PendingOutput*>& staged) {
  const auto named = [](const PendingOutput& p) { return describe(file_slot(p.position), p.name); };
  const auto others = [&](const PendingOutput& failed) {
    std::string list;
    for (const auto* q : staged)
      if (q != &failed) list += (list.empty() ? "" : " and ") + named(*q);
    return list;
  };
  const auto unchanged = [&](const PendingOutput& failed, const std::string& why) {
    const std::string rest = others(failed);
    return "Cannot rewrite " + named(failed) + why +
           (rest.empty() ? "; it is left unchanged" : "; it and " + rest + " are left unchanged");
  };
  for (auto* p : staged) {
    const bool written = p->finish ? p->finish() : true;
    p->finish = nullptr;
    if (!written) return unchanged(*p, " (the new text could not be written)");
    std::error_code ec;
    fs::permissions(p->temp, replacement_perms(p->target), ec);
  }
  for (auto* p : staged)
    if (std::string why = why_not_renamed(*p); !why.empty()) return unchanged(*p, why);

  // From here to the end signals wait: a second name made is entered for removal
  // before a signal can end the process, and the renames end whole.
  const fortio::SignalsHeld held;
  // The old files stay reachable under a second name until every rename has succeeded
  // (the last needs none: nothing comes after it to fail).
  std::vector<std::string> kept(staged.size());
  std::vector<int> kept_slot(staged.size(), -1);
  for (std::size_t k = 0; k + 1 < staged.size(); ++k) {
    kept[k] = keep_old_file(staged[k]->target);
    if (!kept[k].empty()) kept_slot[k] = fortio::enter_temp_file(kept[k]);
  }
  const auto forget_kept = [&] {
    for (std::size_t k = 0; k < kept.size(); ++k) {
      remove_made(kept[k]);
      fortio::leave_temp_file(kept_slot[k]);
    }
  };
  for (std::size_t k = 0; k < staged.size(); ++k) {
    PendingOutput& p = *staged[k];
    if (p.temp.empty()) continue;  // written in place
    const std::error_code ec = rename_into_place(p);
    if (!ec) continue;
    std::string reason = ec.message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    const std::string why = " (" + reason + ")";
    // Back to the old texts: a file that had none before is removed again.
    std::string rewritten;
    for (std::size_t j = 0; j < k; ++j) {
      const PendingOutput& q = *staged[j];
      if (!kept[j].empty() &&
          fortio::retry_interrupted([&] { return std::rename(kept[j].c_str(), q.target.c_str()); }) == 0) {
        kept[j].clear();
      } else {
        rewritten += (rewritten.empty() ? "" : " and ") + named(q);
        note_written(q);
      }
    }
    forget_kept();
    if (rewritten.empty()) return unchanged(p, why);
    return "Cannot rewrite " + named(p) + why + "; it is left unchanged, but " + rewritten + " was rewritten";
  }
  for (const auto* p : staged)
    if (!p->temp.empty()) note_written(*p);
  forget_kept();
  return {};
}

}  // namespace

std::string finish_rewrites(shared::Model& m, bool complete_them) {
  auto& table = m.job_start().pending_outputs;
  std::vector<PendingOutput*> staged;
  for (auto& p : table)
    if (written_in_place(p->position) && !p->done) staged.push_back(p.get());
  const std::string failure = complete_them && !staged.empty() ? commit_rewrites(staged) : std::string();
  for (auto* p : staged) {
    if (complete_them && failure.empty()) {
      // Renamed into place: nothing of it is left to remove.
      p->done = true;
      fortio::leave_temp_file(p->temp_slot);
    } else {
      drop(*p);
    }
  }
  std::erase_if(table, [](const auto& p) { return p->done; });
  return failure;
}

namespace {

// The line end of the file's first line: "\r\n" where the user's file has them, so a
// rewrite keeps the file as the user's editor wrote it.
std::string line_end_of(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "\n";
  int prev = 0, c = 0;
  for (std::size_t k = 0; k < 4096 && (c = std::fgetc(f)) != EOF && c != '\n'; ++k) prev = c;
  std::fclose(f);
  return c == '\n' && prev == '\r' ? "\r\n" : "\n";
}

}  // namespace

void stage_rewrite(shared::Model& m, int position, const std::vector<std::string>& lines) {
  const std::string name = required_name(m, position);
  const std::string target = resolved(name).string();
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    jobend("Cannot rewrite " + describe(file_slot(position), name) + " (it is not a plain file)");
  const std::string eol = line_end_of(target);
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += eol;
  }
  (void)start_output(m, position, [&text](const std::string& path) {
    const int fd = fortio::retry_interrupted([&] { return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); });
    if (fd < 0) return false;
    // The user's own file: its new text is on the disk before it takes the old one's name.
    const bool written = fortio::write_all(fd, text);
    return fortio::sync_and_close(fd) && written;
  });
}

}  // namespace shared
