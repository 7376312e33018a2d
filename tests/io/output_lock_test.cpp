// The output locks: one holder at a time, the refusal naming the file and the
// process, nothing created or locked that the run does not write.
#include "io/output_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

TEST(OutputLocks, ASecondHolderIsRefusedWithTheFileAndTheProcess) {
  zt::TempDir dir;
  dir.write("rec.bin", "bytes");
  zentrik::OutputLocks first, second;
  EXPECT_EQ(first.lock(dir.file("rec.bin"), false), "");
  EXPECT_EQ(first.lock(dir.file("rec.bin"), false), "") << "a file already held is held once";
  EXPECT_EQ(second.lock(dir.file("rec.bin"), false),
            dir.file("rec.bin") + " is in use by another run (process " + std::to_string(getpid()) + ")");
  first.release();
  EXPECT_EQ(second.lock(dir.file("rec.bin"), false), "");
  EXPECT_EQ(dir.read("rec.bin"), "bytes") << "locking never truncates";
}

TEST(OutputLocks, CreatesOnlyWhenAskedAndLeavesDevicesShared) {
  zt::TempDir dir;
  zentrik::OutputLocks a, b;
  EXPECT_EQ(a.lock(dir.file("later.bin"), false), "");
  EXPECT_FALSE(dir.exists("later.bin"));
  EXPECT_EQ(a.lock(dir.file("now.bin"), true), "");
  EXPECT_EQ(dir.read("now.bin"), "");
  EXPECT_NE(b.lock(dir.file("now.bin"), true), "");
  EXPECT_EQ(a.lock("/dev/null", true), "");
  EXPECT_EQ(b.lock("/dev/null", true), "");
  // A folder is locked like a file (the sweeps lock theirs).
  EXPECT_EQ(a.lock(dir.path(), false), "");
  EXPECT_NE(b.lock(dir.path(), false), "");
  // Moving hands the locks over.
  zentrik::OutputLocks moved(std::move(a));
  EXPECT_NE(b.lock(dir.path(), false), "");
  moved.release();
  EXPECT_EQ(b.lock(dir.path(), false), "");
}

}  // namespace
