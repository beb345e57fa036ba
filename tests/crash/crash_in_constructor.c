// A library whose constructor writes to an address nobody maps: loading it crashes the loading
// thread inside dlopen, while the dynamic loader holds its locks.
__attribute__((constructor)) static void CrashWhileLoaded(void) { *(volatile int*)0x10 = 1; }

int crash_in_constructor_marker(void) { return 1; }
