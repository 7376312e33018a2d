/*
 * Turns NumPy array files into rows of a float matrix and produces the header for the vectors
 * written back. A header is parsed into descr, order, shape and data offset; NpyInput::open then
 * checks these against an expectation and the file size before a value is read. NpyInput::read is
 * the one place where bytes become floats, and both the column reader and the dictionary stream go
 * through it by value index in file order. Failures travel upwards as text instead of being
 * printed. NpyVectorWriter works the other way: begin, then write once per vector, then finish,
 * which corrects the vector count in the header.
 */
#include "io/npy_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "io/matrix_files.h"
#include "io/shown_text.h"

namespace zentrik {
namespace {

// Six bytes without a terminating zero, so they are compared with memcmp and copied with an
// explicit length, not handled as a C string.
constexpr char kMagic[6] = {'\x93', 'N', 'U', 'M', 'P', 'Y'};
constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// Far above any header NumPy writes for a plain array; guards against reading
// a huge length out of a file that merely starts like one.
constexpr std::uint32_t kMaxHeaderBytes = 1u << 20;

// A cursor over the header's dictionary literal.
class HeaderText {
 public:
  // Keeps a reference to the text, not a copy, so the string must outlive the cursor. The cursor
  // never moves beyond text_.size(), which takeWord relies on because std::string::compare throws
  // for a start past the end.
  explicit HeaderText(const std::string& text) : text_(text) {}
  void skipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  // Skipped blanks stay skipped when the character does not match, so a caller can try one
  // alternative after another from the same token.
  bool take(char c) {
    skipBlanks();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool takeWord(const char* word) {
    skipBlanks();
    const std::size_t n = std::strlen(word);
    // Matches a prefix only: "Truex" passes as "True", and the leftover "x" is then refused by
    // parseDictionary, which expects ',' or '}' next.
    if (text_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  // A quoted Python string without escapes.
  bool takeString(std::string& value) {
    skipBlanks();
    const char quote = peek();
    if (quote != '\'' && quote != '"') return false;
    // The string ends at the next quote of the kind that opened it, so the other kind may occur
    // inside. For '<f4' with its opening quote at 0 the closing one is at 4, and the value is the
    // 3 characters from 1.
    const std::size_t close = text_.find(quote, pos_ + 1);
    if (close == std::string::npos) return false;
    value = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return true;
  }
  // Text up to the bracket that closes the one at the cursor ("[...]" or
  // "(...)"), for a value that is not a plain dtype string.
  bool takeBracketed(std::string& value) {
    skipBlanks();
    const std::size_t start = pos_;
    int depth = 0;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      // The three bracket kinds share one depth count and are not matched against each other. A
      // structured dtype such as [('a', '<f4')] is taken whole, so that NpyInput::open can show it
      // when refusing it.
      if (c == '[' || c == '(' || c == '{') ++depth;
      if (c == ']' || c == ')' || c == '}') --depth;
      if (depth == 0) {
        ++pos_;
        value = text_.substr(start, pos_ - start);
        return true;
      }
    }
    return false;
  }
  bool takeInteger(std::int64_t& value) {
    skipBlanks();
    // A sign is not accepted, so a parsed dimension is never negative. Later size arithmetic and
    // comparisons depend on that.
    if (peek() < '0' || peek() > '9') return false;
    value = 0;
    while (peek() >= '0' && peek() <= '9') {
      const int digit = peek() - '0';
      // Tests before multiplying, since signed overflow is undefined: value * 10 + digit fits
      // exactly when value is at most (max - digit) / 10.
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
      ++pos_;
    }
    if (peek() == 'L') ++pos_;  // written by Python 2 for long integers
    return true;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

// Reads a tuple of dimensions. "()" gives an empty shape, that of a zero-dimensional array, and a
// comma may come before the closing bracket. Clearing the shape first means a repeated 'shape' key
// replaces the earlier value instead of extending it.
bool parseShape(HeaderText& text, NpyShape& shape) {
  if (!text.take('(')) return false;
  shape.clear();
  if (text.take(')')) return true;
  for (;;) {
    std::int64_t dim = 0;
    if (!text.takeInteger(dim)) return false;
    shape.push_back(dim);
    if (text.take(')')) return true;  // "(5)" is read like "(5,)"
    if (!text.take(',')) return false;
    if (text.take(')')) return true;
  }
}

// Accepts the keys in any order and lets the last of a repeated key win, but refuses unknown keys.
// On failure the header may already hold the values parsed so far.
bool parseDictionary(const std::string& body, NpyHeader& header, std::string& error) {
  HeaderText text(body);
  bool haveDescr = false, haveOrder = false, haveShape = false;
  if (!text.take('{')) {
    error = "malformed NumPy header (no dictionary)";
    return false;
  }
  for (;;) {
    // Accepts the closing brace after a trailing comma, which is how npyFloat32Header ends its
    // dictionary. An empty dictionary also leaves the loop here and is refused below for its
    // missing keys.
    if (text.take('}')) break;
    std::string key;
    if (!text.takeString(key) || !text.take(':')) {
      error = "malformed NumPy header (expected a quoted key and ':')";
      return false;
    }
    if (key == "descr") {
      text.skipBlanks();
      const bool plain = text.peek() == '\'' || text.peek() == '"';
      if (!(plain ? text.takeString(header.descr) : text.takeBracketed(header.descr))) {
        error = "malformed NumPy header (bad 'descr' value)";
        return false;
      }
      haveDescr = true;
    } else if (key == "fortran_order") {
      if (text.takeWord("True")) {
        header.fortranOrder = true;
      } else if (text.takeWord("False")) {
        header.fortranOrder = false;
      } else {
        error = "malformed NumPy header (bad 'fortran_order' value)";
        return false;
      }
      haveOrder = true;
    } else if (key == "shape") {
      if (!parseShape(text, header.shape)) {
        error = "malformed NumPy header (bad 'shape' value)";
        return false;
      }
      haveShape = true;
    } else {
      error = "malformed NumPy header (unexpected key '" + shownToken(key) + "')";
      return false;
    }
    if (text.take('}')) break;
    if (!text.take(',')) {
      error = "malformed NumPy header (expected ',' or '}')";
      return false;
    }
  }
  // Only blanks and line ends may follow the dictionary; this is where the header's padding and
  // final line feed are consumed.
  text.skipBlanks();
  if (!text.atEnd()) {
    error = "malformed NumPy header (text after the dictionary)";
    return false;
  }
  if (!haveDescr || !haveOrder || !haveShape) {
    error = std::string("malformed NumPy header (no '") +
            (!haveDescr   ? "descr"
             : !haveOrder ? "fortran_order"
                          : "shape") +
            "' key)";
    return false;
  }
  return true;
}

std::uint64_t readLittleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  // Starts at the last, most significant byte, so the result does not depend on the host's byte
  // order. The bytes 0x76 0x00 give 0x0076 = 118.
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The number of axes must agree exactly. The flexible axis only needs to be long enough; a
// flexibleAxis of -1 matches no index, so then all axes must be equal.
bool shapeFits(const NpyShape& shape, const NpyExpectation& expected) {
  if (shape.size() != expected.dims.size()) return false;
  for (std::size_t a = 0; a < shape.size(); ++a) {
    const bool flexible = static_cast<int>(a) == expected.flexibleAxis;
    if (flexible ? shape[a] < expected.dims[a] : shape[a] != expected.dims[a]) return false;
  }
  return true;
}

// Index tuple of the value at position `flat` in file order.
std::string indexText(std::int64_t flat, const NpyShape& shape, bool fortranOrder) {
  NpyShape index(shape.size(), 0);
  for (std::size_t k = 0; k < shape.size(); ++k) {
    // Peels off the fastest-running axis first: the first in Fortran order, the last in C order.
    // With shape (2, 3, 4), position 7 is (0, 1, 3) in C order and (1, 0, 1) in Fortran order.
    const std::size_t a = fortranOrder ? k : shape.size() - 1 - k;
    if (shape[a] > 0) {
      index[a] = flat % shape[a];
      flat /= shape[a];
    }
  }
  return npyShapeText(index);
}

std::string fileErrorLine(const std::string& fileName, const std::string& reason) {
  return "Error reading " + fileName + ": " + reason;
}

}  // namespace

bool parseNpyHeader(std::istream& in, NpyHeader& header, std::string& error) {
  // Resets the header so that a reused object carries nothing over from an earlier file. Every
  // read below is checked through gcount, which tells a short file from a malformed one.
  header = NpyHeader();
  char magic[6] = {};
  in.read(magic, 6);
  if (in.gcount() != 6 || std::memcmp(magic, kMagic, 6) != 0) {
    error = "not a NumPy array file (it does not start with \"\\x93NUMPY\")";
    return false;
  }
  unsigned char version[2] = {};
  in.read(reinterpret_cast<char*>(version), 2);
  if (in.gcount() != 2) {
    error = "truncated NumPy header";
    return false;
  }
  header.major = version[0];
  header.minor = version[1];
  if (header.major < 1 || header.major > 3 || header.minor != 0) {
    error = "unsupported NumPy format version " + std::to_string(header.major) + "." + std::to_string(header.minor) +
            " (1.0, 2.0 and 3.0 are read)";
    return false;
  }
  const int lengthBytes = header.major == 1 ? 2 : 4;
  unsigned char length[4] = {};
  in.read(reinterpret_cast<char*>(length), lengthBytes);
  if (in.gcount() != lengthBytes) {
    error = "truncated NumPy header";
    return false;
  }
  const std::uint64_t headerLength = readLittleEndian(length, lengthBytes);
  // Checked before the buffer is allocated. Only the 4-byte length of versions 2.0 and 3.0 can
  // exceed the limit, as two bytes reach no further than 65535.
  if (headerLength > kMaxHeaderBytes) {
    error = "malformed NumPy header (header length " + std::to_string(headerLength) + " bytes)";
    return false;
  }
  std::string body(static_cast<std::size_t>(headerLength), '\0');
  in.read(&body[0], static_cast<std::streamsize>(headerLength));
  if (static_cast<std::uint64_t>(in.gcount()) != headerLength) {
    error = "truncated NumPy header";
    return false;
  }
  if (!parseDictionary(body, header, error)) return false;
  // Magic, version, length field and dictionary text together: a version 1.0 header of length 118
  // puts the first value at 6 + 2 + 2 + 118 = 128.
  header.dataOffset = 6 + 2 + lengthBytes + static_cast<std::int64_t>(headerLength);
  return true;
}

std::string npyShapeText(const NpyShape& shape) {
  std::string text = "(";
  for (std::size_t a = 0; a < shape.size(); ++a) {
    if (a > 0) text += ", ";
    text += std::to_string(shape[a]);
  }
  // Python writes a one-element tuple with a trailing comma; without it "(5)" would be a plain
  // number in parentheses.
  if (shape.size() == 1) text += ",";
  return text + ")";
}

std::string npyFloat32Header(const NpyShape& shape, bool fortranOrder, std::size_t minimumBytes) {
  // Laid out as NumPy lays it out: spare blanks after the dictionary for the
  // digits the growth axis (the last in Fortran order, the first in C order)
  // might need, then blanks up to the next multiple of 64 bytes (a whole 64
  // when already aligned), then the line feed.
  std::string dict = std::string("{'descr': '<f4', 'fortran_order': ") + (fortranOrder ? "True" : "False") +
                     ", 'shape': " + npyShapeText(shape) + ", }";
  if (!shape.empty()) {
    // Digits and spare blanks always add up to 21, so the dictionary keeps its length when the
    // growth axis changes: 100 gets 18 blanks, 7 gets 20. NpyVectorWriter::finish depends on this
    // to overwrite the header in place.
    const std::size_t digits = std::to_string(fortranOrder ? shape.back() : shape.front()).size();
    if (digits < 21) dict.append(21 - digits, ' ');
  }
  const std::size_t prefix = 10;  // magic, version, 2-byte length
  // The 1 is the line feed. For shape (6, 8) in Fortran order the dictionary has 58 characters, 78
  // with spare blanks; 10 + 78 + 1 = 89 leaves 25 over 64, so 39 blanks bring the total to 128.
  std::size_t padding = 64 - (prefix + dict.size() + 1) % 64;
  const std::size_t natural = prefix + dict.size() + padding + 1;
  // Grows in whole steps of 64 to keep the data aligned, so the result can exceed the minimum: a
  // natural size of 128 with a minimum of 129 becomes 192.
  if (natural < minimumBytes) padding += (minimumBytes - natural + 63) / 64 * 64;
  dict.append(padding, ' ');
  dict += '\n';
  const std::size_t headerLength = dict.size();
  std::string bytes(kMagic, 6);
  bytes += '\x01';
  // Appended as a single char, so the zero byte becomes part of the string; a string literal would
  // end at it.
  bytes += '\x00';
  bytes += static_cast<char>(headerLength & 0xff);
  bytes += static_cast<char>((headerLength >> 8) & 0xff);
  return bytes + dict;
}

// Neither axis is flexible: a dictionary must have exactly M rows and N columns.
NpyExpectation npyDictionaryShape(int M, int N) { return {{M, N}, -1, "(M, N)", "D"}; }
NpyExpectation npyMultiDictionaryShape(int vectorCount, int M, int N) {
  return {{vectorCount, M, N}, 0, "(V, M, N)", "D"};
}
// Only the vector axis may be longer than asked for, so a file with more vectors than the run uses
// is accepted and its first columns are read.
NpyExpectation npyMeasurementShape(int M, int vectorCount) { return {{M, vectorCount}, 1, "(M, V)", "Y"}; }
NpyExpectation npyTargetShape(int N, int vectorCount) { return {{N, vectorCount}, 1, "(N, V)", "X"}; }

// Builds the message in two parts, found against wanted, then a hint. A flexible axis is printed
// as V with its minimum spelled out, for example "(6, V) = (M, V) with V >= NoVectors = 100".
std::string npyShapeMismatch(const NpyShape& shape, const NpyExpectation& expected) {
  if (shapeFits(shape, expected)) return std::string();
  std::string wanted = "(";
  for (std::size_t a = 0; a < expected.dims.size(); ++a) {
    if (a > 0) wanted += ", ";
    wanted += static_cast<int>(a) == expected.flexibleAxis ? std::string("V") : std::to_string(expected.dims[a]);
  }
  wanted += ") = " + std::string(expected.axisNames);
  if (expected.flexibleAxis >= 0)
    wanted +=
        " with V >= NoVectors = " + std::to_string(expected.dims[static_cast<std::size_t>(expected.flexibleAxis)]);
  std::string text = "shape " + npyShapeText(shape) + " found, " + wanted + " expected";
  const std::string variable = expected.variable;
  // For two axes, reversing is the ordinary transpose. Three axes get a second test that swaps
  // only the last two: (100, 8, 6) against (V, 6, 8) fails reversed as (6, 8, 100) but fits
  // swapped as (100, 6, 8).
  const NpyShape reversed(shape.rbegin(), shape.rend());
  if (shapeFits(reversed, expected)) {
    text += "; the array looks transposed: save " + variable + ", not " + variable + ".T";
  } else if (shape.size() == 3) {
    const NpyShape swapped = {shape[0], shape[2], shape[1]};
    if (shapeFits(swapped, expected))
      text += "; the array looks transposed: save " + variable + ", not " + variable + ".transpose(0, 2, 1)";
  }
  return text;
}

bool NpyInput::open(const std::string& fileName, const NpyExpectation& expected) {
  fileName_ = fileName;
  // Has to come before the open, which could block for ever on a FIFO.
  const std::string notData = notRegularDataFile(fileName);
  if (!notData.empty()) {
    error_ = fileErrorLine(fileName, "the file " + notData);
    return false;
  }
  file_.open(fileName, std::ios::in | std::ios::binary);
  if (!file_.is_open()) {
    error_ = fileErrorLine(fileName, "cannot open the file");
    return false;
  }
  std::string reason;
  if (!parseNpyHeader(file_, header_, reason)) {
    error_ = fileErrorLine(fileName, reason);
    return false;
  }
  const std::string& d = header_.descr;
  if (d != "<f4" && d != ">f4" && d != "<f8" && d != ">f8") {
    error_ = fileErrorLine(
        fileName, "dtype " + shownToken(d) + " found, float32 or float64 ('<f4', '>f4', '<f8' or '>f8') expected");
    return false;
  }
  // The dtype is one of the four accepted strings here, so the third character exists and is the
  // item size in bytes.
  itemSize_ = d[2] == '8' ? 8 : 4;
  // Swaps when file and host disagree: on a little-endian host '>f4' is swapped and '<f4' is not.
  swap_ = (d[0] == '>') != kBigEndianHost;
  const std::string mismatch = npyShapeMismatch(header_.shape, expected);
  if (!mismatch.empty()) {
    error_ = fileErrorLine(fileName, mismatch);
    return false;
  }
  std::int64_t count = 1;
  for (std::int64_t dim : header_.shape) {
    // Divides instead of multiplying so that the test itself cannot overflow. The factor 8, the
    // larger item size, keeps byte offsets computed in read within 64 bits too. A zero dimension
    // is skipped to avoid dividing by it and makes the count 0.
    if (dim != 0 && count > std::numeric_limits<std::int64_t>::max() / 8 / dim) {
      error_ = fileErrorLine(fileName, "shape " + npyShapeText(header_.shape) + " is too large");
      return false;
    }
    count *= dim;
  }
  file_.seekg(0, std::ios::end);
  const std::int64_t size = static_cast<std::int64_t>(file_.tellg());
  // Counts whole items only. Surplus data is accepted, and a size that could not be determined
  // (-1) counts as no values.
  const std::int64_t held = size > header_.dataOffset ? (size - header_.dataOffset) / itemSize_ : 0;
  if (held < count) {
    error_ = fileErrorLine(fileName, "shape " + npyShapeText(header_.shape) + " needs " + std::to_string(count) +
                                         " values, the file holds " + std::to_string(held) + " (truncated data)");
    return false;
  }
  file_.clear();
  return true;
}

// Seeks to an absolute position on each call, so calls may come in any order and skip parts of the
// file. The range should lie within the header's shape, as open checked the file size only for
// that. On failure `out` may be partly filled.
bool NpyInput::read(std::int64_t first, std::int64_t count, float* out) {
  if (count <= 0) return true;
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(itemSize_);
  // The buffer only grows, so a run of equal reads allocates once.
  if (scratch_.size() < bytes) scratch_.resize(bytes);
  file_.seekg(header_.dataOffset + first * itemSize_);
  file_.read(scratch_.data(), static_cast<std::streamsize>(bytes));
  if (static_cast<std::size_t>(file_.gcount()) != bytes) {
    error_ = fileErrorLine(fileName_, "read failed at value " + std::to_string(first + file_.gcount() / itemSize_));
    file_.clear();
    return false;
  }
  const char* p = scratch_.data();
  if (itemSize_ == 4) {
    for (std::int64_t i = 0; i < count; ++i, p += 4) {
      std::uint32_t bits;
      // Copied through memcpy because the bytes in the buffer need not be aligned for the type,
      // and swapping is done on an integer so that unswapped bytes are never handled as a
      // floating-point value.
      std::memcpy(&bits, p, 4);
      if (swap_) bits = __builtin_bswap32(bits);
      std::memcpy(out + i, &bits, 4);
    }
    return true;
  }
  for (std::int64_t i = 0; i < count; ++i, p += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, p, 8);
    if (swap_) bits = __builtin_bswap64(bits);
    double value;
    std::memcpy(&value, &bits, 8);
    const float converted = static_cast<float>(value);
    // Refuses only finite values that become infinite, such as 1e39. Infinities and NaNs already
    // in the file pass through, and lost precision is not an error.
    if (std::isinf(converted) && std::isfinite(value)) {
      std::ostringstream text;
      text << "value " << value << " at index " << indexText(first + i, header_.shape, header_.fortranOrder)
           << " does not fit float32";
      error_ = fileErrorLine(fileName_, text.str());
      return false;
    }
    out[i] = converted;
  }
  return true;
}

bool readNpyColumns(const std::string& fileName, FloatMatrix& matrix, int R, int L, const NpyExpectation& expected,
                    std::string& error, std::int64_t chunkValues) {
  NpyInput input;
  if (!input.open(fileName, expected)) {
    error = input.error();
    return false;
  }
  // The file's own column count, which may exceed R. It is the distance between rows in C order,
  // so using R instead would read from the wrong place in a wider file.
  const std::int64_t columns = input.header().shape[1];
  if (input.header().fortranOrder) {
    // Column j is contiguous: it is row j of the matrix. Columns are read
    // chunkValues at a time, not one read call each.
    const int perChunk =
        L > 0 ? static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(chunkValues / L, R))) : R;
    std::vector<float> chunk;
    for (int j0 = 0; j0 < R; j0 += perChunk) {
      const int columnsHere = std::min(perChunk, R - j0);
      chunk.resize(static_cast<std::size_t>(columnsHere) * static_cast<std::size_t>(L));
      if (!input.read(static_cast<std::int64_t>(j0) * L, static_cast<std::int64_t>(columnsHere) * L, chunk.data())) {
        error = input.error();
        return false;
      }
      for (int j = 0; j < columnsHere; ++j)
        std::copy_n(chunk.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(L), L, matrix[j0 + j]);
    }
    return true;
  }
  // C order: row p of the array holds entry p of every column. Sixteen rows
  // are read, then turned into sixteen consecutive entries of each matrix
  // row, so every matrix row is written a cache line at a time.
  constexpr int kRows = 16;
  const std::size_t width = static_cast<std::size_t>(R > 0 ? R : 0);
  // Holds up to sixteen partial rows of R values, value j of row q at q * width + j. The surplus
  // columns of the file are never read.
  std::vector<float> rows(kRows * width);
  for (int p0 = 0; p0 < L; p0 += kRows) {
    // The last batch may be shorter: L = 40 is read as 16, 16 and 8 rows.
    const int rowsHere = std::min(kRows, L - p0);
    for (int q = 0; q < rowsHere; ++q) {
      if (!input.read(static_cast<std::int64_t>(p0 + q) * columns, R,
                      rows.data() + static_cast<std::size_t>(q) * width)) {
        error = input.error();
        return false;
      }
    }
    for (int j = 0; j < R; ++j) {
      float* out = matrix[j] + p0;
      for (int q = 0; q < rowsHere; ++q)
        out[q] = rows[static_cast<std::size_t>(q) * width + static_cast<std::size_t>(j)];
    }
  }
  return true;
}

bool NpyDictionaryStream::open(const std::string& fileName, int vectorCount, int M, int N, std::int64_t blockFloats) {
  open_ = input_.open(fileName, npyMultiDictionaryShape(vectorCount, M, N));
  if (!open_) return false;
  M_ = M;
  N_ = N;
  // The file's first axis, not vectorCount: Fortran-order offsets are multiples of the real length
  // even when fewer vectors are wanted.
  count_ = input_.header().shape[0];
  next_ = 0;
  const std::int64_t perDictionary = static_cast<std::int64_t>(M) * N;
  if (!input_.header().fortranOrder) {
    block_.assign(static_cast<std::size_t>(perDictionary), 0.0f);
  } else {
    // As many whole dictionaries as fit the budget, at least one and no more than the file has.
    // With the default of 4194304 floats and M = 48, N = 100, that is 4194304 / 4800 = 873.
    blockCapacity_ = perDictionary > 0 ? blockFloats / perDictionary : count_;
    if (blockCapacity_ < 1) blockCapacity_ = 1;
    if (blockCapacity_ > count_) blockCapacity_ = count_;
    block_.assign(static_cast<std::size_t>(blockCapacity_ * perDictionary), 0.0f);
    blockStart_ = 0;
    blockCount_ = 0;
  }
  return true;
}

bool NpyDictionaryStream::readNext(FloatMatrix& matrix) {
  const std::int64_t k = next_++;
  const std::int64_t M = M_, N = N_;
  if (!input_.header().fortranOrder) {
    // C order: dictionary k is one block of M rows of N values.
    if (!input_.read(k * M * N, M * N, block_.data())) return false;
    // Transposes while copying: the file runs along n within a row m, while the matrix holds one
    // row per atom n.
    for (int m = 0; m < M_; ++m)
      for (int n = 0; n < N_; ++n) matrix[n][m] = block_[static_cast<std::size_t>(m * N + n)];
    return true;
  }
  // Fortran order: entry (k, m, n) lies at k + V (m + M n), the vector index
  // running fastest. Entry (m, n) of the next few dictionaries is one run of
  // values, so a block of dictionaries takes M N reads (one read when the
  // block is the whole file) instead of M N reads per dictionary.
  if (k < blockStart_ || k >= blockStart_ + blockCount_) {
    blockStart_ = k;
    blockCount_ = std::min(blockCapacity_, count_ - k);
    // Equality is only possible when k is 0, so the block is the file's data in its own layout and
    // one read replaces M N seeks.
    if (blockCount_ == count_) {
      if (!input_.read(0, count_ * M * N, block_.data())) return false;
    } else {
      for (std::int64_t p = 0; p < M * N; ++p)
        if (!input_.read(k + count_ * p, blockCount_, block_.data() + p * blockCount_)) return false;
    }
  }
  // Within the block, blockCount_ takes the place of V. With V = 100, M = 6 and ten dictionaries
  // from 0 on, entry (3, 2, 1) lies at 3 + 100 * 8 = 803 in the file and at 8 * 10 + 3 = 83 in the
  // block.
  const std::int64_t j = k - blockStart_;
  for (int n = 0; n < N_; ++n)
    for (int m = 0; m < M_; ++m) matrix[n][m] = block_[static_cast<std::size_t>((m + M * n) * blockCount_ + j)];
  return true;
}

bool NpyVectorWriter::begin(std::ostream& out, int N, int vectorCount) {
  N_ = N;
  planned_ = vectorCount;
  written_ = 0;
  const std::string header = npyFloat32Header({N, vectorCount}, true);
  // Remembered because the data starts right after these bytes; any replacement header must have
  // exactly this length.
  headerBytes_ = header.size();
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  return static_cast<bool>(out);
}

bool NpyVectorWriter::write(std::ostream& out, const float* vector) {
  if (!writeToBinaryStream(out, vector, N_)) return false;
  // Counted only after a successful write, so the shape set by finish leaves out a vector that
  // failed.
  ++written_;
  return true;
}

std::string NpyVectorWriter::headerFor(std::int64_t vectors) const {
  return npyFloat32Header({N_, vectors}, true, headerBytes_);
}

bool NpyVectorWriter::finish(std::ostream& out) {
  if (written_ == planned_) return static_cast<bool>(out);
  const std::string header = npyFloat32Header({N_, written_}, true, headerBytes_);
  // A header of another length would overwrite the first values or leave a gap before them, so
  // nothing is written in that case.
  if (header.size() != headerBytes_) return false;
  const std::streampos end = out.tellp();
  out.seekp(0);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  // Returns to the end of the data, so that anything the caller writes next does not land on the
  // first vector. The stream must therefore be seekable whenever the counts differ.
  out.seekp(end);
  return static_cast<bool>(out);
}

}  // namespace zentrik
