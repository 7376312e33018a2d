// NumPy array files: the header parser on known header bytes, the header
// writer, the shape rules with their messages, and reading float32/float64
// arrays in both byte orders and both memory orders into float matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/npy_file.h"
#include "test_support.h"
#include "zentrik/float_matrix.h"

namespace zentrik {
namespace {

// "\x93NUMPY", version, little-endian header length (2 bytes for 1.0, 4 for
// 2.0 and 3.0), then the dictionary text exactly as given (no padding added).
std::string rawHeader(int major, int minor, const std::string& dict) {
  std::string bytes("\x93NUMPY", 6);
  bytes += static_cast<char>(major);
  bytes += static_cast<char>(minor);
  const std::size_t n = dict.size();
  // Every version other than 1 gets the four-byte length field here, including the unsupported
  // version 4 used by one of the refusal cases.
  const int lengthBytes = major == 1 ? 2 : 4;
  // Writes the length low byte first: 118 becomes 76 00 in the two-byte form.
  for (int i = 0; i < lengthBytes; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xff);
  return bytes + dict;
}

// As NumPy pads it: blanks and a line feed up to a multiple of 64 bytes.
std::string paddedHeader(int major, const std::string& dict) {
  // Six magic bytes, two version bytes and a length field of two or four bytes.
  const std::size_t prefix = major == 1 ? 10 : 12;
  // The + 1 in the loop reserves room for the line feed. A 59-character dictionary in version 1
  // gives 10 + 59 + 1 = 70, so 58 blanks bring the total to 128.
  std::string padded = dict;
  while ((prefix + padded.size() + 1) % 64 != 0) padded += ' ';
  return rawHeader(major, 0, padded + "\n");
}

// The shape is passed as ready-made text, which lets tests write tuples that no valid array has,
// such as "(-1, 3)".
std::string dictText(const std::string& descr, bool fortran, const std::string& shape) {
  return "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': " + shape + ", }";
}

// The values in file order, encoded as `descr` says.
std::string encode(const std::vector<double>& values, const std::string& descr) {
  std::string bytes;
  // The descriptor is read by position: character 0 is the byte order and character 2 the size
  // digit, so only three-character forms such as "<f4" or ">f8" work here.
  const bool big = descr[0] == '>';
  for (double v : values) {
    unsigned char b[8];
    int size = 4;
    if (descr[2] == '8') {
      size = 8;
      std::memcpy(b, &v, 8);
    } else {
      const float f = static_cast<float>(v);
      std::memcpy(b, &f, 4);
    }
    // memcpy produced the bytes in the order of the machine, and they are reversed only for '>'.
    // The encoding therefore relies on a little-endian host.
    if (big)
      for (int i = 0; i < size / 2; ++i) std::swap(b[i], b[size - 1 - i]);
    bytes.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(size));
  }
  return bytes;
}

// The values must already be in file order: the fortran flag goes only into the header and
// rearranges nothing.
std::string npyFile(const std::string& descr, bool fortran, const std::string& shape,
                    const std::vector<double>& fileOrderValues, int major = 1) {
  return paddedHeader(major, dictText(descr, fortran, shape)) + encode(fileOrderValues, descr);
}

// ---------------------------------------------------------------------------
// Header parser on known bytes.

struct HeaderCase {
  // One input for the parser with its expected outcome. When ok is false, only the error text is
  // compared, and the fields between ok and error are mere placeholders.
  const char* name;
  std::string bytes;
  bool ok;
  std::string descr;
  bool fortran;
  NpyShape shape;
  std::int64_t dataOffset;  // -1: the whole of `bytes`
  std::string error;
};

// GoogleTest prints parameters through this operator, so a failure shows the case name instead of
// a dump of the struct.
std::ostream& operator<<(std::ostream& out, const HeaderCase& c) { return out << c.name; }

// The length field is 'v' followed by zero, that is 118: 59 characters of dictionary, 58 blanks
// and a line feed. With the 10 bytes before it, the data start at offset 128.
const std::string kNumpyC68 =  // np.save of np.zeros((6, 8), np.float32), NumPy 1.24
    std::string("\x93NUMPY\x01\x00v\x00", 10) + "{'descr': '<f4', 'fortran_order': False, 'shape': (6, 8), }" +
    std::string(58, ' ') + "\n";

// The accepted headers come first, then the refusals. A wrong start is kept apart from a short
// file: an empty file is "not a NumPy array file", while the six magic bytes alone are
// "truncated". The length ff ff ff 7f is 2147483647 and must be refused as malformed, not reported
// as cut short. A structured dtype passes here because the parser returns the descriptor as text
// without judging it.
const HeaderCase kHeaderCases[] = {
    {"NumpySaveFloat32", kNumpyC68, true, "<f4", false, {6, 8}, 128, ""},
    {"Version1Fortran", paddedHeader(1, dictText(">f8", true, "(3, 2, 5)")), true, ">f8", true, {3, 2, 5}, -1, ""},
    {"Version2", paddedHeader(2, dictText("<f4", false, "(2, 3)")), true, "<f4", false, {2, 3}, -1, ""},
    {"Version3", paddedHeader(3, dictText("<f8", false, "(2, 3)")), true, "<f8", false, {2, 3}, -1, ""},
    {"OneDimension", paddedHeader(1, dictText("<f4", false, "(48,)")), true, "<f4", false, {48}, -1, ""},
    {"ZeroDimensions", paddedHeader(1, dictText("<f4", false, "()")), true, "<f4", false, {}, -1, ""},
    {"ZeroLengthAxis", paddedHeader(1, dictText("<f4", true, "(8, 0)")), true, "<f4", true, {8, 0}, -1, ""},
    {"KeysInAnyOrderDoubleQuotesNoTrailingComma",
     rawHeader(1, 0, "{\"shape\": (4,5), \"fortran_order\": True, \"descr\": \"<f4\"}\n"),
     true,
     "<f4",
     true,
     {4, 5},
     -1,
     ""},
    {"UnpaddedHeaderWithoutLineFeed",
     rawHeader(1, 0, dictText("<f4", false, "(1, 1)")),
     true,
     "<f4",
     false,
     {1, 1},
     -1,
     ""},
    {"StructuredDtypeIsReadAsText",
     paddedHeader(1, "{'descr': [('x', '<f4'), ('y', '<f4')], 'fortran_order': False, 'shape': (3,), }"),
     true,
     "[('x', '<f4'), ('y', '<f4')]",
     false,
     {3},
     -1,
     ""},
    {"EmptyFile", "", false, "", false, {}, 0, "not a NumPy array file (it does not start with \"\\x93NUMPY\")"},
    {"RawFloats",
     std::string("\0\0\x80?\0\0\0@\0\0@@\0\0\x80@", 16),
     false,
     "",
     false,
     {},
     0,
     "not a NumPy array file (it does not start with \"\\x93NUMPY\")"},
    {"MagicWithoutEscapeByte",
     "NUMPY\x01\x00\x10\x00{}",
     false,
     "",
     false,
     {},
     0,
     "not a NumPy array file (it does not start with \"\\x93NUMPY\")"},
    {"Version4",
     rawHeader(4, 0, dictText("<f4", false, "(2,)")),
     false,
     "",
     false,
     {},
     0,
     "unsupported NumPy format version 4.0 (1.0, 2.0 and 3.0 are read)"},
    {"Version1Minor1",
     rawHeader(1, 1, dictText("<f4", false, "(2,)")),
     false,
     "",
     false,
     {},
     0,
     "unsupported NumPy format version 1.1 (1.0, 2.0 and 3.0 are read)"},
    {"MagicOnly", std::string("\x93NUMPY", 6), false, "", false, {}, 0, "truncated NumPy header"},
    {"LengthCutShort", std::string("\x93NUMPY\x01\x00\x40", 9), false, "", false, {}, 0, "truncated NumPy header"},
    {"HeaderCutShort",
     rawHeader(1, 0, dictText("<f4", false, "(2, 3)")).substr(0, 40),
     false,
     "",
     false,
     {},
     0,
     "truncated NumPy header"},
    {"HugeHeaderLength",
     std::string("\x93NUMPY\x02\x00\xff\xff\xff\x7f{", 13),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (header length 2147483647 bytes)"},
    {"NotADictionary", rawHeader(1, 0, "[1, 2]\n"), false, "", false, {}, 0, "malformed NumPy header (no dictionary)"},
    {"MissingShape",
     rawHeader(1, 0, "{'descr': '<f4', 'fortran_order': False}\n"),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (no 'shape' key)"},
    {"UnexpectedKey",
     rawHeader(1, 0, "{'descr': '<f4', 'fortran_order': False, 'shape': (2,), 'x': 1}\n"),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (unexpected key 'x')"},
    {"LowerCaseBoolean",
     rawHeader(1, 0, "{'descr': '<f4', 'fortran_order': false, 'shape': (2,), }\n"),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (bad 'fortran_order' value)"},
    {"NegativeDimension",
     rawHeader(1, 0, dictText("<f4", false, "(-1, 3)")),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (bad 'shape' value)"},
    {"DimensionTooLarge",
     rawHeader(1, 0, dictText("<f4", false, "(99999999999999999999,)")),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (bad 'shape' value)"},
    {"TextAfterDictionary",
     rawHeader(1, 0, dictText("<f4", false, "(2,)") + " junk\n"),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (text after the dictionary)"},
    {"MissingComma",
     rawHeader(1, 0, "{'descr': '<f4' 'fortran_order': False, 'shape': (2,)}\n"),
     false,
     "",
     false,
     {},
     0,
     "malformed NumPy header (expected ',' or '}')"},
};

class NpyHeaderParse : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(NpyHeaderParse, KnownBytes) {
  const HeaderCase& c = GetParam();
  std::istringstream in(c.bytes);
  NpyHeader header;
  std::string error;
  ASSERT_EQ(parseNpyHeader(in, header, error), c.ok) << error;
  // After a refusal the header fields are not checked, so nothing is promised about their
  // contents.
  if (!c.ok) {
    EXPECT_EQ(error, c.error);
    return;
  }
  EXPECT_EQ(header.descr, c.descr);
  EXPECT_EQ(header.fortranOrder, c.fortran);
  EXPECT_EQ(header.shape, c.shape);
  // Where the table says -1, the input ends with the header, so the data would begin at the end of
  // the bytes.
  const std::int64_t offset = c.dataOffset >= 0 ? c.dataOffset : static_cast<std::int64_t>(c.bytes.size());
  EXPECT_EQ(header.dataOffset, offset);
  // Callers can read values straight away without seeking. As nothing follows the header in these
  // cases, a parser that read too far would put the stream in a failed state and tellg() would
  // return -1.
  EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), offset) << "stream not left at the first value";
}

INSTANTIATE_TEST_SUITE_P(Npy, NpyHeaderParse, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& tested) {
                           // The case name becomes part of the test name, so it must be unique
                           // within the table and consist of letters, digits and underscores.
                           return std::string(tested.param.name);
                         });

TEST(NpyHeaderWrite, MatchesNumpyAndParsesBack) {
  // A byte-for-byte match with the fixed header, including key order, blanks and the trailing
  // comma.
  EXPECT_EQ(npyFloat32Header({6, 8}, false), kNumpyC68);
  const struct {
    NpyShape shape;
    bool fortran;
  } cases[] = {{{6, 8}, false}, {{8, 3}, true}, {{128, 1000000}, true}, {{5}, false}, {{}, false}, {{8, 0}, true}};
  // Each header is written and then parsed back, which covers a scalar shape, a zero-length axis
  // and a seven-digit count as well as the ordinary shapes.
  for (const auto& c : cases) {
    const std::string bytes = npyFloat32Header(c.shape, c.fortran);
    EXPECT_EQ(bytes.size() % 64, 0u) << npyShapeText(c.shape);
    EXPECT_EQ(bytes.back(), '\n');
    std::istringstream in(bytes);
    NpyHeader header;
    std::string error;
    ASSERT_TRUE(parseNpyHeader(in, header, error)) << error;
    EXPECT_EQ(header.descr, "<f4");
    EXPECT_EQ(header.fortranOrder, c.fortran);
    EXPECT_EQ(header.shape, c.shape);
    // The data offset found by the parser must equal the whole length, so values appended directly
    // after the header land in the right place.
    EXPECT_EQ(static_cast<std::size_t>(header.dataOffset), bytes.size());
  }
  // A header rewritten for fewer vectors keeps its length, so the data after
  // it stays where it is.
  const std::string planned = npyFloat32Header({128, 1000000}, true);
  // The third argument is a minimum total length. "7" is six characters shorter than "1000000",
  // and extra blanks make up the difference.
  EXPECT_EQ(npyFloat32Header({128, 7}, true, planned.size()).size(), planned.size());
  // A minimum that is not a multiple of 64 is rounded up: 1000 becomes 16 x 64 = 1024.
  EXPECT_EQ(npyFloat32Header({128, 7}, true, 1000).size(), 1024u);
}

TEST(NpyShapeText, LikePythonTuples) {
  EXPECT_EQ(npyShapeText({}), "()");
  // The comma after a single dimension is what makes it a tuple in Python.
  EXPECT_EQ(npyShapeText({48}), "(48,)");
  EXPECT_EQ(npyShapeText({6, 8}), "(6, 8)");
  EXPECT_EQ(npyShapeText({3, 6, 8}), "(3, 6, 8)");
}

// ---------------------------------------------------------------------------
// Shape rules and their messages.

struct ShapeCase {
  const char* name;
  // The rule to check against, built by one of the npy...Shape helpers, whose arguments also
  // supply the numbers quoted in the message.
  NpyExpectation expected;
  NpyShape found;
  std::string message;  // empty: fits
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) { return out << c.name; }

// A single dictionary must match exactly, while the other kinds accept more vectors than needed
// along their V axis. The transposition hint appears only when the rearranged shape would satisfy
// the rule: (100, 6) turns into (6, 100), which has at least 3 columns, but (5, 8) turns into (8,
// 5), which is still not (6, 8). Stacked dictionaries have two hints, one for swapping the last
// two axes and one for reversing all three.
const ShapeCase kShapeCases[] = {
    {"DictionaryExact", npyDictionaryShape(6, 8), {6, 8}, ""},
    {"DictionaryTransposed",
     npyDictionaryShape(6, 8),
     {8, 6},
     "shape (8, 6) found, (6, 8) = (M, N) expected; the array looks transposed: save D, not D.T"},
    {"DictionaryWrongM", npyDictionaryShape(6, 8), {5, 8}, "shape (5, 8) found, (6, 8) = (M, N) expected"},
    {"DictionaryNoSurplusColumns", npyDictionaryShape(6, 8), {6, 9}, "shape (6, 9) found, (6, 8) = (M, N) expected"},
    {"DictionaryFlat", npyDictionaryShape(6, 8), {48}, "shape (48,) found, (6, 8) = (M, N) expected"},
    {"DictionaryScalar", npyDictionaryShape(6, 8), {}, "shape () found, (6, 8) = (M, N) expected"},
    {"MeasurementsExact", npyMeasurementShape(6, 3), {6, 3}, ""},
    {"MeasurementsMoreColumns", npyMeasurementShape(6, 3), {6, 10}, ""},
    {"MeasurementsTooFewColumns",
     npyMeasurementShape(6, 3),
     {6, 2},
     "shape (6, 2) found, (6, V) = (M, V) with V >= NoVectors = 3 expected"},
    {"MeasurementsTransposed",
     npyMeasurementShape(6, 3),
     {3, 6},
     "shape (3, 6) found, (6, V) = (M, V) with V >= NoVectors = 3 expected; the array looks transposed: save Y, "
     "not Y.T"},
    {"MeasurementsTransposedWithSurplus",
     npyMeasurementShape(6, 3),
     {100, 6},
     "shape (100, 6) found, (6, V) = (M, V) with V >= NoVectors = 3 expected; the array looks transposed: save Y, "
     "not Y.T"},
    {"MeasurementsNoVectorsZero", npyMeasurementShape(6, 0), {6, 0}, ""},
    {"TargetsTransposed",
     npyTargetShape(8, 3),
     {3, 8},
     "shape (3, 8) found, (8, V) = (N, V) with V >= NoVectors = 3 expected; the array looks transposed: save X, "
     "not X.T"},
    {"TargetsThreeDimensions",
     npyTargetShape(8, 3),
     {8, 3, 1},
     "shape (8, 3, 1) found, (8, V) = (N, V) with V >= NoVectors = 3 expected"},
    {"MultiExact", npyMultiDictionaryShape(3, 6, 8), {3, 6, 8}, ""},
    {"MultiMoreDictionaries", npyMultiDictionaryShape(3, 6, 8), {4, 6, 8}, ""},
    {"MultiTooFew",
     npyMultiDictionaryShape(3, 6, 8),
     {2, 6, 8},
     "shape (2, 6, 8) found, (V, 6, 8) = (V, M, N) with V >= NoVectors = 3 expected"},
    {"MultiEachTransposed",
     npyMultiDictionaryShape(3, 6, 8),
     {3, 8, 6},
     "shape (3, 8, 6) found, (V, 6, 8) = (V, M, N) with V >= NoVectors = 3 expected; the array looks transposed: "
     "save D, not D.transpose(0, 2, 1)"},
    {"MultiAllAxesReversed",
     npyMultiDictionaryShape(3, 6, 8),
     {8, 6, 3},
     "shape (8, 6, 3) found, (V, 6, 8) = (V, M, N) with V >= NoVectors = 3 expected; the array looks transposed: "
     "save D, not D.T"},
    {"MultiGivenASingleDictionary",
     npyMultiDictionaryShape(3, 6, 8),
     {6, 8},
     "shape (6, 8) found, (V, 6, 8) = (V, M, N) with V >= NoVectors = 3 expected"},
};

class NpyShapeRules : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(NpyShapeRules, MessageNamesFoundAndExpected) {
  const ShapeCase& c = GetParam();
  // The found shape comes first and the expectation second. An empty string is the success result,
  // so callers test the text itself.
  EXPECT_EQ(npyShapeMismatch(c.found, c.expected), c.message);
}

INSTANTIATE_TEST_SUITE_P(Npy, NpyShapeRules, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& tested) {
                           return std::string(tested.param.name);
                         });

// ---------------------------------------------------------------------------
// Reading columns into matrix rows: every dtype and order gives the same
// matrix. The logical array is A[p][j] = 10 p + j + 0.5 of shape (3, V).

std::vector<double> fileOrder(int rows, int cols, bool fortran) {
  // Both branches list the same logical array and differ only in which index runs fastest. For 3
  // rows and 2 columns, C order starts 0.5, 1.5, 10.5, while Fortran order starts 0.5, 10.5, 20.5.
  // The values are small halves, which float32 holds exactly.
  std::vector<double> values;
  if (fortran) {
    for (int j = 0; j < cols; ++j)
      for (int p = 0; p < rows; ++p) values.push_back(10 * p + j + 0.5);
  } else {
    for (int p = 0; p < rows; ++p)
      for (int j = 0; j < cols; ++j) values.push_back(10 * p + j + 0.5);
  }
  return values;
}

TEST(NpyColumns, EveryDtypeAndOrderGivesTheSameRows) {
  zt::TempDir dir;
  for (const char* descr : {"<f4", ">f4", "<f8", ">f8"}) {
    for (bool fortran : {false, true}) {
      // Using the wrong width as the stride would go unnoticed with V = 2 alone, since the file
      // then has just as many columns as are wanted.
      for (int V : {2, 5}) {  // exactly NoVectors = 2 columns, and surplus columns
        const std::string label = std::string(descr) + (fortran ? " F" : " C") + " V=" + std::to_string(V);
        // Fortran-order files are written as version 2 and C-order files as version 1, so both
        // sizes of the length field are read along the way.
        dir.write("a.npy",
                  npyFile(descr, fortran, "(3, " + std::to_string(V) + ")", fileOrder(3, V, fortran), fortran ? 2 : 1));
        // The matrix is the transpose of the file: two vectors of three values, where file column
        // j becomes row m[j].
        FloatMatrix m(2, 3);
        std::string error;
        ASSERT_TRUE(readNpyColumns(dir.file("a.npy"), m, 2, 3, npyMeasurementShape(3, 2), error))
            << label << ": " << error;
        // Entry m[1][2] must be 10 * 2 + 1 + 0.5 = 21.5 in every combination; a mix-up of the two
        // indices would give 12.5.
        for (int j = 0; j < 2; ++j)
          for (int p = 0; p < 3; ++p) EXPECT_EQ(m[j][p], static_cast<float>(10 * p + j + 0.5)) << label;
      }
    }
  }
}

// More rows than one block of the C-order reader, and Fortran-order reads
// of one, two and all columns at a time.
TEST(NpyColumns, BlocksAndChunksCoverEveryEntry) {
  zt::TempDir dir;
  // The file has seven columns and only five are wanted, so surplus columns have to be skipped
  // within each row in C order and left at the end in Fortran order.
  const int L = 20, R = 5, V = 7;
  for (bool fortran : {false, true}) {
    dir.write("a.npy", npyFile("<f4", fortran, "(20, 7)", fileOrder(L, V, fortran)));
    // With columns of 20 values, a chunk of 1 << 20 covers all 100 wanted values, 45 covers two
    // whole columns with five to spare, and 1 is less than a column, yet the read must still
    // advance.
    for (std::int64_t chunk : {std::int64_t{1} << 20, std::int64_t{2 * L + 5}, std::int64_t{1}}) {
      FloatMatrix m(R, L);
      std::string error;
      ASSERT_TRUE(readNpyColumns(dir.file("a.npy"), m, R, L, npyMeasurementShape(L, R), error, chunk)) << error;
      for (int j = 0; j < R; ++j)
        for (int p = 0; p < L; ++p)
          EXPECT_EQ(m[j][p], static_cast<float>(10 * p + j + 0.5)) << (fortran ? "F" : "C") << " chunk " << chunk;
    }
  }
}

TEST(NpyColumns, Float64IsRoundedToNearestFloat32) {
  zt::TempDir dir;
  // One third has no exact form in either type, so the conversion really has to round.
  const double third = 1.0 / 3.0;
  // Close to the limit but still finite as a float32, so the range check must let it through,
  // unlike the 1e300 and -1e39 among the error cases.
  const double big = 3.4e38;  // below the largest float32
  dir.write("a.npy", npyFile("<f8", false, "(2, 1)", {third, big}));
  FloatMatrix m(1, 2);
  std::string error;
  ASSERT_TRUE(readNpyColumns(dir.file("a.npy"), m, 1, 2, npyMeasurementShape(2, 1), error)) << error;
  EXPECT_EQ(m[0][0], static_cast<float>(third));
  EXPECT_EQ(m[0][1], static_cast<float>(big));
}

struct ReadErrorCase {
  const char* name;
  std::string bytes;
  // Written with the bare name "a.npy"; the test replaces that start with the real path before
  // comparing.
  std::string error;
};

std::ostream& operator<<(std::ostream& out, const ReadErrorCase& c) { return out << c.name; }

// Each file has one defect, so that the expected reason is the one found. The integer and float16
// files carry their full 24 and 12 data bytes, leaving the dtype as the only complaint. Cutting
// after 23 data bytes leaves five whole floats, and 24 bytes are three doubles. The overflow index
// is (row, column) in both orders: position 3 in C order is 1 * 2 + 1, and position 4 in Fortran
// order is 1 * 3 + 1, so both name (1, 1).
const ReadErrorCase kReadErrors[] = {
    {"Transposed", npyFile("<f4", false, "(2, 3)", fileOrder(2, 3, false)),
     "Error reading a.npy: shape (2, 3) found, (3, V) = (M, V) with V >= NoVectors = 2 expected; the array looks "
     "transposed: save Y, not Y.T"},
    {"IntegerDtype", paddedHeader(1, dictText("<i4", false, "(3, 2)")) + std::string(24, '\0'),
     "Error reading a.npy: dtype <i4 found, float32 or float64 ('<f4', '>f4', '<f8' or '>f8') expected"},
    {"Float16Dtype", paddedHeader(1, dictText("<f2", false, "(3, 2)")) + std::string(12, '\0'),
     "Error reading a.npy: dtype <f2 found, float32 or float64 ('<f4', '>f4', '<f8' or '>f8') expected"},
    {"Rank1", npyFile("<f4", false, "(6,)", fileOrder(1, 6, false)),
     "Error reading a.npy: shape (6,) found, (3, V) = (M, V) with V >= NoVectors = 2 expected"},
    {"TruncatedData", npyFile("<f4", false, "(3, 2)", fileOrder(3, 2, false)).substr(0, 128 + 5 * 4 + 3),
     "Error reading a.npy: shape (3, 2) needs 6 values, the file holds 5 (truncated data)"},
    {"TruncatedFloat64", npyFile("<f8", true, "(3, 2)", fileOrder(3, 2, true)).substr(0, 128 + 24),
     "Error reading a.npy: shape (3, 2) needs 6 values, the file holds 3 (truncated data)"},
    {"GarbageHeader", std::string("garbage, not an array at all\n"),
     "Error reading a.npy: not a NumPy array file (it does not start with \"\\x93NUMPY\")"},
    {"Float64Overflow", npyFile("<f8", false, "(3, 2)", {0, 0, 0, 1e300, 0, 0}),
     "Error reading a.npy: value 1e+300 at index (1, 1) does not fit float32"},
    {"Float64OverflowFortran", npyFile(">f8", true, "(3, 2)", {0, 0, 0, 0, -1e39, 0}),
     "Error reading a.npy: value -1e+39 at index (1, 1) does not fit float32"},
};

class NpyReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

// If the dictionary text ever grew past one padding step, the cuts would fall inside the header
// and the cases would report a different reason. This test would then point at the fixture instead
// of the reader.
TEST(NpyTestFixtures, HeadersOfTheseShapesTake128Bytes) {
  // The truncation cases below cut the data at offsets counted from 128.
  EXPECT_EQ(paddedHeader(1, dictText("<f4", false, "(3, 2)")).size(), 128u);
  EXPECT_EQ(paddedHeader(1, dictText("<f8", true, "(3, 2)")).size(), 128u);
}

TEST_P(NpyReadErrors, NameTheFileAndTheReason) {
  const ReadErrorCase& c = GetParam();
  zt::TempDir dir;
  dir.write("a.npy", c.bytes);
  // Two vectors of length three, so all cases share the expectation (3, V) with V of at least 2.
  FloatMatrix m(2, 3);
  std::string error;
  // The message names the file as given: run in the folder with a bare name.
  const std::string where = dir.file("a.npy");
  EXPECT_FALSE(readNpyColumns(where, m, 2, 3, npyMeasurementShape(3, 2), error));
  // Drops "Error reading a.npy" from the table text and puts the real path of the temporary file
  // in its place.
  EXPECT_EQ(error, "Error reading " + where + c.error.substr(std::string("Error reading a.npy").size()));
}

INSTANTIATE_TEST_SUITE_P(Npy, NpyReadErrors, ::testing::ValuesIn(kReadErrors),
                         [](const ::testing::TestParamInfo<ReadErrorCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST(NpyColumns, InfinityAndNanInFloat64AreKept) {
  zt::TempDir dir;
  const double inf = std::numeric_limits<double>::infinity();
  // The overflow check must refuse only finite values that are too large, so an infinity already
  // present in the file passes through as infinity.
  dir.write("a.npy", npyFile("<f8", false, "(2, 1)", {inf, std::nan("")}));
  FloatMatrix m(1, 2);
  std::string error;
  ASSERT_TRUE(readNpyColumns(dir.file("a.npy"), m, 1, 2, npyMeasurementShape(2, 1), error)) << error;
  EXPECT_TRUE(std::isinf(m[0][0]));
  // Tested with isnan because a NaN never compares equal, not even to itself.
  EXPECT_TRUE(std::isnan(m[0][1]));
}

TEST(NpyColumns, MissingFile) {
  zt::TempDir dir;
  FloatMatrix m(1, 1);
  std::string error;
  EXPECT_FALSE(readNpyColumns(dir.file("none.npy"), m, 1, 1, npyMeasurementShape(1, 1), error));
  EXPECT_EQ(error, "Error reading " + dir.file("none.npy") + ": cannot open the file");
}

// ---------------------------------------------------------------------------
// Per-vector dictionaries: D[k][m][n] = 100 k + 10 m + n, shape (V, 2, 3).

TEST(NpyDictionaryStream, BothOrdersYieldOneDictionaryPerCall) {
  zt::TempDir dir;
  const int V = 3, M = 2, N = 3;
  for (const char* descr : {"<f4", ">f8"}) {
    for (bool fortran : {false, true}) {
      // In C order each dictionary is one run of six values. In Fortran order k runs fastest, so
      // neighbouring entries of one dictionary lie V = 3 values apart and each dictionary is
      // spread over the whole file.
      std::vector<double> values;
      if (fortran) {
        for (int n = 0; n < N; ++n)
          for (int m = 0; m < M; ++m)
            for (int k = 0; k < V; ++k) values.push_back(100 * k + 10 * m + n);
      } else {
        for (int k = 0; k < V; ++k)
          for (int m = 0; m < M; ++m)
            for (int n = 0; n < N; ++n) values.push_back(100 * k + 10 * m + n);
      }
      dir.write("d.npy", npyFile(descr, fortran, "(3, 2, 3)", values));
      // Read ahead by the whole file, by two dictionaries (then the last one
      // alone), and by less than one.
      for (std::int64_t blockFloats : {std::int64_t{4} << 20, std::int64_t{2 * M * N}, std::int64_t{5}}) {
        // One dictionary has 2 x 3 = 6 values, so the block sizes stand for far more than the 18
        // in the file, for exactly 12, and for 5, which is less than one dictionary and must still
        // work.
        const std::string label =
            std::string(descr) + (fortran ? " F" : " C") + " block " + std::to_string(blockFloats);
        NpyDictionaryStream stream;
        // Only two dictionaries are asked for although the file holds three, and the loop below
        // reads all three: the number given is a lower bound, not a limit.
        ASSERT_TRUE(stream.open(dir.file("d.npy"), 2, M, N, blockFloats)) << stream.error();  // V >= NoVectors
        // The matrix has a row for each dictionary column, so D[k][m][n] arrives in d[n][m]. For k
        // = 2, m = 1, n = 0 the value 210 is expected in d[0][1].
        FloatMatrix d(N, M);
        for (int k = 0; k < V; ++k) {
          ASSERT_TRUE(stream.readNext(d)) << label << ": " << stream.error();
          for (int n = 0; n < N; ++n)
            for (int m = 0; m < M; ++m) EXPECT_EQ(d[n][m], static_cast<float>(100 * k + 10 * m + n)) << label;
        }
      }
    }
  }
}

TEST(NpyDictionaryStream, ShapeErrorAtOpen) {
  zt::TempDir dir;
  // 3 x 3 x 2 = 18 values, so the amount of data is right and only the shape can be refused.
  dir.write("d.npy", npyFile("<f4", false, "(3, 3, 2)", std::vector<double>(18, 0.0)));
  NpyDictionaryStream stream;
  EXPECT_FALSE(stream.open(dir.file("d.npy"), 3, 2, 3));
  // A refused open leaves the stream closed, while the reason stays available through error().
  EXPECT_FALSE(stream.isOpen());
  EXPECT_EQ(stream.error(), "Error reading " + dir.file("d.npy") +
                                ": shape (3, 3, 2) found, (V, 2, 3) = (V, M, N) with V >= NoVectors = 3 expected; "
                                "the array looks transposed: save D, not D.transpose(0, 2, 1)");
}

// ---------------------------------------------------------------------------
// The reconstructed-vectors writer.

TEST(NpyVectorWriter, AppendsVectorsAndFixesTheHeaderWhenFewerWereWritten) {
  // Three vectors are announced each time, but 3, 2 or none are written, which covers a run that
  // ends early.
  for (int written : {3, 2, 0}) {
    // finish() may have to correct the header at the start after data has followed it, so the
    // stream must allow going back. A string stream does.
    std::stringstream out;
    NpyVectorWriter writer;
    ASSERT_TRUE(writer.begin(out, 4, 3));
    // Measured right after begin(), which must already have put out the complete header, because
    // the vectors follow it directly.
    const std::size_t headerBytes = out.str().size();
    for (int k = 0; k < written; ++k) {
      // The first entry carries the vector's number, so the loop at the end can check that the
      // vectors arrived in order.
      const float v[4] = {static_cast<float>(k), 1.5f, -2.0f, 0.25f};
      ASSERT_TRUE(writer.write(out, v));
    }
    ASSERT_TRUE(writer.finish(out));
    const std::string bytes = out.str();
    // Each vector is four floats, or 16 bytes. With none written only the header remains, and
    // finish() must neither lengthen nor shorten it, or the data would no longer begin where the
    // header says.
    ASSERT_EQ(bytes.size(), headerBytes + static_cast<std::size_t>(written) * 16u);
    // The corrected header states the true count but is padded to the length of the planned one.
    EXPECT_EQ(bytes.substr(0, headerBytes), npyFloat32Header({4, written}, true, headerBytes));
    std::istringstream in(bytes);
    NpyHeader header;
    std::string error;
    ASSERT_TRUE(parseNpyHeader(in, header, error)) << error;
    EXPECT_EQ(header.shape, (NpyShape{4, written}));
    // In Fortran order each vector is one contiguous column of the (4, V) array. Appending a
    // vector therefore leaves earlier data in place, and a smaller V changes only the header.
    EXPECT_TRUE(header.fortranOrder);
    for (int k = 0; k < written; ++k) {
      float first;
      // Copied out with memcpy because the text buffer is not an array of floats. Vector k starts
      // 16 * k bytes after the header.
      std::memcpy(&first, bytes.data() + headerBytes + 16 * static_cast<std::size_t>(k), 4);
      EXPECT_EQ(first, static_cast<float>(k));
    }
  }
}

}  // namespace
}  // namespace zentrik
