// SPDX-License-Identifier: BSD-2-Clause
// Command line, default paths, environment and failure paths of vellbind,
// and signals sent while it waits to save, run as a user would run it. "@" in
// arguments, environment values and expected messages stands for the test's
// scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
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
// The usage line expected on standard error for any argument error, and after the error of a
// source that cannot be opened.
const std::string usage = "usage: vellbind [-o output] [input]\n";
// Compared byte for byte with what -V or --version prints on standard output.
const std::string version = "vellbind  version 291+mbx077(QZ-r2)\n";
// Printed once for each path that falls back to the current directory, so a run that takes both
// the default source and the default key file prints it twice.
const std::string no_home = "cannot find $HOME - using current directory\n";
// Content of a key file that exists before the run; finding it unchanged afterwards shows the run
// did not touch that file.
const std::string stale = "stale key file\n";

// One row of the table test: the files to create, the command line and environment, and the
// status, output and files expected afterwards.
struct cli_case {
  const char* purpose;
  // Each argument goes through blackbox::expand, so "@/src" becomes the source inside this row's
  // scratch directory.
  std::vector<std::string> args{};
  // Applied after the defaults set in the test body, so a row can override HOME or VELLBIND;
  // std::nullopt unsets the variable, as the "HOME unset" rows use it.
  std::map<std::string, std::optional<std::string>> env{};
  // Paths are relative to the scratch directory, and missing parent directories are created, so
  // "h/.vellbind" lands in the HOME the test sets.
  std::map<std::string, std::string> files{};  // created before the run
  std::string input{};                         // standard input
  // Redirections the shell makes before it starts vellbind, as in
  // `vellbind ... 2>>../log`, from the working directory "w".
  std::string redirect{};
  // Expected exit status; rows that leave it out expect success.
  int status = 0;
  std::string out{};
  // Expanded like the arguments before the comparison, while out is compared exactly as given.
  std::string err{};
  // Paths are relative to the scratch directory; std::nullopt means the file must not exist, and
  // content is compared as hex so a mismatch shows the differing byte values.
  std::map<std::string, std::optional<std::string>> expect{};  // none: absent
};

// GoogleTest prints a parameter with this function, so a failing row is shown by its purpose and
// not by its raw fields.
void PrintTo(const cli_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_cli : public testing::TestWithParam<cli_case> {};

TEST_P(vellbind_cli, behaves) {
  const cli_case& c = GetParam();
  // A fresh directory for each row, so files left by one row cannot satisfy another row's
  // expectations.
  blackbox::scratch_dir dir;
  const std::string root = dir.path().string();
  // "h" serves as HOME and "w" as the working directory; both must exist even in rows that put no
  // files in them, because "w" is the directory the program runs in.
  std::filesystem::create_directories(dir / "h");
  std::filesystem::create_directories(dir / "w");
  for (auto& [name, content] : c.files) {
    std::filesystem::path p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    blackbox::write_file(p, content);
  }
  // Running from "w" means relative key names such as "k", "-" or "-V" end up as files in "w".
  blackbox::invocation how{
      .program = "vellbind", .input = c.input, .cwd = dir / "w"};
  // For a redirection the program runs under sh, which opens the redirection first and then execs
  // vellbind; with args {"-c", "exec \"$0\" \"$@\" >>../src", program words..., row args...}, the
  // first program word becomes $0 and everything after it becomes "$@", and exec makes the exit
  // status vellbind's own.
  if (!c.redirect.empty()) {
    how.program = "/bin/sh";
    how.args = {"-c", "exec \"$0\" \"$@\" " + c.redirect};
    for (auto& w : blackbox::program_command("vellbind")) how.args.push_back(w);
  }
  // The row's arguments come after the program words, so under sh they are part of "$@" as well.
  for (auto& a : c.args) how.args.push_back(blackbox::expand(a, root));
  // HOME is pointed at the scratch "h" and VELLBIND is unset, so nothing in the caller's
  // environment can choose the source or the key file.
  how.env = {{"HOME", root + "/h"}, {"VELLBIND", std::nullopt}};
  // A row's value replaces the default; an unset value is copied through unchanged and does not go
  // through expand.
  for (auto& [k, v] : c.env)
    how.env[k] = v ? std::optional(blackbox::expand(*v, root)) : v;

  blackbox::result r = blackbox::run(how);
  // Each failure message names the row, because all rows share this one test body.
  EXPECT_EQ(r.status, c.status) << c.purpose;
  EXPECT_EQ(r.out, c.out) << c.purpose;
  EXPECT_EQ(r.err, blackbox::expand(c.err, root)) << c.purpose;
  for (auto& [name, content] : c.expect) {
    std::filesystem::path p = dir / name;
    if (!content) {
      EXPECT_FALSE(blackbox::file_exists(p)) << c.purpose << ": " << name;
    } else {
      // ASSERT and not EXPECT, so a missing file stops the row before read_file is called on it.
      ASSERT_TRUE(blackbox::file_exists(p)) << c.purpose << ": " << name;
      EXPECT_EQ(blackbox::hex(blackbox::read_file(p)), blackbox::hex(*content))
          << c.purpose << ": " << name;
    }
  }
}

// Defaults: the source is .vellbind and the key file .vell, both under HOME. With "@/nosuch/" the
// separator is kept, so the message shows "@/nosuch//.vellbind". VELLBIND names the key file only
// when -o is absent, and an empty VELLBIND is still used as a path. The source must be the last
// argument. A source that cannot be opened prints the perror line and then usage. Errors in the
// source print a summary and leave the existing key file unchanged.
const std::vector<cli_case> cli_cases = {
    {.purpose = "no arguments: source and key file in HOME",
     .files = {{"h/.vellbind", quit_source}},
     .expect = {{"h/.vell", quit_key}}},
    {.purpose = "HOME unset: both paths fall back to the current directory, "
                "warning twice",
     .env = {{"HOME", std::nullopt}},
     .files = {{"w/.vellbind", quit_source}},
     .err = no_home + no_home,
     .expect = {{"w/.vell", quit_key}}},
    {.purpose = "HOME empty counts as unset",
     .env = {{"HOME", ""}},
     .files = {{"w/.vellbind", quit_source}},
     .err = no_home + no_home,
     .expect = {{"w/.vell", quit_key}}},
    {.purpose = "a trailing separator in HOME is kept and another one added",
     .env = {{"HOME", "@/nosuch/"}},
     .status = 1,
     .err =
         "@/nosuch//.vellbind: " + blackbox::error_text(ENOENT) + "\n" + usage},
    {.purpose = "VELLBIND names the key file when no -o is given",
     .args = {"@/src"},
     .env = {{"VELLBIND", "@/k.bin"}},
     .files = {{"src", quit_source}},
     .expect = {{"k.bin", quit_key}, {"h/.vell", std::nullopt}}},
    {.purpose = "-o wins over VELLBIND",
     .args = {"-o", "@/o.bin", "@/src"},
     .env = {{"VELLBIND", "@/k.bin"}},
     .files = {{"src", quit_source}},
     .expect = {{"o.bin", quit_key}, {"k.bin", std::nullopt}}},
    {.purpose = "an empty VELLBIND is used as it is and cannot be opened",
     .args = {"@/src"},
     .env = {{"VELLBIND", ""}},
     .files = {{"src", quit_source}},
     .status = 1,
     .err = blackbox::error_text(ENOENT) + "\n",
     .expect = {{"h/.vell", std::nullopt}}},
    {.purpose =
         "HOME unset and a faulty default source: one warning, then the errors",
     .env = {{"HOME", std::nullopt}},
     .files = {{"w/.vellbind", "x\ny nosuch\n"}, {"w/.vell", stale}},
     .status = 1,
     .err = no_home +
            "line 1: missing action\nline 2: unknown action\n2 errors; no "
            "output produced\n",
     .expect = {{"w/.vell", stale}}},
    {.purpose = "-o /dev/stdout writes the key file to standard output",
     .args = {"-o", "/dev/stdout", "@/src"},
     .files = {{"src", quit_source}},
     .out = quit_key,
     .expect = {{"src", quit_source}}},
    {.purpose = "-o /dev/null compiles and writes nowhere",
     .args = {"-o", "/dev/null", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"src", quit_source}}},
    {.purpose = "HOME unset with a source operand and -o: no warning at all",
     .args = {"-o", "k", "@/src"},
     .env = {{"HOME", std::nullopt}},
     .files = {{"src", quit_source}},
     .expect = {{"w/k", quit_key}}},
    {.purpose =
         "HOME unset, key file from the default: one warning, after reading",
     .args = {"@/src"},
     .env = {{"HOME", std::nullopt}},
     .files = {{"src", quit_source}},
     .err = no_home,
     .expect = {{"w/.vell", quit_key}}},
    {.purpose = "- reads standard input; -o - writes a file named -",
     .args = {"-o", "-", "-"},
     .input = quit_source,
     .expect = {{"w/-", quit_key}}},
    {.purpose = "-o with the name attached",
     .args = {"-o@/k", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"k", quit_key}}},
    {.purpose = "--output=name",
     .args = {"--output=@/k", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"k", quit_key}}},
    {.purpose = "--output followed by the name",
     .args = {"--output", "@/k", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"k", quit_key}}},
    {.purpose = "--output= with nothing after it takes the next argument",
     .args = {"--output=", "@/k", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"k", quit_key}}},
    {.purpose = "an empty value takes the next argument even when it looks "
                "like an option",
     .args = {"-o", "-V", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"w/-V", quit_key}}},
    {.purpose = "the last -o counts",
     .args = {"-o", "@/a", "--output=@/b", "@/src"},
     .files = {{"src", quit_source}},
     .expect = {{"b", quit_key}, {"a", std::nullopt}}},
    {.purpose = "-- ends the options: a following dash argument is the source",
     .args = {"-o", "@/k", "--", "-src"},
     .files = {{"w/-src", quit_source}},
     .expect = {{"k", quit_key}}},
    {.purpose = "-V prints the version and does nothing else",
     .args = {"-V", "@/nosuch"},
     .out = version,
     .expect = {{"h/.vell", std::nullopt}}},
    {.purpose = "-V with trailing characters is still the version",
     .args = {"-Vxyz"},
     .out = version},
    {.purpose = "--version exactly", .args = {"--version"}, .out = version},
    {.purpose = "an option's version request after -o still counts",
     .args = {"-o", "@/k", "--version"},
     .out = version,
     .expect = {{"k", std::nullopt}}},
    {.purpose = "-o as the last argument",
     .args = {"-o"},
     .status = 1,
     .err = usage},
    {.purpose = "--output as the last argument",
     .args = {"--output"},
     .status = 1,
     .err = usage},
    {.purpose = "--output with another ninth character",
     .args = {"--outputx", "k"},
     .status = 1,
     .err = usage},
    {.purpose = "--versions is no abbreviation of anything",
     .args = {"--versions"},
     .status = 1,
     .err = usage},
    {.purpose = "an abbreviated --vers is refused",
     .args = {"--vers"},
     .status = 1,
     .err = usage},
    {.purpose = "--help is not an option here",
     .args = {"--help"},
     .status = 1,
     .err = usage},
    {.purpose = "an unknown option letter",
     .args = {"-x"},
     .status = 1,
     .err = usage},
    {.purpose = "two input arguments",
     .args = {"@/a", "@/b"},
     .files = {{"a", quit_source}},
     .status = 1,
     .err = usage,
     .expect = {{"h/.vell", std::nullopt}}},
    {.purpose = "an option after the input argument",
     .args = {"@/src", "-o", "@/k"},
     .files = {{"src", quit_source}},
     .status = 1,
     .err = usage,
     .expect = {{"k", std::nullopt}}},
    {.purpose = "a source that cannot be opened: perror then usage",
     .args = {"@/nosuch"},
     .status = 1,
     .err = "@/nosuch: " + blackbox::error_text(ENOENT) + "\n" + usage},
    {.purpose =
         "a source that is a directory is a read error, not an empty source",
     .args = {"-o", "@/k", "@/h"},
     .files = {{"k", stale}},
     .status = 1,
     .err = "@/h: " + blackbox::error_text(EISDIR) + "\n",
     .expect = {{"k", stale}}},
    {.purpose = "a key file that cannot be created",
     .args = {"-o", "@/nosuch/k", "@/src"},
     .files = {{"src", quit_source}},
     .status = 1,
     .err = "@/nosuch/k: " + blackbox::error_text(ENOENT) + "\n"},
    {.purpose = "a full disk while writing the key file is a failure",
     .args = {"-o", "/dev/full", "@/src"},
     .files = {{"src", quit_source}},
     .status = 1,
     .err = "/dev/full: " + blackbox::error_text(ENOSPC) + "\n"},
    {.purpose =
         "source errors: summary line and the old key file left as it was",
     .args = {"-o", "@/k", "-"},
     .files = {{"k", stale}},
     .input = "x quit\ny\nz nosuch\n",
     .status = 1,
     .err =
         "line 2: missing action\nline 3: unknown action\n2 errors; no output "
         "produced\n",
     .expect = {{"k", stale}}},
    {.purpose = "an empty source gives three empty sections",
     .args = {"-o", "@/k", "-"},
     .expect = {{"k", key_file()}}},
    {.purpose = "-o /dev/stdout onto the source appended to is refused",
     .args = {"-o", "/dev/stdout", "@/src"},
     .files = {{"src", quit_source}},
     .redirect = ">>../src",
     .status = 1,
     .err = "output /dev/stdout is the same file as input @/src; no output "
            "produced\n",
     .expect = {{"src", quit_source}}},
    {.purpose = "a key path naming the file standard error appends to: the key "
                "file goes after what it holds",
     .args = {"-o", "@/log", "@/src"},
     .files = {{"src", quit_source}, {"log", "before\n"}},
     .redirect = "2>>../log",
     .expect = {{"log", "before\n" + quit_key}}},
};

// One test instance per row of cli_cases, with each instance's name built from the row's purpose
// by blackbox::name_from_purpose.
INSTANTIATE_TEST_SUITE_P(table, vellbind_cli, testing::ValuesIn(cli_cases),
                         blackbox::name_from_purpose);

// A key file that is a fifo no one reads: the save waits in its open, with
// SIGXFSZ alone blocked. Another signal ends the wait; a SIGXFSZ another
// process sends takes effect once a reader has taken the whole key file.
struct signal_case {
  const char* purpose;
  // Without the SIG prefix, because the script passes it to kill -s as $sig.
  const char* name;  // as kill -s takes it
  // The expected status is 128 plus this number, the value sh's wait reports for a child ended by
  // a signal; SIGINT gives "status 130".
  int signal;
  // When true the script runs cat f after sending the signal, so the expected output begins with
  // the whole key file; when false it waits up to 200 × 0.05 s and then opens the fifo itself to
  // end any wait.
  bool read;  // the fifo is read once the signal is sent: the key file
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_signal_to_a_waiting_save
    : public testing::TestWithParam<signal_case> {};

// Starts vellbind (the words after the script's own arguments) on -o f src
// in the background with SIGINT and SIGQUIT at their defaults (sh ignores
// them in a background command), and sends it $sig once it sleeps.
const std::string start_and_signal = R"sh(
env --default-signal=INT,QUIT "$@" -o f src & pid=$!
state() { sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' /proc/$pid/status 2>/dev/null; }
n=0
while case $(state) in R|D) [ $n -lt 600 ];; *) false;; esac; do
  sleep 0.05; n=$((n + 1))
done
kill -s "$sig" $pid
)sh";

// A fifo not to be read gets a reader after 10 s, to end a save that still
// waits. Prints what was read, then vellbind's status as sh gives it.
const std::string signal_script =
    "sig=$1 read=$2; shift 2" + start_and_signal + R"sh(
if [ "$read" = yes ]; then
  cat f
else
  n=0
  while [ "$(state)" = S ] && [ $n -lt 200 ]; do
    sleep 0.05; n=$((n + 1))
  done
  [ "$(state)" = S ] && echo "still waiting for a reader"
  exec 3<>f
fi
wait $pid 2>/dev/null
echo "status $?"
)sh";

TEST_P(vellbind_signal_to_a_waiting_save, takes_effect_when_it_should) {
  const signal_case& c = GetParam();
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  // Opening a fifo for writing blocks until it has a reader, so vellbind, started with -o f, stays
  // in its save until the script reads f or the signal arrives.
  ASSERT_EQ(mkfifo((dir / "f").c_str(), 0600), 0);
  // With sh -c the word "sh" becomes $0, and the signal name and yes/no become $1 and $2; the
  // script shifts those two off, so the program words appended next make up "$@" for
  // start_and_signal.
  blackbox::invocation how{
      .program = "/bin/sh",
      .args = {"-c", signal_script, "sh", c.name, c.read ? "yes" : "no"},
      .cwd = dir.path()};
  for (auto& w : blackbox::program_command("vellbind")) how.args.push_back(w);
  const blackbox::result r = blackbox::run(how);
  // This is sh's own status, which is 0 because the script ends with echo; vellbind's status
  // appears only in the output.
  EXPECT_EQ(r.status, 0);
  // For SIGTERM (15) this gives "status 143\n".
  const std::string ended = "status " + std::to_string(128 + c.signal) + "\n";
  // Compared as hex because the key file bytes include a 0x00.
  EXPECT_EQ(blackbox::hex(r.out),
            blackbox::hex((c.read ? quit_key : "") + ended));
  // Empty because the script sends wait's message to /dev/null and vellbind itself reports nothing
  // when it is signalled.
  EXPECT_EQ(r.err, "");
}

// SIGINT and SIGTERM are sent while nobody reads the fifo; SIGXFSZ is sent and then the fifo is
// read, because the row expects it to end the run only after the whole key file has been written.
INSTANTIATE_TEST_SUITE_P(
    table, vellbind_signal_to_a_waiting_save,
    testing::ValuesIn(std::vector<signal_case>{
        {"an interrupt ends the wait", "INT", SIGINT, false},
        {"a termination ends the wait", "TERM", SIGTERM, false},
        {"a file size limit another process sends ends the run once the key "
         "file is read",
         "XFSZ", SIGXFSZ, true},
    }),
    blackbox::name_from_purpose);

// A key file with a second hard link is rewritten in place, under an
// exclusive lock; another process holds that lock here. The run waits for
// it with its signals as they were, so an interrupt or a termination ends
// it with the key file untouched. Prints the key file, then the status.
const std::string lock_script = R"sh(sig=$1; shift
printf old >f; ln f f2
flock -o f sleep 20 >/dev/null 2>&1 & holder=$!
n=0
while flock -n f true && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done)sh" +
                                start_and_signal + R"sh(
wait $pid 2>/dev/null; status=$?
kill $holder
cat f
echo " status $status"
)sh";

class vellbind_signal_to_a_save_waiting_for_a_lock
    : public testing::TestWithParam<signal_case> {};

// The script creates f holding "old" with a second link f2, has a background flock hold f, and
// starts vellbind only once flock -n fails, that is, once the lock is held.
TEST_P(vellbind_signal_to_a_save_waiting_for_a_lock, ends_it_untouched) {
  const signal_case& c = GetParam();
  blackbox::scratch_dir dir;
  blackbox::write_file(dir / "src", quit_source);
  // "sh" fills $0 and the signal name $1, which the script shifts off, so the program words
  // appended next become "$@".
  blackbox::invocation how{.program = "/bin/sh",
                           .args = {"-c", lock_script, "sh", c.name},
                           .cwd = dir.path()};
  for (auto& w : blackbox::program_command("vellbind")) how.args.push_back(w);
  const blackbox::result r = blackbox::run(how);
  EXPECT_EQ(r.status, 0);
  // cat f prints "old" with no newline and the echo follows with " status N", so "old status
  // 130\n" shows both that the file is untouched and that SIGINT ended the run.
  EXPECT_EQ(r.out, "old status " + std::to_string(128 + c.signal) + "\n");
  EXPECT_EQ(r.err, "");
}

// The read field is left false; lock_script only uses the signal name.
INSTANTIATE_TEST_SUITE_P(
    table, vellbind_signal_to_a_save_waiting_for_a_lock,
    testing::ValuesIn(std::vector<signal_case>{
        {"an interrupt ends the wait for the lock", "INT", SIGINT, false},
        {"a termination ends the wait for the lock", "TERM", SIGTERM, false},
    }),
    blackbox::name_from_purpose);

// The key path goes through "plain", a regular file, so creating the key file fails with ENOTDIR,
// and the error is reported under the path exactly as given.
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

// A line that comes through a pipe is compiled when it comes, not once the
// input ends: its error is on standard error while the writer still holds
// the pipe open (the writer waits up to 30 s for it).
TEST(vellbind_cli_extra, lines_from_a_pipe_are_compiled_as_they_come) {
  // Opening "in" with exec 3>in holds the writer end open after the first line is sent, and the
  // loop waits up to 600 × 0.05 s = 30 s for err to become non-empty before the second line is
  // sent and the pipe is closed.
  blackbox::scratch_dir dir;
  const std::string script = R"sh(mkfifo in
"$@" -o k - <in 2>err & pid=$!
exec 3>in
printf 'x nosuch\n' >&3
n=0
while [ ! -s err ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
echo "before the end: $(cat err)"
printf 'y\n' >&3
exec 3>&-
wait $pid
echo "status $?"
cat err
)sh";
  // The word "sh" fills $0, so the appended program words are the "$@" that the script runs.
  blackbox::invocation how{
      .program = "/bin/sh", .args = {"-c", script, "sh"}, .cwd = dir.path()};
  for (auto& w : blackbox::program_command("vellbind")) how.args.push_back(w);
  const blackbox::result r = blackbox::run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "before the end: line 1: unknown action\n"
            "status 1\n"
            "line 1: unknown action\nline 2: missing action\n"
            "2 errors; no output produced\n");
  // vellbind's standard error goes to the file err inside the script, so nothing reaches the
  // test's own standard error.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(blackbox::file_exists(dir / "k"));
}

// A read of the source that fails ends the run with the source's name and
// the error, and writes no key file: part of a source is no source. A faulty
// line is told once a read has brought it.
struct read_failure_case {
  // Each row is named by this purpose in test output.
  const char* purpose;
  bool from_stdin;     // else the source is named
  // A strace fault injection applied to the reads of the source: when=1 fails the first read and
  // when=2 fails the second.
  const char* inject;  // strace's, on the reads of the source
  std::string err;     // "@" is the scratch directory
};

void PrintTo(const read_failure_case& c, std::ostream* os) { *os << c.purpose; }

class vellbind_read_failure : public testing::TestWithParam<read_failure_case> {
};

TEST_P(vellbind_read_failure, writes_no_key_file) {
  const read_failure_case& c = GetParam();
  // The test is skipped, not failed, where strace is missing or runs under emulation.
  if (!blackbox::have_tool(blackbox::strace_path)) GTEST_SKIP() << "no strace";
  if (blackbox::emulated())
    GTEST_SKIP() << "strace would fail qemu's own reads";
  blackbox::scratch_dir dir;
  const std::string src = (dir / "src").string();
  blackbox::write_file(src, "x quit\ny nosuch\n");
  blackbox::invocation how{
      .program = "vellbind",
      .args = {"-o", (dir / "key").string(), c.from_stdin ? "-" : src}};
  // Standard input is the source file itself, so strace -P, which limits tracing to calls on that
  // path, also covers the reads from standard input.
  if (c.from_stdin) how.stdin_path = src;
  const auto r = blackbox::run_traced(
      {"-P", src, "-e", "trace=read", "-e", c.inject}, how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, blackbox::expand(c.err, dir.path().string()));
  EXPECT_FALSE(blackbox::file_exists(dir / "key"));
}

// The suffix of a perror-style report: a colon, the text of EIO and a newline.
const std::string eio = ": " + blackbox::error_text(EIO) + "\n";

INSTANTIATE_TEST_SUITE_P(
    table, vellbind_read_failure,
    testing::ValuesIn(std::vector<read_failure_case>{
        {"the first read of a file named", false,
         "inject=read:error=EIO:when=1", "@/src" + eio},
        {"the read that would find the end of a file named", false,
         "inject=read:error=EIO:when=2", "line 2: unknown action\n@/src" + eio},
        {"the first read of standard input", true,
         "inject=read:error=EIO:when=1", "-" + eio},
        {"the read that would find the end of standard input", true,
         "inject=read:error=EIO:when=2", "line 2: unknown action\n-" + eio},
    }),
    blackbox::name_from_purpose);

// Standard output is /dev/full, so printing the version fails with ENOSPC, and the run must turn
// that into status 1.
TEST(vellbind_cli_extra, version_to_a_full_output_fails) {
  auto r = blackbox::run(
      {.program = "vellbind", .args = {"-V"}, .stdout_path = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  // Only checks that the ENOSPC text appears somewhere in the error output.
  EXPECT_NE(r.err.find(blackbox::error_text(ENOSPC)), std::string::npos)
      << r.err;
}

}  // namespace
