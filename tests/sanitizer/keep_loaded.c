/* Preloaded into the sanitizer run only: dlclose leaves every library mapped. Drivers (Mesa,
 * the Vulkan loader's devices) and the X libraries SDL loads are otherwise unloaded before
 * LeakSanitizer reports at exit, and their frames could not be named, so neither suppressed as
 * third-party nor told apart from this project's. */
#include <stddef.h>

int dlclose(void* handle) {
  (void)handle;
  return 0;
}
