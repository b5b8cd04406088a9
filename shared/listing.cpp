/*
 * Slips a forwarding buffer under std::cout that passes output on and remembers its recent end, so
 * the last line with text can be recovered later. keep_stdout_tail must run first; text written
 * before it is not remembered.
 */
#include "shared/listing.hpp"

#include <iostream>
#include <streambuf>
#include <string>

namespace shared {
namespace {

// Standard output's buffer with the end of what went through it kept.
class TailBuf : public std::streambuf {
 public:
  explicit TailBuf(std::streambuf* to) : to_(to) {}
  const std::string& tail() const { return tail_; }

 protected:
  // No put area is ever set, so single characters arrive here and none bypasses the tail.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    keep(std::string(1, traits_type::to_char_type(c)));
    return to_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    keep(std::string(s, static_cast<std::size_t>(n)));
    return to_->sputn(s, n);
  }
  int sync() override { return to_->pubsync(); }

 private:
  void keep(const std::string& s) {
    tail_ += s;
    // Trimming to 2048 only after passing 4096 avoids an erase on every write.
    if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 2048);
  }
  std::streambuf* to_;
  std::string tail_;
};

TailBuf*& tail_buf() {
  static TailBuf* buf = nullptr;
  return buf;
}

}  // namespace

void keep_stdout_tail() {
  // A second call would wrap the wrapper and start an empty tail.
  if (tail_buf() != nullptr) return;
  tail_buf() = new TailBuf(std::cout.rdbuf());  // kept to the process's end, as std::cout is
  std::cout.rdbuf(tail_buf());
}

std::string last_stdout_line() {
  if (tail_buf() == nullptr) return {};
  const std::string& t = tail_buf()->tail();
  std::size_t end = t.size();
  // Walks back line by line past blank ones: "Sum\n bad cell \n\n" yields "bad cell".
  while (end > 0) {
    const std::size_t begin = t.rfind('\n', end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    const std::string line = t.substr(from, end - from);
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos) return line.substr(first, line.find_last_not_of(' ') - first + 1);
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

}  // namespace shared
