// Replays every committed corpus file through its fuzz target, so that the
// normal build keeps the inputs that once found a fault (and the seeds)
// passing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/harness/FuzzTargets.h"

namespace ficha {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzReplayTest, EveryCorpusFilePasses) {
  for (const FuzzTargetEntry& entry : kFuzzTargets) {
    const std::filesystem::path dir =
        std::filesystem::path(FICHA_FUZZ_CORPUS_DIR) / std::string(entry.corpus);
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      if (!file.is_regular_file()) continue;
      SCOPED_TRACE(file.path().string());
      std::vector<uint8_t> bytes = ReadFile(file.path());
      EXPECT_EQ(entry.target(bytes.data(), bytes.size()), 0);
      ++files;
    }
    EXPECT_GT(files, 0) << dir;
  }
}

}  // namespace
}  // namespace ficha
