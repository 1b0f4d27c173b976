// SPDX-License-Identifier: BSD-2-Clause
// Driver of the key-binding compiler: option parsing by hand (the option
// grammar allows "-o file", "-ofile", "--output=file" and "--output file"),
// default paths under $HOME, the read loop, and the final write decision.
#include "driver.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "key_file.hpp"
#include "source_parser.hpp"

namespace vellbind {
namespace {

constexpr char version_text[] = "291+mbx077(QZ-r2)";
constexpr char default_source_name[] = ".vellbind";
constexpr char default_key_name[] = ".vell";

const char* input_path = nullptr;
const char* output_path = nullptr;
int errors = 0;
int lines = 0;
char line_buffer[line_buffer_size];

[[noreturn]] void usage() {
  std::fputs("usage: vellbind [-o output] [input]\n", stderr);
  std::exit(status_error);
}

[[noreturn]] void fail_with_errno(const char* path) {
  std::perror(path);
  std::exit(status_error);
}

[[noreturn]] void show_version() {
  std::printf("vellbind  version %s\n", version_text);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("vellbind: standard output");
    std::exit(status_error);
  }
  std::exit(status_ok);
}

// Always inserts the separator, even after a trailing one: users' HOME
// values are taken as they are.
char* join_path(const char* dir, const char* name) {
  std::size_t size = std::strlen(dir) + std::strlen(name) + 2;
  char* path = static_cast<char*>(std::calloc(size, 1));
  if (path == nullptr) {
    std::fputs("vellbind: out of memory\n", stderr);
    std::exit(status_error);
  }
  std::strcpy(path, dir);
  std::strcat(path, "/");
  std::strcat(path, name);
  return path;
}

char* home_file_path(const char* name) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return join_path(home, name);
  std::fputs("cannot find $HOME - using current directory\n", stderr);
  return join_path(".", name);
}

void parse_options(int argc, char** argv) {
  output_path = nullptr;
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* arg = argv[i++];
    if (std::strcmp(arg, "--") == 0) break;
    const char* value = nullptr;
    switch (arg[1]) {
      case 'V':
        show_version();
      case 'o':
        value = arg + 2;
        break;
      case '-':
        if (std::strncmp(arg, "--output", 8) == 0) {
          if (arg[8] == '\0')
            value = arg + 8;
          else if (arg[8] == '=')
            value = arg + 9;
          else
            usage();
        } else if (std::strcmp(arg, "--version") == 0) {
          show_version();
        } else {
          usage();
        }
        break;
      default:
        usage();
    }
    if (*value == '\0') {
      // An empty value takes the next argument, whatever it looks like.
      if (i >= argc) usage();
      value = argv[i++];
    }
    output_path = value;
  }
  if (argc - i > 1) usage();
  input_path = argc - i == 1 ? argv[i] : home_file_path(default_source_name);
}

// Flushing and closing are where a full disk shows up; the key file must
// not be reported as written when it was not.
void finish_key_file(std::FILE* out, const char* path) {
  bool failed = std::ferror(out) != 0;
  if (std::fflush(out) != 0) failed = true;
  int saved = errno;
  if (std::fclose(out) != 0 && !failed) {
    failed = true;
    saved = errno;
  }
  if (failed) {
    errno = saved != 0 ? saved : EIO;
    fail_with_errno(path);
  }
}

}  // namespace

void report_line_error(const char* message) {
  std::fprintf(stderr, "line %d: %s\n", lines, message);
  ++errors;
}

int error_count() { return errors; }

int line_number() { return lines; }

bool compile_stream(std::FILE* in) {
  errors = 0;
  lines = 0;
  for (;;) {
    errno = 0;
    if (std::fgets(line_buffer, sizeof line_buffer, in) == nullptr) break;
    ++lines;
    process_line(line_buffer);
  }
  return std::ferror(in) == 0;
}

int run(int argc, char** argv) {
  parse_options(argc, argv);
  init_sections();

  std::FILE* in = stdin;
  if (std::strcmp(input_path, "-") != 0) {
    in = std::fopen(input_path, "r");
    if (in == nullptr) {
      std::perror(input_path);
      usage();
    }
  }
  if (!compile_stream(in)) {
    // A read error is not the end of the source: writing now would
    // replace a good key file with part of one.
    if (errno == 0) errno = EIO;
    fail_with_errno(input_path);
  }

  if (errors > 0) {
    std::fprintf(stderr, "%d errors; no output produced\n", errors);
    return status_error;
  }

  const char* key_path = output_path;
  if (key_path == nullptr) key_path = std::getenv("VELLBIND");
  if (key_path == nullptr) key_path = home_file_path(default_key_name);

  std::FILE* out = std::fopen(key_path, "wb");
  if (out == nullptr) fail_with_errno(key_path);
  write_key_file(out);
  finish_key_file(out, key_path);
  return status_ok;
}

}  // namespace vellbind
