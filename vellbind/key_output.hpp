// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path: a regular one, or a new one, is
// replaced whole by a new file renamed over it; where no rename can serve,
// it is rewritten in place. An open descriptor the path stands for is
// written through; devices, pipes and the like are opened and written.
#pragma once

#include <signal.h>

#include "key_file.hpp"
#include "key_path.hpp"

namespace vellbind {

// An old file over this size, no key file but something else the path was
// pointed at, is not rewritten in place: its bytes are held in memory.
inline constexpr std::size_t max_kept_size = 1024 * 1024;

// Returned instead of an errno for such a file; nothing was written.
inline constexpr int too_large_to_rewrite = -1;

enum class save_method {
  refuse,              // nothing is written: the choice's error says why
  through_descriptor,  // written through the choice's descriptor
  open_path,           // the path opened for writing, as the system follows it
  create,              // a new file beside the name, renamed to it
  // As create, over the old file, the new one given its mode, owner and
  // group; in place where the attempt shows the rename cannot serve.
  replace,
  in_place,  // the old file rewritten over its own bytes
};

struct save_choice {
  save_method method = save_method::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// How a key file with facts k is saved. Nothing is looked up or changed.
save_choice choose_save(const key_facts& k);

// Looks up the rest of what the choice needs around dest, and chooses.
save_choice look_and_choose(destination& dest);

// Blocks, for its lifetime, every signal but those a fault raises while a
// method that makes or rewrites a file is carried out, and SIGXFSZ for any:
// one that ends the process once unblocked finds the key file whole, old or
// new, and no temporary file, and the messages about it written.
class signal_hold {
 public:
  explicit signal_hold(save_method method);
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;
  ~signal_hold();

 private:
  sigset_t saved_;
};

inline constexpr std::size_t temporary_name_size = 256;

// Saves the key file at path, which leads to dest, as chosen: 0, or the
// errno of the failure (or too_large_to_rewrite), the file at path left as
// it was or put back byte for byte. left_behind names a temporary file
// that could not be removed, and is empty otherwise.
int save_key_file(const char* path, const destination& dest,
                  const save_choice& choice, const section_store& sections,
                  char (&left_behind)[temporary_name_size]);

}  // namespace vellbind
