// SPDX-License-Identifier: BSD-2-Clause
// How the key file reaches its path: the method chosen from what was looked
// up, then carried out.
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
  through_descriptor,  // at its offset: what the caller writes next follows
  open_path,           // opened as the system follows the path, emptied
  create,              // a new file beside the name, renamed to it
  replace,             // as create, given all of the old file others see
  in_place,            // the old file rewritten over its own bytes
};

struct save_choice {
  save_method method = save_method::refuse;
  int descriptor = -1;  // for through_descriptor
  int error = 0;        // for refuse
};

// How a key file with facts k is saved, or why it is not; nothing is
// looked up or changed.
save_choice choose_save(const key_facts& k);

struct save_result {
  int error = 0;                           // or the errno of the failure
  bool too_large_to_rewrite = false;       // over max_kept_size: untouched
  std::array<char, 256> temporary_left{};  // one not removed, or empty
};

// Carries out the choice for the key file at path, found as key. waiting:
// the signal mask to wait for another process's lock under, or null. On
// any failure the file there is left as it was, or put back byte for byte.
save_result save(const save_choice& choice, const char* path,
                 const key_path& key, const section_store& sections,
                 const sigset_t* waiting);

}  // namespace vellbind
