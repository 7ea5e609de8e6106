// Whether every initialiser of the library has run in this process.
//
// Not so in a child forked while another thread of its parent was inside
// the library's load: the child has only the forking thread, and its own
// dlopen finds the library loaded, its initialisers marked run, and runs
// none of those left. What they build at load (the process-wide state, the
// caches, the tables) may be missing there, so such a child makes no call
// and no teardown of the library's.
//
// The mark is set by the last initialiser of the library, which the build
// links behind all of the library's own code.
#pragma once

namespace qxdynlib {

bool loadedWhole() noexcept;

}  // namespace qxdynlib
