// SPDX-License-Identifier: BSD-2-Clause
// Real Japanese catalogues from the system, turned into the Shift_JIS
// catalogues the filters are made for, through both programs; the checks
// themselves are in real_catalogues.py. Needs python3, msgunfmt (gettext),
// iconv and the installed Japanese catalogues.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "blackbox.hpp"

namespace {

namespace fs = std::filesystem;

const char* const catalogue_dir = "/usr/share/locale/ja/LC_MESSAGES";
// coreutils and bash hold the long help texts; the others add variety.
const char* const catalogues[] = {"coreutils", "bash", "dpkg", "grep", "sed"};

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, colon - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return "";
}

TEST(pofilters_real, japanese_catalogues_round_trip) {
  std::string missing;
  const std::string python = find_tool("python3");
  for (const char* tool : {"python3", "msgunfmt", "iconv"})
    if (find_tool(tool).empty()) missing += std::string(" ") + tool;
  std::vector<std::string> args = {
      POFILTERS_TEST_DIR "/real_catalogues.py",
      fs::path(blackbox::program_path("pofix")).parent_path().string()};
  blackbox::scratch_dir work;
  args.push_back(work.path().string());
  for (const char* name : catalogues) {
    fs::path mo = fs::path(catalogue_dir) / (std::string(name) + ".mo");
    if (fs::exists(mo)) {
      args.push_back(mo.string());
    } else if (name == catalogues[0]) {
      missing.append(" ").append(mo.string());
    }
  }
  if (!missing.empty()) {
    std::string why = "missing:";
    why += missing;
    blackbox::integration_missing(why);
    GTEST_SKIP() << why;
  }

  std::string emulator;
  for (const std::string& word : blackbox::emulator())
    emulator += (emulator.empty() ? "" : " ") + word;
  auto r = blackbox::run(
      {.program = python, .args = args, .env = {{"SUITE_EMULATOR", emulator}}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("pofix on coreutils:"), std::string::npos) << r.out;
  std::cout << r.out;
}

}  // namespace
