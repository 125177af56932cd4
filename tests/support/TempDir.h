#pragma once
// A private folder under the system's temporary folder, removed with everything in it.
#include <filesystem>
#include <random>
#include <string>

namespace pellmoray::test {

class TempDir {
 public:
  TempDir() {
    // A random name made with create_directory's refusal of an existing folder, so that it
    // works alike on every system.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = base / ("pellmoray-" + std::to_string(random() % 100000000000ULL));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error))
        path_ = candidate.make_preferred().string();
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  /// The path of a file in the folder, with the system's own separators.
  std::string operator/(const std::string& name) const {
    return (std::filesystem::path(path_) / name).make_preferred().string();
  }

 private:
  std::string path_;
};

}  // namespace pellmoray::test
