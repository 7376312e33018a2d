// Matrix and vector files: the two forms, the whole-file readers with their
// messages, the per-vector stream readers and the writers. Every fixture file
// is written by the test into its own temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/matrix_files.h"
#include "numerics/kernel_test_support.h"
#include "test_support.h"
#include "zentrik/errors.h"
#include "zentrik/float_matrix.h"

namespace zentrik {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Flattens the matrix through m[r], one row at a time, so it assumes only that each row holds
// cols() consecutive floats, not that the rows touch each other in memory. A 2x3 matrix gives six
// values, and a matrix with no rows gives an empty vector.
std::vector<float> contents(const FloatMatrix& m) {
  std::vector<float> values;
  for (int r = 0; r < m.rows(); ++r) values.insert(values.end(), m[r], m[r] + m.cols());
  return values;
}

// Presets every entry to a marker value, so that a later comparison can tell an untouched matrix
// from one that was written.
void fill(FloatMatrix& m, float value) {
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) m[r][c] = value;
}

// What a read would show: its lines on their streams, each with its line
// end, and its result-file text. The reader itself must print nothing.
struct Printed {
  bool ok = false;
  // Filled from the lines the reader returned, not from captured console output, which has to stay
  // empty.
  std::string out, err, result;
};
// Runs one reader call with both process streams captured, checks that nothing was printed, then
// sorts the returned lines by stream. Both captures end before the function returns, because
// GoogleTest allows only one capture per stream at a time and tests call this repeatedly.
Printed capture(const std::function<MatrixFileRead()>& call) {
  CaptureStdout();
  CaptureStderr();
  const MatrixFileRead read = call();
  EXPECT_EQ("", GetCapturedStderr()) << "the readers leave printing to the front end";
  EXPECT_EQ("", GetCapturedStdout()) << "the readers leave printing to the front end";
  Printed p;
  p.ok = read.ok();
  // The conditional yields a reference to one of the two strings, so += appends to p.out or p.err
  // directly. A line for any stream other than Out ends up in err.
  for (const ShownLine& line : read.lines) (line.stream == ConsoleStream::Out ? p.out : p.err) += line.text + "\n";
  // Taken over unchanged, with its own line ends, since some messages end in a bare line feed
  // there and others in CR LF.
  p.result = read.resultFileText;
  return p;
}

// Row-major contents of the usual 2x3 fixture: row 0 is 1 2 3 and row 1 is 4 5 6.
const std::vector<float> kOneToSix = {1, 2, 3, 4, 5, 6};

TEST(FileForm, LastThreeCharactersDecideCaseSensitively) {
  // No dot is needed, so "cabin" is binary, and a ".txt" earlier in the path does not count.
  // "dict.bin " ends in "in " and is therefore unknown, as are names shorter than three
  // characters.
  const struct {
    const char* name;
    FileForm form;
  } cases[] = {
      {"dict.bin", FileForm::Binary},   {"meas.txt", FileForm::Text},
      {"cabin", FileForm::Binary},      {"bin", FileForm::Binary},
      {"txt", FileForm::Text},          {"dir.txt/file.bin", FileForm::Binary},
      {"dict.BIN", FileForm::Unknown},  {"dict.Txt", FileForm::Unknown},
      {"dict.bin ", FileForm::Unknown}, {"dict.bin.gz", FileForm::Unknown},
      {"in", FileForm::Unknown},        {"t", FileForm::Unknown},
      {"", FileForm::Unknown},          {"data.dat", FileForm::Unknown},
  };
  // The quotes around the name make the trailing blank and the empty name visible in a failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(c.form, fileFormOf(c.name)) << '"' << c.name << '"';
}

TEST(InitMatrixFromFile, UnknownTypeIsReportedOnStandardErrorAndTheResultStream) {
  zt::TempDir dir;
  const std::string name = dir.file("dict.BIN");
  zt::writeFloats(name, kOneToSix);  // exists, but the name does not say binary
  const std::string first = "Error reading " + name + " in ZentrikBuilder::InitMatrixFromFile : Unknown file type";
  const std::string second = "File should be either binary (.bin) or text (.txt)";

  FloatMatrix m(2, 3);
  // The marker 9 lets the contents check below prove that a refused read leaves all six entries
  // alone.
  fill(m, 9.0f);
  Printed p = capture([&] { return initMatrixFromFile(name, m, 2, 3); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(first + "\n" + second + "\n", p.err);
  EXPECT_EQ("", p.out);
  EXPECT_EQ(first + "\n" + second + "\n", p.result) << "result-file lines here end in a bare line feed";
  EXPECT_EQ(std::vector<float>(6, 9.0f), contents(m));

  // A name shorter than the three characters to compare must get the same message. The test
  // creates no file "ab", so the type has to be judged before any attempt to open it.
  p = capture([&] { return initMatrixFromFile("ab", m, 2, 3); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ("Error reading ab in ZentrikBuilder::InitMatrixFromFile : Unknown file type\n" + second + "\n", p.err);
}

TEST(InitMatrixFromFile, FoldersAndEmptyNamesAreNotAnUnknownType) {
  zt::TempDir dir;
  // An assertion rather than an expectation, because the folder case means nothing unless the
  // folder exists.
  ASSERT_EQ(0, mkdir(dir.file("atoms").c_str(), 0755));
  const std::string folder = dir.file("atoms");
  // "atoms" has no known ending either, so this message shows that the folder check wins over the
  // unknown-type message.
  const std::string line = "Error reading " + folder +
                           ": the name is a directory, not a binary (.bin), text (.txt) or NumPy (.npy) data file";
  const struct {
    const char* name;
    std::string file;
    MatrixFileFailure failure;
    // The two texts differ on purpose: the folder line ends in a line feed on the console but in
    // CR LF in the result file, and the empty name leaves no result-file text at all.
    std::string err, result;
  } cases[] = {
      {"folder", folder, MatrixFileFailure::NotRegularFile, line + "\n", line + "\r\n"},
      {"empty name", "", MatrixFileFailure::EmptyName, "No data file is named: the file name is empty\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloatMatrix m(2, 3);
    MatrixFileRead read;
    // The lambda assigns to read and also returns it, which keeps the failure code available after
    // capture() has reduced the result to text.
    const Printed p = capture([&] { return read = initMatrixFromFile(c.file, m, 2, 3); });
    EXPECT_EQ(c.failure, read.failure);
    EXPECT_EQ(c.err, p.err);
    EXPECT_EQ("", p.out);
    EXPECT_EQ(c.result, p.result);
  }
}

// The file is a plain run of floats that fills the matrix row by row: the first L = 3 values go to
// m[0], the next three to m[1]. Each matrix row is thus one dictionary column.
TEST(InitMatrixFromFile, BinaryDictionaryHoldsOneColumnPerRow) {
  zt::TempDir dir;
  for (const char* leaf : {"dict.bin", "cabin"}) {
    SCOPED_TRACE(leaf);
    const std::string name = dir.file(leaf);
    zt::writeFloats(name, kOneToSix);
    FloatMatrix m(2, 3);
    const Printed p = capture([&] { return initMatrixFromFile(name, m, 2, 3); });
    EXPECT_TRUE(p.ok);
    // A successful binary read announces itself on standard output, whereas the text form stays
    // silent on success.
    EXPECT_EQ(name + " is successfully read\n", p.out);
    EXPECT_EQ("", p.err);
    EXPECT_EQ(kOneToSix, contents(m));
  }
}

// The low byte comes first: 00 00 80 3f is 0x3f800000, which is 1.0f. Sixteen bytes hold four
// floats, but R x L = 3, so the last one stays unread. The string needs its explicit length
// because the literal contains zero bytes and would otherwise end at the first.
TEST(InitMatrixFromFile, BinaryIsLittleEndianAndSurplusIsIgnored) {
  zt::TempDir dir;
  // 1.0, -2.0, 0.5 spelled out byte by byte, then a value that must not be read.
  dir.write("v.bin", std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0\x00\x00\x00\x3f\x00\x00\x40\x40", 16));
  FloatMatrix m(1, 3);
  const Printed p = capture([&] { return initMatrixFromFile(dir.file("v.bin"), m, 1, 3); });
  EXPECT_TRUE(p.ok);
  EXPECT_EQ((std::vector<float>{1.0f, -2.0f, 0.5f}), contents(m));
}

// Every case holds the same six numbers in the same order, so only the order of the tokens may
// decide where a value goes. Reading must stop at the sixth value: "not-read" would count as a bad
// token if it were looked at.
TEST(InitMatrixFromFile, TextLayoutCarriesNoMeaning) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"one row per line", "1 2 3\n4 5 6\n"},
      {"one per line, no final line end", "1\n2\n3\n4\n5\n6"},
      {"CR LF line ends", "1  2  3  \r\n4  5  6  \r\n"},
      {"all on one line", "1 2 3 4 5 6"},
      {"tabs and blank lines", "\t1\t2 3\n\n\n  4\n5\t\t6\n\n"},
      {"surplus values after the last needed one", "1 2 3\n4 5 6\n7 8 9\n"},
      {"surplus garbage after the last needed one", "1 2 3 4 5 6 not-read"},
      {"other spellings of the same numbers", "1e0 2.0 +3 4.000 0.5e1 .6E+1"},
  };
  zt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("m.txt", c.text);
    FloatMatrix m(2, 3);
    const Printed p = capture([&] { return initMatrixFromFile(dir.file("m.txt"), m, 2, 3); });
    EXPECT_TRUE(p.ok);
    EXPECT_EQ("", p.out);
    EXPECT_EQ("", p.err);
    EXPECT_EQ(kOneToSix, contents(m));
  }
}

TEST(InitMatrixFromFile, TextValuesKeepSignsAndExponents) {
  zt::TempDir dir;
  // The list reaches both ends of the float range: 3.4028235e38 is the largest finite value, and
  // 1e-45 rounds to the smallest subnormal, which must not turn into zero or an error.
  dir.write("v.txt", "-2.5E-1 1e-3 -0 3.4028235e38 1e-45 -7\n");
  FloatMatrix m(1, 6);
  fill(m, 9.0f);
  ASSERT_TRUE(capture([&] { return initMatrixFromFile(dir.file("v.txt"), m, 1, 6); }).ok);
  const float expected[] = {-0.25f, 1e-3f, -0.0f, std::numeric_limits<float>::max(), 1e-45f, -7.0f};
  // Bits are compared because -0.0f == 0.0f holds, so a lost sign on zero would pass an ordinary
  // comparison.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bitsOf(expected[i]), bitsOf(m[0][i])) << "value " << i << ": " << m[0][i];
}

TEST(InitMatrixFromFile, IncompleteFilesFailWithWhatWasExpectedAndRead) {
  // Only whole values count: 22 bytes are five floats and two spare bytes, so 5 is reported. In
  // text a token must be a number from end to end, so "3abc" is not taken as 3. The position in
  // the message is the count read plus one: "1 2 x 4" stops after 2 values and names value 3.
  const struct {
    const char* name;
    const char* leaf;
    std::string bytes;
    int R, L;
    std::string detail;  // after "Error reading PATH: "
  } cases[] = {
      {"binary, one value short", "d.bin", std::string(20, '\0'), 2, 3, "expected 6 values, read 5"},
      {"binary, partial last value", "d.bin", std::string(22, '\0'), 2, 3, "expected 6 values, read 5"},
      {"binary, short in the first row", "d.bin", std::string(8, '\0'), 2, 3, "expected 6 values, read 2"},
      {"binary, empty", "d.bin", "", 2, 3, "expected 6 values, read 0"},
      {"text, too few values", "d.txt", "1 2 3\n4 5\n", 2, 3, "expected 6 values, read 5"},
      {"text, empty", "d.txt", "", 2, 3, "expected 6 values, read 0"},
      {"text, only whitespace", "d.txt", " \r\n\t\n", 1, 2, "expected 2 values, read 0"},
      {"text, a word", "d.txt", "1 2 x 4", 1, 4, "expected 4 values, read 2; \"x\" (value 3) is not a number"},
      {"text, trailing letters", "d.txt", "1 2 3abc", 1, 3,
       "expected 3 values, read 2; \"3abc\" (value 3) is not a number"},
      {"text, two decimal points", "d.txt", "1.2.3 4", 1, 2,
       "expected 2 values, read 0; \"1.2.3\" (value 1) is not a number"},
      {"text, comma-separated", "d.txt", "1,2 3", 1, 3, "expected 3 values, read 0; \"1,2\" (value 1) is not a number"},
      {"text, bad token in the second row", "d.txt", "1 2 3\n4 - 6\n", 2, 3,
       "expected 6 values, read 4; \"-\" (value 5) is not a number"},
  };
  zt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file(c.leaf);
    dir.write(c.leaf, c.bytes);
    FloatMatrix m(c.R, c.L);
    const Printed p = capture([&] { return initMatrixFromFile(name, m, c.R, c.L); });
    EXPECT_FALSE(p.ok);
    // Both forms report an incomplete file on standard error with the same wording, and a bad
    // token only adds to the counts.
    EXPECT_EQ("Error reading " + name + ": " + c.detail + "\n", p.err);
    EXPECT_EQ("", p.out);
  }
}

TEST(InitMatrixFromFile, NothingToReadIsNotAnError) {
  zt::TempDir dir;
  dir.write("e.txt", "");
  dir.write("e.bin", "");
  for (const char* leaf : {"e.txt", "e.bin"}) {
    SCOPED_TRACE(leaf);
    // Zero rows of three need no values, so an empty file is already complete. The same empty file
    // fails in the table above, where six values are expected.
    FloatMatrix none(0, 3);
    EXPECT_TRUE(capture([&] { return initMatrixFromFile(dir.file(leaf), none, 0, 3); }).ok);
  }
}

TEST(InitMatrixFromFile, MissingFilesAreReportedByEachReader) {
  zt::TempDir dir;
  FloatMatrix m(1, 2);
  const std::string bin = dir.file("absent.bin"), txt = dir.file("absent.txt");
  Printed p = capture([&] { return initMatrixFromFile(bin, m, 1, 2); });
  EXPECT_FALSE(p.ok);
  // The two forms report a missing file on different streams: binary on standard error, text on
  // standard output. The full wording is compared, so changing a message means changing it here as
  // well.
  EXPECT_EQ(bin + " FILE OPEN FAILED\n", p.err);
  EXPECT_EQ("", p.out);
  p = capture([&] { return initMatrixFromFile(txt, m, 1, 2); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ("Error opening output file :" + txt + "\n", p.out);
  EXPECT_EQ("", p.err);
}

// --- Per-vector stream reading ----------------------------------------------

TEST(StreamReaders, BinaryDictionariesFollowOneAnother) {
  zt::TempDir dir;
  std::vector<float> values;
  // Fifteen values split into 6, 6 and 3, which gives two complete reads, a short one and an empty
  // one.
  for (int i = 1; i <= 15; ++i) values.push_back(static_cast<float>(i));  // two 2x3 dictionaries and a half
  zt::writeFloats(dir.file("multi.bin"), values);
  std::ifstream stream(dir.file("multi.bin"), std::ios::binary);
  FloatMatrix m(2, 3);
  // No check runs until the captures end, because GoogleTest prints failures to standard output
  // and the message would vanish into the captured text.
  CaptureStdout();
  CaptureStderr();
  // Each call continues where the previous one stopped, so the position in the stream is the only
  // link between dictionaries.
  const MatrixReadStatus first = readFromBinaryStream(stream, m, 2, 3);
  // Copied now, because the next call overwrites the same matrix.
  const std::vector<float> firstValues = contents(m);
  const MatrixReadStatus second = readFromBinaryStream(stream, m, 2, 3);
  const std::vector<float> secondValues = contents(m);
  const MatrixReadStatus third = readFromBinaryStream(stream, m, 2, 3);
  const MatrixReadStatus fourth = readFromBinaryStream(stream, m, 2, 3);
  EXPECT_EQ("", GetCapturedStderr()) << "stream readers report through their status";
  EXPECT_EQ("", GetCapturedStdout());

  EXPECT_TRUE(first.complete());
  EXPECT_EQ(6, first.expected);
  EXPECT_EQ(6, first.read);
  EXPECT_EQ(kOneToSix, firstValues);
  EXPECT_TRUE(second.complete());
  EXPECT_EQ((std::vector<float>{7, 8, 9, 10, 11, 12}), secondValues);
  EXPECT_FALSE(third.complete());
  EXPECT_EQ(3, third.read);
  EXPECT_EQ("expected 6 values, read 3", third.describe());
  // A short read still stores what it got: the three remaining values fill row 0. Row 1 is not
  // checked, so callers should not rely on its contents.
  EXPECT_EQ((std::vector<float>{13, 14, 15}), std::vector<float>(m[0], m[0] + 3));
  EXPECT_FALSE(fourth.complete());
  // At the end of the stream a further call simply reports zero values, which lets a caller tell
  // "no more dictionaries" from a cut-off one.
  EXPECT_EQ(0, fourth.read);
}

TEST(StreamReaders, TextDictionariesNeedNoLineBreakBetweenThem) {
  // The second dictionary starts in the middle of a line; CR LF and tabs mixed in.
  std::istringstream stream("1 2 3 4\r\n5 6 7 8 9\r\n10\t11\n12");
  FloatMatrix m(2, 3);
  CaptureStdout();
  CaptureStderr();
  // This call must stop right after the token 6 in the middle of a line. Consuming the rest of
  // that line would lose 7, 8 and 9 for the next call.
  const MatrixReadStatus first = readFromTextStream(stream, m, 2, 3);
  const std::vector<float> firstValues = contents(m);
  const MatrixReadStatus second = readFromTextStream(stream, m, 2, 3);
  const std::vector<float> secondValues = contents(m);
  const MatrixReadStatus third = readFromTextStream(stream, m, 2, 3);
  EXPECT_EQ("", GetCapturedStderr());
  EXPECT_EQ("", GetCapturedStdout());

  EXPECT_TRUE(first.complete());
  EXPECT_EQ(kOneToSix, firstValues);
  EXPECT_TRUE(second.complete());
  EXPECT_EQ((std::vector<float>{7, 8, 9, 10, 11, 12}), secondValues);
  EXPECT_FALSE(third.complete());
  // Zero values and no bad token together mean a plain end of input, as opposed to text that could
  // not be parsed.
  EXPECT_EQ(0, third.read);
  EXPECT_EQ("", third.badToken);
  EXPECT_EQ(secondValues, contents(m)) << "an empty read must not disturb the matrix";
}

TEST(StreamReaders, TextFromAFileReadsPieceByPiece) {
  zt::TempDir dir;
  dir.write("multi.txt", "1 2 3\r\n4 5 6\r\n7 8 9\r\n10 11 12\r\n");
  std::ifstream stream(dir.file("multi.txt"));
  FloatMatrix m(1, 3);
  for (int piece = 0; piece < 4; ++piece) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    const MatrixReadStatus status = readFromTextStream(stream, m, 1, 3);
    ASSERT_TRUE(status.complete());
    // Piece 2 has base 6 and therefore expects 7, 8 and 9.
    const float base = static_cast<float>(piece * 3);
    EXPECT_EQ((std::vector<float>{base + 1, base + 2, base + 3}), contents(m));
  }
  // Only the final line end is left by now, and whitespace alone counts as no value.
  EXPECT_EQ(0, readFromTextStream(stream, m, 1, 3).read);
}

TEST(StreamReaders, TextStatusNamesTheBadToken) {
  std::istringstream stream("1 2 3 4 5 6\n7 8 oops 10 11 12\n");
  FloatMatrix m(2, 3);
  ASSERT_TRUE(readFromTextStream(stream, m, 2, 3).complete());
  // The first call used up six values, so this one reads 7 and 8 and stops at "oops". The position
  // counts within the call: it is value 3, not value 9.
  const MatrixReadStatus status = readFromTextStream(stream, m, 2, 3);
  EXPECT_FALSE(status.complete());
  EXPECT_EQ(6, status.expected);
  EXPECT_EQ(2, status.read);
  EXPECT_EQ("oops", status.badToken);
  EXPECT_EQ("expected 6 values, read 2; \"oops\" (value 3) is not a number", status.describe());
}

TEST(MatrixReadStatusText, DescribesCountsAndTheOffendingToken) {
  const struct {
    std::int64_t expected, read;
    const char* token;
    const char* text;
  } cases[] = {
      {6, 6, "", "expected 6 values, read 6"},
      {6400, 6272, "", "expected 6400 values, read 6272"},
      {4, 0, "abc", "expected 4 values, read 0; \"abc\" (value 1) is not a number"},
  };
  for (const auto& c : cases) {
    MatrixReadStatus status;
    status.expected = c.expected;
    status.read = c.read;
    status.badToken = c.token;
    EXPECT_EQ(c.text, status.describe());
    // Completeness follows from the two counts alone; the token only adds to the description.
    EXPECT_EQ(c.expected == c.read, status.complete());
  }
}

// --- Writers ---------------------------------------------------------------------

TEST(Writers, TextValuesUseDefaultFormattingEachFollowedByTwoBlanks) {
  // Default stream formatting keeps six significant digits, so 123456789.0f becomes 1.23457e+08.
  // The two blanks follow the last value too, and no line end is added.
  const struct {
    const char* name;
    std::vector<float> values;
    std::string text;
  } cases[] = {
      {"empty", {}, ""},
      {"one value", {0.5f}, "0.5  "},
      {"mixed", {0.0f, 1.5f, -2.0f, 0.000123f}, "0  1.5  -2  0.000123  "},
      {"six significant digits", {123456789.0f, 1e-30f, -0.0f, 3.14159265f}, "1.23457e+08  1e-30  -0  3.14159  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const float unused = 0.0f;  // an empty vector still has an address
    // data() of an empty vector may be null, and the writers refuse null, so the empty case passes
    // a real address with a count of 0.
    const float* data = c.values.empty() ? &unused : c.values.data();
    EXPECT_TRUE(writeToTextStream(out, data, static_cast<int>(c.values.size())));
    EXPECT_EQ(c.text, out.str());
  }
}

TEST(Writers, BinaryIsRawLittleEndianFloats) {
  std::ostringstream out;
  const float values[] = {1.0f, -2.0f, 0.5f};
  EXPECT_TRUE(writeToBinaryStream(out, values, 3));
  // The length 12 is given because the literal contains zero bytes.
  EXPECT_EQ(std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0\x00\x00\x00\x3f", 12), out.str());
  // A count of 0 with a valid pointer succeeds and adds nothing, so the size stays at 12.
  EXPECT_TRUE(writeToBinaryStream(out, values, 0));
  EXPECT_EQ(12u, out.str().size());
}

TEST(Writers, FailedStreamsReturnFalse) {
  const float values[] = {1.0f, 2.0f};
  {
    std::ostringstream out;
    // Setting badbit by hand gives a stream that has already failed, without needing a real device
    // error.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writeToTextStream(out, values, 2));
    EXPECT_FALSE(writeToBinaryStream(out, values, 2));
  }
  {
    zt::TempDir dir;
    // An output stream does not create missing folders, so this open fails and leaves the stream
    // in a failed state.
    std::ofstream notOpen(dir.path() + "/no/such/folder/rec.bin", std::ios::binary);
    ASSERT_FALSE(notOpen.is_open());
    EXPECT_FALSE(writeToBinaryStream(notOpen, values, 2));
    EXPECT_FALSE(writeToTextStream(notOpen, values, 2));
  }
}

TEST(Writers, NullVectorsAreRefusedWithTheFixedText) {
  std::ostringstream out;
  // Both calls share one output stream, so the last check of the test covers them together: the
  // refusal must come before anything is written.
  const struct {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"text", [&] { return writeToTextStream(out, nullptr, 1); }},
      {"binary", [&] { return writeToBinaryStream(out, nullptr, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStderr();
    try {
      c.call();
      // Reached only when the call returns instead of throwing.
      ADD_FAILURE() << "a null vector was accepted";
    } catch (const InvalidArgument& refused) { EXPECT_STREQ("NULL CHECK FAILED IN  fwrite", refused.what()); }
    EXPECT_EQ("", GetCapturedStderr());
  }
  EXPECT_EQ("", out.str());
}

// --- Round trips ------------------------------------------------------------------

TEST(RoundTrip, BinaryRecordsReadBackBitForBit) {
  // Random bit patterns cover signs, subnormals, infinities and NaN payloads.
  std::mt19937 random(1234);
  const int N = 37, count = 5;
  std::vector<float> records(static_cast<std::size_t>(N) * count);
  for (float& x : records) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    // memcpy carries the bit pattern over unchanged, whereas a cast would convert the integer to a
    // number.
    std::memcpy(&x, &bits, sizeof x);
  }
  // Set by hand so that negative zero and the smallest subnormal are present whatever the
  // generator yields.
  records[0] = -0.0f;
  records[1] = std::numeric_limits<float>::denorm_min();
  zt::TempDir dir;
  const std::string name = dir.file("rec.bin");
  {
    // The inner scope closes the file, and so flushes it, before it is measured and read back.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    for (int v = 0; v < count; ++v) ASSERT_TRUE(writeToBinaryStream(out, records.data() + v * N, N));
  }
  // 37 x 5 values of four bytes make 740 bytes, so there is no header and nothing between records.
  EXPECT_EQ(records.size() * 4, zt::readFile(name).size());
  FloatMatrix m(count, N);
  ASSERT_TRUE(capture([&] { return initMatrixFromFile(name, m, count, N); }).ok);
  const std::vector<float> back = contents(m);
  // Raw bytes are compared because a NaN never equals itself and the two zeros compare equal.
  EXPECT_EQ(0, std::memcmp(records.data(), back.data(), records.size() * 4));
}

TEST(RoundTrip, TextRecordsWithCrLfReadBackExactly) {
  // Values that six significant digits hold exactly come back bit for bit.
  const std::vector<float> records = {0.0f,  1.5f, -2.0f, 0.000123f, 1e-30f,  -3.5e12f, 123456.0f,
                                      -0.0f, 0.1f, 7.0f,  -65504.0f, 2.5e-7f, 99999.9f, 1.0f};
  const int N = 7, count = 2;
  zt::TempDir dir;
  const std::string name = dir.file("rec.txt");
  {
    // Binary mode keeps "\r\n" as written on platforms that would otherwise expand the line feed.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    for (int v = 0; v < count; ++v) {
      ASSERT_TRUE(writeToTextStream(out, records.data() + v * N, N));
      // The writer adds no line end, so separating the records is left to its caller.
      out << "\r\n";
    }
  }
  const std::string firstLine = "0  1.5  -2  0.000123  1e-30  -3.5e+12  123456  \r\n";
  EXPECT_EQ(firstLine, zt::readFile(name).substr(0, firstLine.size()));
  FloatMatrix m(count, N);
  const Printed p = capture([&] { return initMatrixFromFile(name, m, count, N); });
  ASSERT_TRUE(p.ok) << p.err;
  const std::vector<float> back = contents(m);
  // Compared by bits so that the -0.0f in the second record must keep its sign.
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(bitsOf(records[i]), bitsOf(back[i])) << "value " << i << ": " << records[i] << " vs " << back[i];
}

}  // namespace
}  // namespace zentrik
