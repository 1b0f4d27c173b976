// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path: a regular one, or a new one, is
// replaced whole by a new file renamed over it; where no rename can serve,
// it is rewritten in place. An open descriptor the path stands for is
// written through; devices, pipes and the like are opened and written.
#pragma once

#include <signal.h>

#include <array>

#include "key_file.hpp"
#include "key_path.hpp"

namespace vellbind {

// An old file over this size, no key file but something else the path was
// pointed at, is not rewritten in place: its bytes are held in memory.
inline constexpr std::size_t max_kept_size = 1024 * 1024;

enum class save_method {
  refuse,              // nothing is written: the choice's error says why
  same_as_source,      // nothing is written: the path names the source
  through_descriptor,  // written through the choice's descriptor
  open_path,           // the path opened for writing, as the system follows it
  create,              // a new file beside the name, renamed to it
  // As create, over the old file, the new one given all of the old one
  // that others see; in place where the attempt shows it cannot be.
  replace,
  in_place,  // the old file rewritten over its own bytes
};

struct save_choice {
  save_method method = save_method::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// How a key file with facts k is saved, or why it is not. Nothing is
// looked up or changed.
save_choice choose_save(const key_facts& k);

// What a save did: 0, or the errno of the failure; whether the old file
// was too large to rewrite in place (nothing written); and the name of a
// temporary file that could not be removed, empty when none was left. On
// any failure the file at the path is left as it was, or put back byte for
// byte.
struct save_result {
  int error = 0;
  bool too_large_to_rewrite = false;
  std::array<char, 256> temporary_left{};
};

// Carries out the choice for the key file at path, found as key. waiting:
// the signal mask to wait for another process's lock under, or null.
save_result save(const save_choice& choice, const char* path,
                 const key_path& key, const section_store& sections,
                 const sigset_t* waiting);

// Blocks, for its lifetime, every signal but those a fault raises while a
// method that makes or rewrites a file is carried out, and SIGXFSZ for any:
// one that ends the process once unblocked finds the key file whole, old
// or new, no temporary file, and the messages about it written.
class signal_hold {
 public:
  explicit signal_hold(save_method method);
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;
  ~signal_hold();
  // The signal mask from before.
  const sigset_t& before() const { return saved_; }

 private:
  sigset_t saved_;
};

}  // namespace vellbind
