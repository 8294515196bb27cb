#include "exchange/csv.h"

#include <algorithm>
#include <utility>

namespace lintel::exchange {
namespace {

constexpr size_t kBufferSize = 1 << 16;

}  // namespace

CsvReader::CsvReader(Source source)
    : source_(std::move(source)), buffer_(kBufferSize) {}

int CsvReader::Peek() {
  if (pos_ == end_) {
    if (eof_) return -1;
    const std::ptrdiff_t n = source_(buffer_.data(), buffer_.size());
    if (n <= 0) {
      eof_ = true;
      failed_ = n < 0;
      return -1;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(n);
  }
  return static_cast<unsigned char>(buffer_[pos_]);
}

void CsvReader::Bad(std::string_view what) {
  if (!problem_.empty()) return;
  problem_ = what;
  problem_field_ = fields_.size() - 1;
}

CsvReader::Result CsvReader::Next() {
  fields_.clear();
  problem_.clear();
  problem_field_ = 0;
  if (!started_) {
    started_ = true;
    static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
    // Only the whole mark is skipped; a start cut short is text. Its three
    // bytes are gathered first, however the source hands them over.
    while (!eof_ && end_ < 3) {
      const std::ptrdiff_t n =
          source_(buffer_.data() + end_, buffer_.size() - end_);
      if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
      } else {
        end_ += static_cast<size_t>(n);
      }
    }
    if (end_ >= 3 && static_cast<unsigned char>(buffer_[0]) == kBom[0] &&
        static_cast<unsigned char>(buffer_[1]) == kBom[1] &&
        static_cast<unsigned char>(buffer_[2]) == kBom[2]) {
      Take();
      Take();
      Take();
    }
  }
  // Empty lines are skipped.
  for (;;) {
    const int c = Peek();
    if (c == '\n') {
      Take();
      ++line_;
    } else if (c == '\r') {
      Take();
      if (Peek() == '\n') Take();
      ++line_;
    } else {
      break;
    }
  }
  if (Peek() < 0) return failed_ ? Result::kFailed : Result::kEnd;
  record_line_ = line_;
  fields_.emplace_back();
  // Each pass of the loop reads one field and the comma or line end after
  // it.
  for (;;) {
    std::string& field = fields_.back();
    int c = Peek();
    if (c == '"') {
      Take();
      bool closed = false;
      for (;;) {
        c = Peek();
        if (c < 0) break;
        Take();
        if (c == '"') {
          if (Peek() == '"') {
            Take();
            field.push_back('"');
            continue;
          }
          closed = true;
          break;
        }
        if (c == '\r' && Peek() == '\n') {
          // A line break inside a field is an LF, whichever way the file
          // ends its lines.
          Take();
          c = '\n';
        }
        if (c == '\n' || c == '\r') ++line_;
        field.push_back(static_cast<char>(c));
      }
      if (!closed) {
        Bad("a quoted field that is not closed");
        return failed_ ? Result::kFailed : Result::kBad;
      }
      c = Peek();
      if (c >= 0 && c != ',' && c != '\r' && c != '\n') {
        Bad("text after the closing quote");
      }
    }
    // The unquoted part: up to the next comma or line end. Text after a
    // closing quote is kept, so that the record's fields still line up.
    for (;;) {
      c = Peek();
      if (c < 0 || c == ',' || c == '\r' || c == '\n') break;
      if (c == '"') Bad("a quote inside a field that does not begin with one");
      Take();
      field.push_back(static_cast<char>(c));
    }
    if (c == ',') {
      Take();
      fields_.emplace_back();
      continue;
    }
    if (c == '\r') {
      Take();
      if (Peek() == '\n') Take();
      ++line_;
    } else if (c == '\n') {
      Take();
      ++line_;
    }
    break;
  }
  if (failed_) return Result::kFailed;
  return problem_.empty() ? Result::kRow : Result::kBad;
}

void AppendCsvField(std::string_view field, std::string* out) {
  auto special = [](char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
  };
  if (std::none_of(field.begin(), field.end(), special)) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (size_t i = 0;;) {
    const size_t quote = field.find('"', i);
    if (quote == std::string_view::npos) {
      out->append(field.substr(i));
      break;
    }
    out->append(field.substr(i, quote + 1 - i));
    out->push_back('"');
    i = quote + 1;
  }
  out->push_back('"');
}

}  // namespace lintel::exchange
