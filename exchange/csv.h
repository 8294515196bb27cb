// CSV as spreadsheets write it: fields separated by commas, a field that
// holds a comma, a double quote or a line break enclosed in double quotes
// with its quotes doubled, records ended by CR LF or LF. The reader also
// takes a byte-order mark at the start and a last record without a line
// break; the writer quotes only where needed and ends records with CR LF.
#ifndef LINTEL_EXCHANGE_CSV_H_
#define LINTEL_EXCHANGE_CSV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lintel::exchange {

class CsvReader {
 public:
  // Fills `buffer` with up to `size` bytes; 0 at the end of the input, -1
  // when it cannot be read.
  using Source = std::function<std::ptrdiff_t(char* buffer, size_t size)>;

  explicit CsvReader(Source source);

  enum class Result {
    kRow,     // a record: fields()
    kBad,     // a malformed record: problem(), in field problem_field()
    kEnd,     // no more records
    kFailed,  // the source could not be read
  };
  // The next record. An empty line is no record. After kBad the reader goes
  // on with the record after the malformed one; the fields read so far are
  // in fields() all the same.
  Result Next();

  const std::vector<std::string>& fields() const { return fields_; }
  // The line on which the last record began, 1 for the first.
  int64_t line() const { return record_line_; }
  // Bytes of the input taken so far.
  uint64_t offset() const { return offset_; }
  // What is wrong with the last kBad record, and the index of the field it
  // was found in.
  std::string_view problem() const { return problem_; }
  size_t problem_field() const { return problem_field_; }

 private:
  // The next byte, or -1 at the end (or a read failure).
  int Peek();
  void Take() {
    ++pos_;
    ++offset_;
  }
  void Bad(std::string_view what);

  Source source_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool started_ = false;
  int64_t line_ = 1;
  int64_t record_line_ = 0;
  uint64_t offset_ = 0;
  std::vector<std::string> fields_;
  std::string problem_;
  size_t problem_field_ = 0;
};

// Appends `field` to `out` as one CSV field, quoted when it holds a comma,
// a double quote, a CR or an LF.
void AppendCsvField(std::string_view field, std::string* out);
inline constexpr std::string_view kCsvLineEnd = "\r\n";

}  // namespace lintel::exchange

#endif  // LINTEL_EXCHANGE_CSV_H_
