// The procedure that destroys, at process exit, what still uses libraries
// loaded at run time (the sessions left open).
//
// Exit handlers run in reverse order of registration, and a library loaded
// at run time registers its own (the destructors of its statics) while it
// loads and at the first calls that build them. A teardown registered
// before would run after them, on libraries already taken apart. So the
// one registration is moved behind everything registered so far after each
// load and unload of a library and after each session is built; the stale
// registration is released at once, which keeps the exit list from
// growing with every move.
#pragma once

namespace qxdynlib {

class ExitTeardown {
public:
    ExitTeardown() = delete;

    // Registers the procedure to run at exit (or when the library that holds
    // this code is unloaded first), or moves its registration behind every
    // exit handler registered since. The first procedure given is the one;
    // later calls only move it.
    static void registerLast(void (*teardown)());
    // registerLast when no procedure was given yet; otherwise nothing.
    static void registerIfNone(void (*teardown)());

    // Moves the registration, if there is one, behind every exit handler
    // registered since. Nothing happens once the teardown has begun.
    static void renew();
};

}  // namespace qxdynlib
