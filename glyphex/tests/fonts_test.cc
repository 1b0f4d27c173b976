// SPDX-License-Identifier: BSD-2-Clause
// Real Type 1 fonts from the system's font packages, converted and checked
// with an independent disassembler: the text form must hold the same font
// as the packet form. A copy with CR line ends in its text packets must
// give the very same text, with no CR left. In-process, every hex kernel
// this processor runs, with and without read-ahead, gives that text too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "blackbox.hpp"
#include "converter.hpp"
#include "pfb.hpp"
#include "reference_model.hpp"

namespace {

namespace fs = std::filesystem;
using namespace glyphex_test;

constexpr const char* disassembler = "/usr/bin/t1disasm";
constexpr std::size_t fonts_wanted = 5;

const char* const font_dirs[] = {
    "/usr/share/texmf/fonts/type1/public/lm",
    "/usr/share/texlive/texmf-dist/fonts/type1/public/lm",
    "/usr/share/fonts/X11/Type1",
};

std::vector<fs::path> some_fonts() {
  std::vector<fs::path> found;
  for (const char* dir : font_dirs) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".pfb") found.push_back(e.path());
    if (!found.empty()) break;
  }
  // A spread over the sorted names, so the same fonts are taken every run.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> picked;
  for (std::size_t k = 0; k < fonts_wanted && k < found.size(); ++k)
    picked.push_back(found[k * found.size() / fonts_wanted]);
  return picked;
}

// The same packets with every LF in a text packet turned into CR.
std::string with_cr_line_ends(const std::string& pfb) {
  std::string out;
  std::size_t i = 0;
  while (i + 6 <= pfb.size() && pfb[i] == '\x80' &&
         (pfb[i + 1] == 1 || pfb[i + 1] == 2)) {
    std::uint32_t length = 0;
    for (int k = 0; k < 4; ++k)
      length |= std::uint32_t{static_cast<unsigned char>(pfb[i + 2 + k])}
                << (8 * k);
    std::string data = pfb.substr(i + 6, length);
    if (pfb[i + 1] == 1) std::replace(data.begin(), data.end(), '\n', '\r');
    out += pfb.substr(i, 6) + data;
    i += 6 + length;
  }
  return out + pfb.substr(i);
}

std::string disassemble(const fs::path& font) {
  auto r = blackbox::run({.program = disassembler, .args = {font.string()}});
  EXPECT_EQ(r.status, 0) << font << ": " << r.err;
  return r.out;
}

TEST(glyphex_fonts, converted_fonts_disassemble_as_the_originals) {
  std::vector<fs::path> fonts = some_fonts();
  if (!fs::exists(disassembler) || fonts.empty()) {
    const char* why = "needs t1disasm (t1utils) and .pfb fonts (lmodern)";
    blackbox::integration_missing(why);
    GTEST_SKIP() << why;
  }
  blackbox::scratch_dir dir;
  for (const fs::path& font : fonts) {
    SCOPED_TRACE(font.string());
    auto r = blackbox::run({.program = "glyphex", .args = {font.string()}});
    ASSERT_EQ(r.status, 0) << font << ": " << r.err;
    ASSERT_EQ(r.err, "") << font;
    EXPECT_TRUE(r.out ==
                glyphex_test::reference_convert(blackbox::read_file(font)).out)
        << "not the model's text";
    blackbox::write_file(dir / "font.pfa", r.out);
    std::string original = disassemble(font);
    EXPECT_GT(original.size(), 1000u) << font;
    EXPECT_TRUE(original == disassemble(dir / "font.pfa")) << font;

    const std::string pfb = blackbox::read_file(font);
    const std::string cr_pfb = with_cr_line_ends(pfb);
    ASSERT_EQ(cr_pfb.size(), pfb.size());
    ASSERT_NE(cr_pfb, pfb) << font << ": no LF in its text packets";
    auto cr = blackbox::run({.program = "glyphex", .input = cr_pfb});
    ASSERT_EQ(cr.status, 0) << font << ": " << cr.err;
    EXPECT_EQ(cr.out.find('\r'), std::string::npos) << font;
    EXPECT_TRUE(cr.out == r.out) << font << ": CR line ends give other text";
  }
}

// The converter's output for a font read from a file in memory.
std::string converted_in_process(const std::string& pfb,
                                 const glyphex::settings& how) {
  int in_fd = memfd_create("font", MFD_CLOEXEC);
  int out_fd = memfd_create("text", MFD_CLOEXEC);
  EXPECT_EQ(write(in_fd, pfb.data(), pfb.size()),
            static_cast<ssize_t>(pfb.size()));
  lseek(in_fd, 0, SEEK_SET);
  EXPECT_EQ(glyphex::convert(in_fd, out_fd, how).outcome,
            glyphex::outcome::end_packet);
  std::string out(static_cast<std::size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(out_fd, out.data(), out.size(), 0),
            static_cast<ssize_t>(out.size()));
  close(in_fd);
  close(out_fd);
  return out;
}

TEST(glyphex_fonts, every_kernel_and_way_of_reading_gives_the_same_text) {
  std::vector<fs::path> fonts = some_fonts();
  if (fonts.empty()) {
    const char* why = "needs .pfb fonts (lmodern)";
    blackbox::integration_missing(why);
    GTEST_SKIP() << why;
  }
  using glyphex::kernel_copy;
  for (const fs::path& font : fonts) {
    const std::string pfb = blackbox::read_file(font);
    const std::string want = glyphex_test::reference_convert(pfb).out;
    for (kernel_copy k : {kernel_copy::base, kernel_copy::avx2}) {
      if (!common::cpu_runs(k)) continue;
      for (bool read_ahead : {true, false}) {
        SCOPED_TRACE(font.string() + ", kernel " +
                     std::to_string(static_cast<int>(k)) +
                     (read_ahead ? ", read ahead" : ", packet reads"));
        EXPECT_TRUE(converted_in_process(
                        pfb, {.kernel = k, .read_ahead = read_ahead}) == want);
      }
    }
  }
}

}  // namespace
