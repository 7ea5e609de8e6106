/* The test program defines the hooks (and exports them); a program that
   does not is fine too. Written in C so that nothing keeps the library
   resident after its last dlclose. */
extern void loadfixture_constructed(void) __attribute__((weak));
extern void loadfixture_destroyed(void) __attribute__((weak));

__attribute__((constructor)) static void onLoad(void) {
    if (loadfixture_constructed) {
        loadfixture_constructed();
    }
}

__attribute__((destructor)) static void onUnload(void) {
    if (loadfixture_destroyed) {
        loadfixture_destroyed();
    }
}

int loadfixture_answer(void) { return 42; }
