/*
 * Checks the CSV reader and the field writer against literal text. Reader cases pass through a
 * source that hands out a string in pieces of a chosen size, and a helper flattens what the reader
 * reports into strings, so that one vector comparison covers fields, line numbers, problems and
 * the end. A separate source fails on its second call to tell a read failure from the end. Written
 * fields are compared with their expected form and then read back through the same helper.
 */
#include "exchange/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace lintel::exchange {
namespace {

// The input handed over `chunk` bytes at a time.
CsvReader::Source FromString(const std::string& text, size_t chunk) {
  // The position is shared because std::function may copy the lambda, and each copy must go on
  // from the same byte; the lambda's own captures are also const.
  auto at = std::make_shared<size_t>(0);
  return [text, chunk, at](char* buffer, size_t size) -> std::ptrdiff_t {
    // Once the text is used up the last term is 0, so the source returns 0, which the reader takes
    // as the end of the input.
    const size_t n = std::min({chunk, size, text.size() - *at});
    std::memcpy(buffer, text.data() + *at, n);
    *at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

// Every record as "LINE:field|field|...", a bad one as
// "LINE:bad FIELD: PROBLEM", the end as "end".
std::vector<std::string> ReadAll(const std::string& text, size_t chunk) {
  CsvReader reader(FromString(text, chunk));
  std::vector<std::string> got;
  for (;;) {
    const CsvReader::Result r = reader.Next();
    if (r == CsvReader::Result::kEnd) break;
    if (r == CsvReader::Result::kFailed) {
      got.push_back("failed");
      break;
    }
    std::string s = std::to_string(reader.line()) + ":";
    if (r == CsvReader::Result::kBad) {
      s += "bad " + std::to_string(reader.problem_field()) + ": " +
           std::string(reader.problem());
    } else {
      // The bar goes between fields, so the three empty fields of ",,\n" come out as "1:||".
      for (size_t i = 0; i < reader.fields().size(); ++i) {
        if (i > 0) s += "|";
        s += reader.fields()[i];
      }
    }
    got.push_back(s);
  }
  got.push_back("end");
  return got;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> records;
};

TEST(CsvReaderTest, Lines) {
  const Case cases[] = {
      {"plain, CR LF", "a,b\r\nc,d\r\n", {"1:a|b", "2:c|d", "end"}},
      {"plain, LF", "a,b\nc,d\n", {"1:a|b", "2:c|d", "end"}},
      {"no final line break", "a,b\nc,d", {"1:a|b", "2:c|d", "end"}},
      {"empty fields", ",,\n", {"1:||", "end"}},
      {"quoted comma", "\"a,b\",c\n", {"1:a,b|c", "end"}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {"1:say \"hi\"|x", "end"}},
      {"only a doubled quote", "\"\"\"\"\n", {"1:\"", "end"}},
      {"empty quoted field", "\"\",x\n", {"1:|x", "end"}},
      {"LF inside quotes",
       "\"one\ntwo\",x\nnext\n",
       {"1:one\ntwo|x", "3:next", "end"}},
      {"CR LF inside quotes is an LF",
       "\"one\r\ntwo\"\r\nnext\r\n",
       {"1:one\ntwo", "3:next", "end"}},
      {"byte-order mark", "\xEF\xBB\xBFname,x\r\n", {"1:name|x", "end"}},
      {"a mark in the middle is text",
       "a\n\xEF\xBB\xBF\n",
       {"1:a", "2:\xEF\xBB\xBF", "end"}},
      {"empty lines are no records", "\n\r\na\n\n\nb\n", {"3:a", "6:b", "end"}},
      {"blanks are kept", " a , b \n", {"1: a | b ", "end"}},
      {"lone quote in a field",
       "ab\"c,d\nnext\n",
       {"1:bad 0: a quote inside a field that does not begin with one",
        "2:next", "end"}},
      {"text after the closing quote",
       "x,\"ab\"c,d\nnext\n",
       {"1:bad 1: text after the closing quote", "2:next", "end"}},
      {"quote never closed",
       "a,\"bc\nd,e\n",
       {"1:bad 1: a quoted field that is not closed", "end"}},
      {"a lone quote alone",
       "\"\n",
       {"1:bad 0: a quoted field that is not closed", "end"}},
      {"empty input", "", {"end"}},
  };
  for (const Case& c : cases) {
    // Whole, and a byte at a time, so that no step depends on where the
    // reads of the input end.
    for (const size_t chunk : {size_t{1 << 20}, size_t{1}}) {
      EXPECT_EQ(ReadAll(c.input, chunk), c.records)
          << c.name << ", read " << chunk << " at a time";
    }
  }
}

TEST(CsvReaderTest, ReadFailureIsNotTheEnd) {
  int calls = 0;
  CsvReader reader([&](char* buffer, size_t) -> std::ptrdiff_t {
    // The first call ends inside the second record, so the failure arrives with "c" already taken;
    // it must not come out as a last row without a line break.
    if (calls++ > 0) return -1;
    std::memcpy(buffer, "a,b\nc", 5);
    return 5;
  });
  EXPECT_EQ(reader.Next(), CsvReader::Result::kRow);
  EXPECT_EQ(reader.Next(), CsvReader::Result::kFailed);
}

TEST(CsvWriterTest, QuotesOnlyWhereNeeded) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"}, {"", ""},
      {"a,b", "\"a,b\""},           {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"one\ntwo", "\"one\ntwo\""}, {"cr\r", "\"cr\r\""},
  };
  // Reading back adds a comma and so a second, empty field; without it the empty field would be an
  // empty line, which is no record.
  for (const auto& [field, written] : cases) {
    std::string out;
    AppendCsvField(field, &out);
    EXPECT_EQ(out, written);
    // What is written reads back as the field.
    EXPECT_EQ(ReadAll(out + ",\r\n", 7),
              (std::vector<std::string>{"1:" + field + "|", "end"}))
        << written;
  }
}

}  // namespace
}  // namespace lintel::exchange
