// SPDX-License-Identifier: BSD-2-Clause
// The message helpers and the finish every driver shares, in-process: the
// error report's two forms, and a finish that closes standard output only
// after a run that wrote it well, reporting a failure there or before.
#include "run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "blackbox.hpp"
#include "memstream.hpp"

namespace {

struct report_case {
  const char* purpose;
  const char* what;  // given as "%s"
  int error;
  std::string message;
};

void PrintTo(const report_case& c, std::ostream* os) { *os << c.purpose; }

class run_report_error : public testing::TestWithParam<report_case> {};

TEST_P(run_report_error, writes_the_text_and_the_error) {
  const report_case& c = GetParam();
  blackbox::memstream err;
  EXPECT_EQ(common::report_error(err.file(), 7, c.error, "%s", c.what), 7);
  EXPECT_EQ(err.contents(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    table, run_report_error,
    testing::Values(
        report_case{"a text, a colon and the error", "prog: f", ENOENT,
                    "prog: f: " + blackbox::error_text(ENOENT) + "\n"},
        report_case{"an empty text gives the error alone", "", EISDIR,
                    blackbox::error_text(EISDIR) + "\n"},
        report_case{"a text of blanks is still a text", " ", EIO,
                    " : " + blackbox::error_text(EIO) + "\n"}),
    blackbox::name_from_purpose);

// A stream whose writes all fail with ENOSPC, as on a full disk.
std::FILE* full_stream() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  return fopencookie(nullptr, "w", io);
}

TEST(run_finish, a_run_that_wrote_well_ends_with_status_ok) {
  blackbox::memstream out, err;
  std::fputs("line\n", out.file());
  EXPECT_EQ(common::finish({nullptr, out.file(), err.file()}, 0, "x"),
            common::status_ok);
  EXPECT_EQ(out.contents(), "line\n");
  EXPECT_EQ(err.contents(), "");
}

TEST(run_finish, a_write_lost_in_the_stream_is_reported) {
  std::FILE* out = full_stream();
  ASSERT_NE(out, nullptr);
  blackbox::memstream err;
  std::fputs("line\n", out);
  EXPECT_EQ(common::finish({nullptr, out, err.file()}, 0, "%s: standard output",
                           "prog"),
            common::status_error);
  EXPECT_EQ(err.contents(),
            "prog: standard output: " + blackbox::error_text(ENOSPC) + "\n");
  std::fclose(out);
}

// An error given is reported as it is, and the stream is left alone: a
// write that failed already is not tried again.
TEST(run_finish, an_error_before_is_reported_without_finishing) {
  std::FILE* out = full_stream();
  ASSERT_NE(out, nullptr);
  std::fputs("pending\n", out);
  blackbox::memstream err;
  EXPECT_EQ(common::finish({nullptr, out, err.file()}, EPIPE,
                           "Cannot write to standard output"),
            common::status_error);
  EXPECT_EQ(err.contents(), "Cannot write to standard output: " +
                                blackbox::error_text(EPIPE) + "\n");
  EXPECT_EQ(std::ferror(out), 0) << "the stream was flushed";
  std::fclose(out);
}

}  // namespace
