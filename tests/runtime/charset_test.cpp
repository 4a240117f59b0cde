// Character-set conversion: every pair of the station's sets on a known text, the
// wrappers, and the all-or-nothing result for bad input.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/charset.h"

namespace {

// "中文A" in each set, written from the code tables (UTF-16 out of glibc: byte-order mark
// FF FE, then little-endian units).
struct Sample {
  const char* set;
  std::string bytes;
};

const std::array<Sample, 5> kSamples = {{
    {"gb2312", std::string("\xD6\xD0\xCE\xC4\x41", 5)},
    {"GBK", std::string("\xD6\xD0\xCE\xC4\x41", 5)},
    {"utf-8", std::string("\xE4\xB8\xAD\xE6\x96\x87\x41", 7)},
    {"utf-16", std::string("\xFF\xFE\x2D\x4E\x87\x65\x41\x00", 8)},
    {"UCS-2BE", std::string("\x4E\x2D\x65\x87\x00\x41", 6)},
}};

std::string convert(const char* from, const char* to, const std::string& in, size_t out_len,
                    int* ret, std::vector<char>* raw = nullptr) {
  std::vector<char> out(out_len, '\x55');
  *ret = code_convert(from, to, in.data(), in.size(), out.data(), out.size());
  if (raw) *raw = out;
  return std::string(out.data(), out.size());
}

bool all_zero(const std::vector<char>& v) {
  for (char c : v)
    if (c != 0) return false;
  return true;
}

struct Pair {
  size_t from;
  size_t to;
};

void PrintTo(const Pair& p, std::ostream* os) {
  *os << kSamples[p.from].set << "->" << kSamples[p.to].set;
}

class CharsetPair : public ::testing::TestWithParam<Pair> {};

TEST_P(CharsetPair, ConvertsTheKnownText) {
  const Sample& from = kSamples[GetParam().from];
  const Sample& to = kSamples[GetParam().to];
  int ret = -2;
  std::vector<char> raw;
  convert(from.set, to.set, from.bytes, 32, &ret, &raw);
  ASSERT_EQ(ret, 0) << from.set << " -> " << to.set;
  EXPECT_EQ(std::string(raw.data(), to.bytes.size()), to.bytes) << from.set << " -> " << to.set;
  // The rest of the buffer stays cleared: the result reads as a terminated text.
  EXPECT_TRUE(all_zero(std::vector<char>(raw.begin() + to.bytes.size(), raw.end())));
}

std::vector<Pair> all_pairs() {
  std::vector<Pair> v;
  for (size_t f = 0; f < kSamples.size(); ++f)
    for (size_t t = 0; t < kSamples.size(); ++t)
      if (f != t) v.push_back({f, t});
  return v;
}

INSTANTIATE_TEST_SUITE_P(EverySet, CharsetPair, ::testing::ValuesIn(all_pairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           std::string n = std::string(kSamples[info.param.from].set) + "_to_" +
                                           kSamples[info.param.to].set;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(Charset, WrappersUseTheirSets) {
  const std::string gb("\xD6\xD0\xCE\xC4\x41", 5);
  char out[32];
  ASSERT_EQ(gb2312_to_utf8(gb.data(), gb.size(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "\xE4\xB8\xAD\xE6\x96\x87\x41");
  char back[32];
  const std::string utf8("\xE4\xB8\xAD\xE6\x96\x87\x41");
  ASSERT_EQ(utf8_to_gb2312(utf8.data(), utf8.size(), back, sizeof back), 0);
  EXPECT_EQ(std::string(back), gb);
  ASSERT_EQ(gb2312_to_ucs2be(gb.data(), gb.size(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out, 6), kSamples[4].bytes);
  ASSERT_EQ(gb2312_to_utf16(gb.data(), gb.size(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out, 8), kSamples[3].bytes);
  // GBK holds traditional characters GB2312 lacks: "們" is 82 83 in GBK, U+5011.
  const std::string gbk("\x82\x83", 2);
  ASSERT_EQ(gbk_to_ucs2be(gbk.data(), gbk.size(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out, 2), std::string("\x50\x11", 2));
  EXPECT_EQ(gb2312_to_ucs2be(gbk.data(), gbk.size(), out, sizeof out), -1);
}

// Bad input of every kind gives -1 and a cleared buffer, never a partial or substituted text.
struct BadCase {
  const char* name;
  const char* from;
  const char* to;
  std::string in;
  size_t out_len;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CharsetBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(CharsetBad, FailsWithAClearedBuffer) {
  const BadCase& c = GetParam();
  int ret = 0;
  std::vector<char> raw;
  convert(c.from, c.to, c.in, c.out_len, &ret, &raw);
  EXPECT_EQ(ret, -1);
  EXPECT_TRUE(all_zero(raw));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetBad,
    ::testing::Values(
        // Persian "سلام": GB2312 has no Arabic letters.
        BadCase{"persian_to_gb2312", "utf-8", "gb2312",
                "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 32},
        // Chinese first, Persian after it: nothing of the Chinese part is kept either.
        BadCase{"mixed_to_gb2312", "utf-8", "gb2312", "\xE4\xB8\xAD\xD8\xB3", 32},
        // Hebrew after a Latin letter: the letter is not kept on its own.
        BadCase{"hebrew_after_latin", "utf-8", "gb2312", "A\xD7\x90", 32},
        BadCase{"invalid_utf8", "utf-8", "gb2312", "\xC3\x28", 32},
        BadCase{"truncated_utf8", "utf-8", "gb2312", "\xE4\xB8", 32},
        BadCase{"truncated_gb2312", "gb2312", "utf-8", "\xD6\xD0\xCE", 32},
        BadCase{"invalid_gb2312", "gb2312", "utf-8", "\xFF\xFF", 32},
        BadCase{"odd_ucs2", "UCS-2BE", "utf-8", std::string("\x4E\x2D\x65", 3), 32},
        BadCase{"unknown_set", "klingon", "utf-8", "A", 32},
        // "中文A" is 7 UTF-8 bytes and needs one more for the terminator.
        BadCase{"utf8_no_room_for_terminator", "gb2312", "utf-8", "\xD6\xD0\xCE\xC4\x41", 7},
        // 6 UCS-2BE bytes need two zero bytes after them.
        BadCase{"ucs2_no_room_for_terminator", "gb2312", "UCS-2BE", "\xD6\xD0\xCE\xC4\x41", 7}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(Charset, ExactRoomWithTerminatorSucceeds) {
  int ret = -1;
  std::vector<char> raw;
  convert("gb2312", "utf-8", "\xD6\xD0\xCE\xC4\x41", 8, &ret, &raw);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(std::string(raw.data()), "\xE4\xB8\xAD\xE6\x96\x87\x41");
  convert("gb2312", "UCS-2BE", "\xD6\xD0\xCE\xC4\x41", 8, &ret, &raw);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(std::string(raw.data(), 8), kSamples[4].bytes + std::string(2, '\0'));
}

TEST(Charset, EmptyInputGivesAnEmptyText) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(code_convert("utf-8", "gb2312", "", 0, out, sizeof out), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(code_convert("utf-8", "gb2312", "A", 1, nullptr, 0), -1);
}

TEST(Charset, StringConversionHasNoLengthLimit) {
  std::string gb;
  for (int i = 0; i < 2000; ++i) gb += "\xD6\xD0";
  std::string utf8;
  ASSERT_EQ(code_convert_string("gb2312", "utf-8", gb, utf8), 0);
  ASSERT_EQ(utf8.size(), 6000u);
  EXPECT_EQ(utf8.substr(0, 3), "\xE4\xB8\xAD");
  std::string persian = "\xD8\xB3";
  std::string out = "stale";
  EXPECT_EQ(code_convert_string("utf-8", "gb2312", persian, out), -1);
  EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

// The skipping conversion keeps what converts and counts what it leaves out.
TEST(Charset, SkippingConversionLeavesOutWhatTheTargetCannotHold) {
  struct Case {
    const char* what;
    std::string in;  // UCS-2BE
    size_t out_len;
    std::string want;
    size_t skipped;
  };
  const Case cases[] = {
      {"all converts", std::string("\x4E\x2D\x00\x41", 4), 16, "\xD6\xD0" "A", 0},
      {"two letters left out", std::string("\x01\x41\x00\xF3\x00\x64\x01\x7A", 8), 16,
       "\xA8\xAE" "d", 2},
      {"nothing converts", std::string("\x06\x27\x06\x28", 4), 16, "", 2},
      {"full output stops", std::string("\x00\x41\x00\x42\x00\x43", 6), 3, "AB", 0},
      {"cut last unit ignored", std::string("\x00\x41\x00", 3), 16, "A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> out(c.out_len, '\x55');
    size_t skipped = 99;
    ASSERT_EQ(code_convert_skipping("UCS-2BE", "gb2312", c.in.data(), c.in.size(), 2,
                                    out.data(), out.size(), &skipped),
              0);
    EXPECT_EQ(std::string(out.data()), c.want);
    EXPECT_EQ(skipped, c.skipped);
  }
  std::vector<char> out(8, '\x55');
  size_t skipped = 0;
  EXPECT_EQ(code_convert_skipping("no-such-set", "gb2312", "A", 1, 1, out.data(), out.size(),
                                  &skipped),
            -1);
  EXPECT_EQ(out[0], '\0');
}

}  // namespace
