// A library whose constructor writes to an address nobody maps: loading it crashes the loading
// thread inside dlopen, while the dynamic loader holds its locks.
// gcc 12 takes a store to a fixed address below a page for an out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
__attribute__((constructor)) static void CrashWhileLoaded(void) { *(volatile int*)0x10 = 1; }
#pragma GCC diagnostic pop

int crash_in_constructor_marker(void) { return 1; }
