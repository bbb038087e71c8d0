#pragma once
// A folder of its own under the system's temporary folder for one test, named
// so that the same test run at once by another process (another build tree, the
// sanitizer run) never shares it.

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tav::testing_support {

inline std::filesystem::path UniqueTempFolder(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}() ^
                                  static_cast<std::uint64_t>(
                                      std::chrono::steady_clock::now().time_since_epoch().count())};
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return std::filesystem::temp_directory_path() /
           (prefix + name + "_" + std::to_string(random() % 1'000'000'000));
}

}  // namespace tav::testing_support
