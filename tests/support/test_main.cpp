// The main function of the test programs that hold the tests of several
// files. CTest runs such a program once per file group, each run in its own
// process and in parallel with the others:
//
//   --test-files=a_test.cpp,b_test.cpp   run only the tests defined in these
//                                        files (matched by file name)
//   --check-test-files=a_test.cpp,...    run nothing; fail if a test of the
//                                        program is defined in none of these
//                                        files, so no test is left out of
//                                        every group
//
// Without either, the program runs like any GoogleTest program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

std::set<std::string> splitFileNames(std::string_view list) {
  std::set<std::string> names;
  while (!list.empty()) {
    const auto comma = list.find(',');
    names.emplace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return names;
}

std::string fileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Calls visit(fullName, fileName) for every test of the program.
template<class Visit>
void forEachTest(Visit&& visit) {
  const auto& unitTest = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unitTest.total_test_suite_count(); ++s) {
    const auto& suite = *unitTest.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const auto& info = *suite.GetTestInfo(t);
      visit(std::string(suite.name()) + "." + info.name(), fileName(info.file()));
    }
  }
}

// Keeps to the tests of the given files; fails when one of them has none,
// which is a misspelt or emptied file group.
bool selectTestFiles(const std::set<std::string>& files) {
  if (testing::GTEST_FLAG(filter) != "*") {
    std::fprintf(stderr, "--test-files and --gtest_filter do not combine\n");
    return false;
  }
  std::string filter;
  std::set<std::string> filesWithTests;
  forEachTest([&](const std::string& name, const std::string& file) {
    if (files.count(file)) {
      filter += (filter.empty() ? "" : ":") + name;
      filesWithTests.insert(file);
    }
  });
  for (const auto& file : files) {
    if (!filesWithTests.count(file)) {
      std::fprintf(stderr, "no test of this program is defined in %s\n", file.c_str());
      return false;
    }
  }
  testing::GTEST_FLAG(filter) = filter;
  return true;
}

bool allTestsInFiles(const std::set<std::string>& files) {
  bool complete = true;
  forEachTest([&](const std::string& name, const std::string& file) {
    if (!files.count(file)) {
      std::fprintf(stderr, "%s (defined in %s) is in no file group\n", name.c_str(),
        file.c_str());
      complete = false;
    }
  });
  return complete;
}

std::string_view optionValue(std::string_view argument, std::string_view option) {
  return argument.substr(0, option.size()) == option ? argument.substr(option.size())
                           : std::string_view{};
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (auto files = optionValue(argument, "--test-files="); !files.empty()) {
      // A death test's child gets its parent's options and a filter that
      // names the one test it runs.
      if (!testing::GTEST_FLAG(internal_run_death_test).empty())
        continue;
      if (!selectTestFiles(splitFileNames(files)))
        return 1;
    } else if (auto all = optionValue(argument, "--check-test-files="); !all.empty()) {
      return allTestsInFiles(splitFileNames(all)) ? 0 : 1;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
