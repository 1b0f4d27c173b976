// SPDX-License-Identifier: BSD-2-Clause
// Driver of the key-binding compiler: option parsing by hand (the option
// grammar allows "-o file", "-ofile", "--output=file" and "--output file"),
// default paths under $HOME, the read loop, and the final write decision.
#include "driver.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "file_guard.hpp"
#include "key_output.hpp"
#include "source_parser.hpp"

namespace vellbind {
namespace {

constexpr char program_name[] = "vellbind";
constexpr char version_text[] = "291+mbx077(QZ-r2)";
constexpr char usage_text[] = "usage: vellbind [-o output] [input]\n";
constexpr char home_warning[] = "cannot find $HOME - using current directory\n";

__attribute__((format(printf, 2, 3))) void message(const io& streams,
                                                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(streams.err, format, args);
  va_end(args);
}

int usage(const io& streams) {
  message(streams, "%s", usage_text);
  return status_error;
}

// "what: error text", as perror writes it: an empty what gives the text
// alone.
int fail(const io& streams, const char* what, int error) {
  if (*what == '\0')
    message(streams, "%s\n", std::strerror(error));
  else
    message(streams, "%s: %s\n", what, std::strerror(error));
  return status_error;
}

int show_version(const io& streams) {
  std::fprintf(streams.out, "vellbind  version %s\n", version_text);
  if (std::fflush(streams.out) != 0 || std::ferror(streams.out)) {
    return fail(streams, "vellbind: standard output", errno);
  }
  return status_ok;
}

// Warns of a missing HOME, and reports a path that could not be built
// for want of memory; true when it was built.
bool path_was_built(const io& streams, const chosen_path& p) {
  if (p.home_missing) message(streams, "%s", home_warning);
  if (p.path != nullptr) return true;
  fail(streams, program_name, ENOMEM);
  return false;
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

owned_text join_path(std::string_view dir, std::string_view name) {
  return concat({dir, "/", name});
}

chosen_path home_file_path(const char* home, std::string_view name) {
  const bool missing = home == nullptr || *home == '\0';
  chosen_path p{nullptr, missing, join_path(missing ? "." : home, name)};
  p.path = p.storage.get();
  return p;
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

int run(int argc, const char* const* argv, const io& streams,
        const environment& env) {
  const held_descriptors held;
  const command_line cl = parse_options(argc, argv);
  if (cl.what == request::show_usage) return usage(streams);
  if (cl.what == request::show_version) return show_version(streams);

  const chosen_path source = source_path(cl.input_path, env.home);
  if (!path_was_built(streams, source)) return status_error;
  compile_state state;
  state.messages = streams.err;

  source_file in;
  if (held.named_by(source.path)) {
    // Closed at start, as the user asked: there is nothing to read there.
    fail(streams, source.path, EBADF);
    return usage(streams);
  }
  if (!in.open(source.path, streams.in)) {
    fail(streams, source.path, errno);
    return usage(streams);
  }
  if (in.identity_error() != 0)
    return fail(streams, source.path, in.identity_error());
  switch (compile_stream(state, in.stream())) {
    case compile_outcome::done:
      break;
    case compile_outcome::read_error:
      // A read error is not the end of the source: writing now would
      // replace a good key file with part of one.
      return fail(streams, source.path, errno);
    case compile_outcome::section_full:
      // No summary line: the run stops on the line that overflowed.
      write_line_error(streams.err, state.line_number, "too many commands");
      return status_error;
  }
  if (state.error_count > 0) {
    message(streams, "%" PRId64 " errors; no output produced\n",
            state.error_count);
    return status_error;
  }

  const chosen_path key = key_file_path(cl.output_path, env.vellbind, env.home);
  if (!path_was_built(streams, key)) return status_error;
  // Where the key path leads is found once, for both the checks and the
  // saving.
  destination dest = find_destination(key.path);
  const identity_result same =
      dest.name ? in.named_by(regular_file_identity(dest)) : identity_result{};
  if (same.error != 0) return fail(streams, key.path, same.error);
  if (same.regular) {
    message(streams,
            "output %s is the same file as input %s; no output produced\n",
            key.path, source.path);
    return status_error;
  }
  const int source_fd = in.descriptor();
  in.close();
  // A key path that led to the source's own descriptor leads elsewhere
  // now that it is closed.
  if (dest.fd >= 0 && dest.fd == source_fd) dest = find_destination(key.path);
  if (held.holds(dest.fd)) return fail(streams, key.path, EBADF);

  const save_result saved = save_key_file(key.path, dest, state.sections);
  if (saved.too_large_to_keep) {
    message(streams,
            "%s: over %zu bytes, too large to rewrite in place; left as it "
            "was\n",
            key.path, max_kept_size);
    return status_error;
  }
  if (!saved.saved) return fail(streams, key.path, saved.error);
  return status_ok;
}

}  // namespace vellbind
