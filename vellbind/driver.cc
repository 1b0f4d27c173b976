// SPDX-License-Identifier: BSD-2-Clause
// Driver of the key-binding compiler: options parsed by hand, default paths
// under $HOME, the read loop, and the checks before the key file is saved.
#include "driver.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "key_output.hpp"

namespace vellbind {
namespace {

constexpr char usage_text[] = "usage: vellbind [-o output] [input]\n";

using common::report;

struct close_file {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// "what: error text", then more, such as the usage line.
int report_error(std::FILE* err, const char* what, int error,
                 const char* then = "") {
  common::report_error(err, status_error, error, "%s", what);
  return report(err, status_error, "%s", then);
}

// Warns of a missing HOME; a path that memory ran out for ends the run.
int report_path(std::FILE* err, const chosen_path& p) {
  if (p.home_missing)
    report(err, status_ok, "cannot find $HOME - using current directory\n");
  if (p.path == nullptr) return report_error(err, "vellbind", ENOMEM);
  return status_ok;
}

// The separator goes in even after a trailing one: HOME is taken as it is.
owned_text join_path(const char* dir, const char* name) {
  const std::size_t size = std::strlen(dir) + std::strlen(name) + 2;
  owned_text path(static_cast<char*>(std::malloc(size)));
  if (path) std::snprintf(path.get(), size, "%s/%s", dir, name);
  return path;
}

// name in the directory HOME names (home: HOME's value, or null if unset).
chosen_path home_file_path(const char* home, const char* name) {
  const bool missing = home == nullptr || *home == '\0';
  chosen_path p{nullptr, missing, join_path(missing ? "." : home, name)};
  p.path = p.storage.get();
  return p;
}

// Blocks SIGXFSZ while the key file is saved and what happened is told, and
// every signal but those a fault raises where the method makes or rewrites a
// file: one that ends the process once unblocked finds the key file whole,
// old or new, no temporary file, and the messages about it written.
class signal_hold {
 public:
  explicit signal_hold(save_method method) {
    sigset_t set;
    sigemptyset(&set);
    if (method == save_method::create || method == save_method::replace ||
        method == save_method::in_place)
      sigfillset(&set);
    for (int fault :
         {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
      sigdelset(&set, fault);
    sigaddset(&set, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &set, &before);
  }
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;
  // A write past the file-size limit fails with EFBIG, which is reported,
  // and raises SIGXFSZ from the process itself: taken back here. One sent
  // from outside is raised again, to take effect once unblocked.
  ~signal_hold() {
    sigset_t size;
    sigemptyset(&size);
    sigaddset(&size, SIGXFSZ);
    siginfo_t info{};
    const struct timespec now {};
    if (sigismember(&before, SIGXFSZ) == 0 &&
        sigtimedwait(&size, &info, &now) == SIGXFSZ &&
        (info.si_code != SI_USER || info.si_pid != getpid()))
      raise(SIGXFSZ);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  sigset_t before;  // the signal mask from before
};

}  // namespace

command_line read_command_line(int argc, const char* const* argv) {
  command_line cl;
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char* arg = argv[i++];
    if (std::strcmp(arg, "--") == 0) break;
    if (arg[1] == 'V' || std::strcmp(arg, "--version") == 0)
      return {request::show_version};
    const char* value = arg + 2;  // -o's
    if (std::strncmp(arg, "--output", 8) == 0 &&
        (arg[8] == '\0' || arg[8] == '='))
      value = arg[8] == '=' ? arg + 9 : arg + 8;
    else if (arg[1] != 'o')
      return {request::refuse};
    if (*value == '\0') {
      // An empty value takes the next argument, whatever it looks like.
      if (i == argc) return {request::refuse};
      value = argv[i++];
    }
    cl.output_path = value;
  }
  if (argc - i > 1) return {request::refuse};
  if (argc - i == 1) cl.input_path = argv[i];
  return cl;
}

chosen_path source_path(const char* input, const char* home) {
  return input != nullptr ? chosen_path{input}
                          : home_file_path(home, ".vellbind");
}

chosen_path key_file_path(const char* output, const char* vellbind,
                          const char* home) {
  if (output == nullptr) output = vellbind;
  return output != nullptr ? chosen_path{output}
                           : home_file_path(home, ".vell");
}

compile_outcome compile_stream(compile_state& state, std::FILE* in) {
  char line[200];  // a piece of a line, at most 199 bytes, and a terminator
  std::size_t size = 0;
  state.line_number = 0;
  state.error_count = 0;
  for (;;) {
    errno = 0;
    const int c = getc_unlocked(in);
    if (c == EOF && std::ferror(in) != 0) {
      // stdio gives up on a read that a signal interrupts; retried here.
      if (errno == EINTR) {
        std::clearerr(in);
        continue;
      }
      if (errno == 0) errno = EIO;
      return compile_outcome::read_error;
    }
    if (c != EOF) line[size++] = static_cast<char>(c);
    if (size > 0 && (c == EOF || c == '\n' || size == sizeof line - 1)) {
      line[size] = '\0';
      size = 0;
      ++state.line_number;
      process_line(state, line);
      if (state.sections.full()) return compile_outcome::section_full;
    }
    if (c == EOF) return compile_outcome::done;
  }
}

int run(int argc, const char* const* argv, const common::io& streams,
        const environment& env) {
  std::FILE* const err = streams.err;
  const command_line cl = read_command_line(argc, argv);
  switch (cl.what) {
    case request::refuse:
    case request::show_help:  // not asked for by any option
      return report(err, status_error, "%s", usage_text);
    case request::show_version:
      // A write lost on closing standard output fails the run.
      return common::finish(
          streams,
          common::print_out(streams.out,
                            "vellbind  version 291+mbx077(QZ-r2)\n"),
          "vellbind: standard output");
    case request::proceed:
      break;
  }

  const chosen_path source = source_path(cl.input_path, env.home);
  if (report_path(err, source) != status_ok) return status_error;
  // A descriptor closed at start, as the user asked, has nothing to read.
  if (const int fd = streams.closed != 0 ? descriptor_of(source.path) : -1;
      fd >= 0 && fd <= 2 && (streams.closed & (1u << fd)) != 0)
    return report_error(err, source.path, EBADF, usage_text);
  const bool named = std::strcmp(source.path, "-") != 0;
  std::unique_ptr<std::FILE, close_file> opened(
      named ? std::fopen(source.path, "r") : nullptr);
  if (named && !opened)
    return report_error(err, source.path, errno, usage_text);
  std::FILE* const in = named ? opened.get() : streams.in;
  // The source's status, so that the key file is never written over it. A
  // stream without a descriptor (one in memory) is no file of the user's.
  stat_result status;
  if (const int fd = fileno(in); fd >= 0 && fstat(fd, &status.status) != 0)
    return report_error(err, source.path, errno);

  compile_state state;
  state.messages = err;
  const compile_outcome compiled = compile_stream(state, in);
  // A read error is not the end of the source: writing now would replace a
  // good key file with part of one.
  if (compiled == compile_outcome::read_error)
    return report_error(err, source.path, errno);
  if (compiled == compile_outcome::section_full) {
    // No summary line: the run stops on the line that overflowed.
    write_line_error(err, state.line_number, "too many commands");
    return status_error;
  }
  if (state.error_count > 0)
    return report(err, status_error, "%" PRId64 " errors; no output produced\n",
                  state.error_count);

  const chosen_path key = key_file_path(cl.output_path, env.vellbind, env.home);
  if (report_path(err, key) != status_ok) return status_error;
  key_path found = look_up(key.path);
  found.facts.source = status;
  found.facts.source_descriptor = opened ? fileno(opened.get()) : -1;
  found.facts.closed = streams.closed;
  const save_choice choice = choose_save(found.facts);
  opened.reset();
  if (choice.method == save_method::same_as_source)
    return report(err, status_error,
                  "output %s is the same file as input %s; no output "
                  "produced\n",
                  key.path, source.path);
  const signal_hold hold(choice.method);
  const save_result r =
      save(choice, key.path, found, state.sections, &hold.before);
  if (r.temporary_left[0] != '\0')
    report(err, status_ok, "%s: could not remove temporary file %s\n", key.path,
           r.temporary_left.data());
  if (r.too_large_to_rewrite)
    return report(err, status_error,
                  "%s: over %zu bytes, too large to rewrite in place; left "
                  "as it was\n",
                  key.path, max_kept_size);
  return r.error != 0 ? report_error(err, key.path, r.error) : status_ok;
}

}  // namespace vellbind
