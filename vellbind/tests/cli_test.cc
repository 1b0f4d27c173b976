// SPDX-License-Identifier: BSD-2-Clause
// Command line, default paths, environment and failure paths of vellbind,
// run as a user would run it. "@" in arguments, environment values and
// expected messages stands for the test's scratch directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "expand.hpp"
#include "key_bytes.hpp"

namespace {

using blackbox::bytes;
using vellbind_test::key_file;

const std::string quit_source = "x quit\n";
const std::string quit_key = key_file(bytes({0x78, 0x00, 0x18}));
const std::string usage = "usage: vellbind [-o output] [input]\n";
const std::string version = "vellbind  version 291+mbx077(QZ-r2)\n";
const std::string no_home = "cannot find $HOME - using current directory\n";
const std::string stale = "stale key file\n";

struct cli_case {
  const char* purpose;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::map<std::string, std::string> files;  // created before the run
  std::string input;                         // standard input
  int status;
  std::string out;
  std::string err;
  std::map<std::string, std::optional<std::string>> expect;  // none: absent
};

void PrintTo(const cli_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_cli : public testing::TestWithParam<cli_case> {};

TEST_P(vellbind_cli, behaves) {
  const cli_case& c = GetParam();
  blackbox::scratch_dir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir / "h");
  std::filesystem::create_directories(dir / "w");
  for (auto& [name, content] : c.files) {
    std::filesystem::path p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    blackbox::write_file(p, content);
  }
  blackbox::invocation how{
      .program = "vellbind", .input = c.input, .cwd = dir / "w"};
  for (auto& a : c.args) how.args.push_back(blackbox::expand(a, root));
  how.env = {{"HOME", root + "/h"}, {"VELLBIND", std::nullopt}};
  for (auto& [k, v] : c.env)
    how.env[k] = v ? std::optional(blackbox::expand(*v, root)) : v;

  blackbox::result r = blackbox::run(how);
  EXPECT_EQ(r.status, c.status) << c.purpose;
  EXPECT_EQ(r.out, c.out) << c.purpose;
  EXPECT_EQ(r.err, blackbox::expand(c.err, root)) << c.purpose;
  for (auto& [name, content] : c.expect) {
    std::filesystem::path p = dir / name;
    if (!content) {
      EXPECT_FALSE(blackbox::file_exists(p)) << c.purpose << ": " << name;
    } else {
      ASSERT_TRUE(blackbox::file_exists(p)) << c.purpose << ": " << name;
      EXPECT_EQ(blackbox::hex(blackbox::read_file(p)), blackbox::hex(*content))
          << c.purpose << ": " << name;
    }
  }
}

const std::vector<cli_case> cli_cases = {
    {"no arguments: source and key file in HOME",
     {},
     {},
     {{"h/.vellbind", quit_source}},
     "",
     0,
     "",
     "",
     {{"h/.vell", quit_key}}},
    {"HOME unset: both paths fall back to the current directory, warning twice",
     {},
     {{"HOME", std::nullopt}},
     {{"w/.vellbind", quit_source}},
     "",
     0,
     "",
     no_home + no_home,
     {{"w/.vell", quit_key}}},
    {"HOME empty counts as unset",
     {},
     {{"HOME", ""}},
     {{"w/.vellbind", quit_source}},
     "",
     0,
     "",
     no_home + no_home,
     {{"w/.vell", quit_key}}},
    {"a trailing separator in HOME is kept and another one added",
     {},
     {{"HOME", "@/nosuch/"}},
     {},
     "",
     1,
     "",
     "@/nosuch//.vellbind: " + blackbox::error_text(ENOENT) + "\n" + usage,
     {}},
    {"VELLBIND names the key file when no -o is given",
     {"@/src"},
     {{"VELLBIND", "@/k.bin"}},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"k.bin", quit_key}, {"h/.vell", std::nullopt}}},
    {"-o wins over VELLBIND",
     {"-o", "@/o.bin", "@/src"},
     {{"VELLBIND", "@/k.bin"}},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"o.bin", quit_key}, {"k.bin", std::nullopt}}},
    {"an empty VELLBIND is used as it is and cannot be opened",
     {"@/src"},
     {{"VELLBIND", ""}},
     {{"src", quit_source}},
     "",
     1,
     "",
     blackbox::error_text(ENOENT) + "\n",
     {{"h/.vell", std::nullopt}}},
    {"HOME unset and a faulty default source: one warning, then the errors",
     {},
     {{"HOME", std::nullopt}},
     {{"w/.vellbind", "x\ny nosuch\n"}, {"w/.vell", stale}},
     "",
     1,
     "",
     no_home + "line 1: missing action\nline 2: unknown action\n2 errors; no "
               "output produced\n",
     {{"w/.vell", stale}}},
    {"-o /dev/stdout writes the key file to standard output",
     {"-o", "/dev/stdout", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     quit_key,
     "",
     {{"src", quit_source}}},
    {"-o /dev/null compiles and writes nowhere",
     {"-o", "/dev/null", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"src", quit_source}}},
    {"HOME unset with a source operand and -o: no warning at all",
     {"-o", "k", "@/src"},
     {{"HOME", std::nullopt}},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"w/k", quit_key}}},
    {"HOME unset, key file from the default: one warning, after reading",
     {"@/src"},
     {{"HOME", std::nullopt}},
     {{"src", quit_source}},
     "",
     0,
     "",
     no_home,
     {{"w/.vell", quit_key}}},
    {"- reads standard input; -o - writes a file named -",
     {"-o", "-", "-"},
     {},
     {},
     quit_source,
     0,
     "",
     "",
     {{"w/-", quit_key}}},
    {"-o with the name attached",
     {"-o@/k", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"k", quit_key}}},
    {"--output=name",
     {"--output=@/k", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"k", quit_key}}},
    {"--output followed by the name",
     {"--output", "@/k", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"k", quit_key}}},
    {"--output= with nothing after it takes the next argument",
     {"--output=", "@/k", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"k", quit_key}}},
    {"an empty value takes the next argument even when it looks like an option",
     {"-o", "-V", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"w/-V", quit_key}}},
    {"the last -o counts",
     {"-o", "@/a", "--output=@/b", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     0,
     "",
     "",
     {{"b", quit_key}, {"a", std::nullopt}}},
    {"-- ends the options: a following dash argument is the source",
     {"-o", "@/k", "--", "-src"},
     {},
     {{"w/-src", quit_source}},
     "",
     0,
     "",
     "",
     {{"k", quit_key}}},
    {"-V prints the version and does nothing else",
     {"-V", "@/nosuch"},
     {},
     {},
     "",
     0,
     version,
     "",
     {{"h/.vell", std::nullopt}}},
    {"-V with trailing characters is still the version",
     {"-Vxyz"},
     {},
     {},
     "",
     0,
     version,
     "",
     {}},
    {"--version exactly", {"--version"}, {}, {}, "", 0, version, "", {}},
    {"an option's version request after -o still counts",
     {"-o", "@/k", "--version"},
     {},
     {},
     "",
     0,
     version,
     "",
     {{"k", std::nullopt}}},
    {"-o as the last argument", {"-o"}, {}, {}, "", 1, "", usage, {}},
    {"--output as the last argument",
     {"--output"},
     {},
     {},
     "",
     1,
     "",
     usage,
     {}},
    {"--output with another ninth character",
     {"--outputx", "k"},
     {},
     {},
     "",
     1,
     "",
     usage,
     {}},
    {"--versions is no abbreviation of anything",
     {"--versions"},
     {},
     {},
     "",
     1,
     "",
     usage,
     {}},
    {"an abbreviated --vers is refused",
     {"--vers"},
     {},
     {},
     "",
     1,
     "",
     usage,
     {}},
    {"--help is not an option here", {"--help"}, {}, {}, "", 1, "", usage, {}},
    {"an unknown option letter", {"-x"}, {}, {}, "", 1, "", usage, {}},
    {"two input arguments",
     {"@/a", "@/b"},
     {},
     {{"a", quit_source}},
     "",
     1,
     "",
     usage,
     {{"h/.vell", std::nullopt}}},
    {"an option after the input argument",
     {"@/src", "-o", "@/k"},
     {},
     {{"src", quit_source}},
     "",
     1,
     "",
     usage,
     {{"k", std::nullopt}}},
    {"a source that cannot be opened: perror then usage",
     {"@/nosuch"},
     {},
     {},
     "",
     1,
     "",
     "@/nosuch: " + blackbox::error_text(ENOENT) + "\n" + usage,
     {}},
    {"a source that is a directory is a read error, not an empty source",
     {"-o", "@/k", "@/h"},
     {},
     {{"k", stale}},
     "",
     1,
     "",
     "@/h: " + blackbox::error_text(EISDIR) + "\n",
     {{"k", stale}}},
    {"a key file that cannot be created",
     {"-o", "@/nosuch/k", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     1,
     "",
     "@/nosuch/k: " + blackbox::error_text(ENOENT) + "\n",
     {}},
    {"a full disk while writing the key file is a failure",
     {"-o", "/dev/full", "@/src"},
     {},
     {{"src", quit_source}},
     "",
     1,
     "",
     "/dev/full: " + blackbox::error_text(ENOSPC) + "\n",
     {}},
    {"source errors: summary line and the old key file left as it was",
     {"-o", "@/k", "-"},
     {},
     {{"k", stale}},
     "x quit\ny\nz nosuch\n",
     1,
     "",
     "line 2: missing action\nline 3: unknown action\n2 errors; no output "
     "produced\n",
     {{"k", stale}}},
    {"an empty source gives three empty sections",
     {"-o", "@/k", "-"},
     {},
     {},
     "",
     0,
     "",
     "",
     {{"k", key_file()}}},
};

INSTANTIATE_TEST_SUITE_P(table, vellbind_cli, testing::ValuesIn(cli_cases),
                         blackbox::name_from_purpose);

TEST(vellbind_cli_extra, a_key_path_through_a_plain_file_is_reported) {
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "plain", "");
  auto r = blackbox::run({.program = "vellbind",
                          .args = {"-o", (dir / "plain/k").string(), "-"},
                          .input = quit_source});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (dir / "plain/k").string() + ": " +
                       blackbox::error_text(ENOTDIR) + "\n");
}

TEST(vellbind_cli_extra, version_to_a_full_output_fails) {
  auto r = blackbox::run(
      {.program = "vellbind", .args = {"-V"}, .stdout_path = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(blackbox::error_text(ENOSPC)), std::string::npos)
      << r.err;
}

}  // namespace
