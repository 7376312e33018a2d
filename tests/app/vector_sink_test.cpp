// The console's vector sinks and sources, one per file form: the bytes each
// sink leaves (a .npy header that counts the vectors actually written), and
// successive per-vector dictionaries with the vector named when one is short.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/vector_sink.h"
#include "app/vector_source.h"
#include "io/matrix_files.h"
#include "io/npy_file.h"
#include "test_support.h"

namespace zentrik {
namespace {

const float kFirst[3] = {1.5f, -2.0f, 0.0f};
const float kSecond[3] = {0.25f, 3.0f, -1e-7f};

std::string rawBytes(bool text) {
  std::ostringstream out;
  for (const float* v : {kFirst, kSecond}) {
    if (text) {
      writeToTextStream(out, v, 3);
      out << "\r\n";
    } else {
      writeToBinaryStream(out, v, 3);
    }
  }
  return out.str();
}

struct SinkCase {
  const char* name;
  const char* file;
  int plannedVectors;  // the .npy header is sized for these; two are written
  FileForm form;
};

class VectorSinks : public ::testing::TestWithParam<SinkCase> {};

TEST_P(VectorSinks, WriteEachFormAsItsReadersExpect) {
  const SinkCase& c = GetParam();
  zt::TempDir dir;
  const std::string name = dir.file(c.file);
  auto sink = VectorSink::forFile(name, 3, c.plannedVectors);
  ASSERT_EQ(sink->form(), c.form);
  ASSERT_EQ(sink->lock(), "");
  ASSERT_TRUE(sink->open(false));
  std::string failure;
  auto report = [&failure](const std::string& line) { failure = line; };
  EXPECT_TRUE(sink->write(0, kFirst, report));
  EXPECT_TRUE(sink->write(1, kSecond, report));
  EXPECT_TRUE(sink->close(report));
  EXPECT_EQ(failure, "");
  std::string expected = rawBytes(c.form == FileForm::Text);
  if (c.form == FileForm::Npy) {
    // The header is as long as the one written for the planned count, and
    // says how many vectors the file holds.
    const std::string planned = npyFloat32Header({3, c.plannedVectors}, true);
    std::string header = npyFloat32Header({3, 2}, true, planned.size());
    expected = header + expected;
  }
  EXPECT_EQ(zt::readFile(name), expected);
}

INSTANTIATE_TEST_SUITE_P(Console, VectorSinks,
                         ::testing::Values(SinkCase{"Binary", "rec.bin", 2, FileForm::Binary},
                                           SinkCase{"Text", "rec.txt", 2, FileForm::Text},
                                           SinkCase{"NpyComplete", "rec.npy", 2, FileForm::Npy},
                                           SinkCase{"NpyStoppedEarly", "rec.npy", 1000, FileForm::Npy}),
                         [](const ::testing::TestParamInfo<SinkCase>& row) { return std::string(row.param.name); });

TEST(VectorSources, RawFormsReadOneDictionaryAfterAnotherAndNameTheShortOne) {
  for (const bool text : {false, true}) {
    SCOPED_TRACE(text ? "text" : "binary");
    zt::TempDir dir;
    const std::string name = dir.file(text ? "dict.txt" : "dict.bin");
    dir.write(text ? "dict.txt" : "dict.bin", rawBytes(text));  // two dictionaries of N = 1 atom of M = 3
    std::string error;
    auto source = openVectorSource(name, 3, 3, 1, error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(error, "");
    FloatMatrix atoms(1, 3);
    ASSERT_TRUE(source->readNext(0, atoms));
    EXPECT_EQ(atoms[0][0], 1.5f);
    ASSERT_TRUE(source->readNext(1, atoms));
    EXPECT_EQ(atoms[0][1], 3.0f);
    EXPECT_FALSE(source->readNext(2, atoms));
    MatrixReadStatus none;
    none.expected = 3;
    EXPECT_EQ(source->error(), "Error reading " + name + " for vector 2: " + none.describe());
  }
}

TEST(VectorSources, MissingOrUnknownFilesGiveNoSource) {
  zt::TempDir dir;
  std::string error;
  EXPECT_EQ(openVectorSource(dir.file("absent.bin"), 1, 3, 1, error), nullptr);
  EXPECT_EQ(error, "");
  dir.write("dict.dat", "1 2 3");
  EXPECT_EQ(openVectorSource(dir.file("dict.dat"), 1, 3, 1, error), nullptr);
  EXPECT_EQ(openVectorSource(dir.file("absent.npy"), 1, 3, 1, error), nullptr);
  EXPECT_NE(error.find("absent.npy"), std::string::npos) << error;
}

}  // namespace
}  // namespace zentrik
