// SPDX-License-Identifier: BSD-2-Clause
// Driver of the key-binding compiler: option parsing by hand (the option
// grammar allows "-o file", "-ofile", "--output=file" and "--output file"),
// default paths under $HOME, the read loop, and the checks before the key
// file is saved.
#include "driver.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "file_guard.hpp"
#include "key_output.hpp"
#include "source_parser.hpp"

namespace vellbind {
namespace {

constexpr char program_name[] = "vellbind";
constexpr char version_text[] = "291+mbx077(QZ-r2)";
constexpr char usage_text[] = "usage: vellbind [-o output] [input]\n";
constexpr char home_warning[] = "cannot find $HOME - using current directory\n";

// Lines are read in pieces of at most 199 bytes plus the terminator.
constexpr std::size_t line_buffer_size = 200;

constexpr char default_source_name[] = ".vellbind";
constexpr char default_key_name[] = ".vell";

// Writes a message on the error stream and returns the status the run
// ends with.
__attribute__((format(printf, 3, 4))) int report(std::FILE* err, int status,
                                                 const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
  return status;
}

// "what: error text", as perror writes it (an empty what gives the text
// alone), and then more, such as the usage line.
int report_error(std::FILE* err, const char* what, int error,
                 const char* then = "") {
  return report(err, status_error, "%s%s%s\n%s", what,
                *what != '\0' ? ": " : "", std::strerror(error), then);
}

int show_version(const io& streams) {
  std::fprintf(streams.out, "vellbind  version %s\n", version_text);
  if (std::fflush(streams.out) != 0 || std::ferror(streams.out))
    return report_error(streams.err, "vellbind: standard output", errno);
  return status_ok;
}

// Warns of a missing HOME, which lets the run go on, and reports a path
// that could not be built for want of memory, which ends it.
int report_path(std::FILE* err, const chosen_path& p) {
  if (p.home_missing) report(err, status_ok, "%s", home_warning);
  if (p.path == nullptr) return report_error(err, program_name, ENOMEM);
  return status_ok;
}

// dir + "/" + name; the separator goes in even after a trailing one, as
// HOME values are taken as they are. Null when memory ran out.
owned_text join_path(std::string_view dir, std::string_view name) {
  return concat({dir, "/", name});
}

// name in the folder HOME names (home is HOME's value, or none if unset).
chosen_path home_file_path(const char* home, std::string_view name) {
  const bool missing = home == nullptr || *home == '\0';
  chosen_path p{nullptr, missing, join_path(missing ? "." : home, name)};
  p.path = p.storage.get();
  return p;
}

}  // namespace

command_line parse_options(int argc, const char* const* argv) {
  command_line cl;
  auto stop = [&cl](request what) {
    cl.what = what;
    return cl;
  };
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* arg = argv[i++];
    if (std::strcmp(arg, "--") == 0) break;
    const char* value = nullptr;
    if (arg[1] == 'V' || std::strcmp(arg, "--version") == 0)
      return stop(request::show_version);
    if (arg[1] == 'o') {
      value = arg + 2;
    } else if (std::strncmp(arg, "--output", 8) == 0 &&
               (arg[8] == '\0' || arg[8] == '=')) {
      value = arg[8] == '=' ? arg + 9 : arg + 8;
    } else {
      return stop(request::show_usage);
    }
    if (*value == '\0') {
      // An empty value takes the next argument, whatever it looks like.
      if (i >= argc) return stop(request::show_usage);
      value = argv[i++];
    }
    cl.output_path = value;
  }
  if (argc - i > 1) return stop(request::show_usage);
  if (argc - i == 1) cl.input_path = argv[i];
  return cl;
}

chosen_path source_path(const char* input, const char* home) {
  if (input != nullptr) return {input, false, nullptr};
  return home_file_path(home, default_source_name);
}

chosen_path key_file_path(const char* output, const char* vellbind,
                          const char* home) {
  if (output != nullptr) return {output, false, nullptr};
  if (vellbind != nullptr) return {vellbind, false, nullptr};
  return home_file_path(home, default_key_name);
}

compile_outcome compile_stream(compile_state& state, std::FILE* in) {
  char line_buffer[line_buffer_size];
  state.line_number = 0;
  state.error_count = 0;
  for (;;) {
    errno = 0;
    if (std::fgets(line_buffer, sizeof line_buffer, in) == nullptr) break;
    ++state.line_number;
    process_line(state, line_buffer);
    if (state.sections.full()) return compile_outcome::section_full;
  }
  if (std::ferror(in) != 0) {
    if (errno == 0) errno = EIO;
    return compile_outcome::read_error;
  }
  return compile_outcome::done;
}

namespace {

// Opens the source and compiles it into state: status_ok when every line
// compiled without an error, else the status the run ends with, reported.
int compile(const io& streams, const held_descriptors& held, const char* source,
            source_file& in, compile_state& state) {
  state.messages = streams.err;
  if (held.reached_through(source)) {
    // Closed at start, as the user asked: there is nothing to read there.
    return report_error(streams.err, source, EBADF, usage_text);
  }
  if (!in.open(source, streams.in))
    return report_error(streams.err, source, errno, usage_text);
  if (in.identity_error() != 0)
    return report_error(streams.err, source, in.identity_error());
  switch (compile_stream(state, in.stream())) {
    case compile_outcome::done:
      break;
    case compile_outcome::read_error:
      // A read error is not the end of the source: writing now would
      // replace a good key file with part of one.
      return report_error(streams.err, source, errno);
    case compile_outcome::section_full:
      // No summary line: the run stops on the line that overflowed.
      write_line_error(streams.err, state.line_number, "too many commands");
      return status_error;
  }
  if (state.error_count > 0)
    return report(streams.err, status_error,
                  "%" PRId64 " errors; no output produced\n",
                  state.error_count);
  return status_ok;
}

// Saves the key file at key, once the key path is known to lead neither
// to the source nor to a standard descriptor that was closed at start.
// The source is closed on the way.
int deliver(const io& streams, const held_descriptors& held, const char* key,
            const char* source, source_file& in,
            const section_store& sections) {
  // Where the key path leads is found once, for both the checks and the
  // saving.
  destination dest = find_destination(key);
  const identity_result same =
      dest.name ? in.shared_identity(regular_file_identity(dest))
                : identity_result{};
  if (same.error != 0) return report_error(streams.err, key, same.error);
  if (same.regular)
    return report(streams.err, status_error,
                  "output %s is the same file as input %s; no output "
                  "produced\n",
                  key, source);
  const int source_fd = in.descriptor();
  in.close();
  // A key path that led to the source's own descriptor leads elsewhere
  // now that it is closed.
  if (dest.descriptor >= 0 && dest.descriptor == source_fd)
    dest = find_destination(key);
  if (held.holds(dest.descriptor)) return report_error(streams.err, key, EBADF);

  const save_result saved = save_key_file(key, dest, sections);
  if (saved.too_large_to_keep)
    return report(streams.err, status_error,
                  "%s: over %zu bytes, too large to rewrite in place; left "
                  "as it was\n",
                  key, max_kept_size);
  if (!saved.saved) return report_error(streams.err, key, saved.error);
  return status_ok;
}

}  // namespace

int run(int argc, const char* const* argv, const io& streams,
        const environment& env) {
  const held_descriptors held;
  const command_line cl = parse_options(argc, argv);
  if (cl.what == request::show_usage)
    return report(streams.err, status_error, "%s", usage_text);
  if (cl.what == request::show_version) return show_version(streams);

  const chosen_path source = source_path(cl.input_path, env.home);
  if (report_path(streams.err, source) != status_ok) return status_error;
  source_file in;
  compile_state state;
  const int compiled = compile(streams, held, source.path, in, state);
  if (compiled != status_ok) return compiled;

  const chosen_path key = key_file_path(cl.output_path, env.vellbind, env.home);
  if (report_path(streams.err, key) != status_ok) return status_error;
  return deliver(streams, held, key.path, source.path, in, state.sections);
}

}  // namespace vellbind
