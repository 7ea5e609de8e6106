// The procedure that destroys, at process exit, what still uses libraries
// loaded at run time (the sessions left open).
//
// Exit handlers run newest first, and a library loaded at run time
// registers its own clean-up (the destructors of its statics) while it
// loads and at the call that first builds them. A teardown registered
// before would run after them, on libraries already taken apart. So its
// registration is moved behind everything registered so far at the end of
// the steps into platform libraries at which they register theirs: loads,
// unloads and the first calls through each binding (ExitGate). The
// registration it replaces is released in the same move, which keeps the
// exit list from growing with every move.
//
// It is registered twice, side by side: when two threads call exit() at
// once, the second takes the other registration and stays there while the
// first runs the teardown and the clean-ups behind it, and ends the
// process.
#pragma once

namespace qxdynlib {

class ExitTeardown {
public:
    ExitTeardown() = delete;

    // Registers the procedure to run at exit, or when the library that
    // holds this code is unloaded first. The first procedure given is the
    // one; later calls do nothing.
    static void install(void (*teardown)()) noexcept;

    // Moves the registration, if there is one, behind every exit handler
    // registered since. Nothing happens once the teardown has begun.
    static void renew() noexcept;
};

}  // namespace qxdynlib
