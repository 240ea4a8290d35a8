// A preloaded library for the control benchmarks: adds up the sleeps a
// process asks for (nanosleep and usleep) and writes the total in
// nanoseconds to $SLEEP_TOTAL_FILE when the process ends, so that a run's
// wall time splits into its deliberate pauses and the rest.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
static long long total;  /* nanoseconds asked for */
int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static int (*real)(const struct timespec*, struct timespec*);
  if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  __atomic_add_fetch(&total, request->tv_sec * 1000000000LL + request->tv_nsec, __ATOMIC_RELAXED);
  return real(request, remaining);
}
int usleep(useconds_t micros) {
  static int (*real)(useconds_t);
  if (!real) real = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
  __atomic_add_fetch(&total, micros * 1000LL, __ATOMIC_RELAXED);
  return real(micros);
}
__attribute__((destructor)) static void report(void) {
  const char* path = getenv("SLEEP_TOTAL_FILE");
  FILE* file = path ? fopen(path, "w") : NULL;
  if (file) {
    fprintf(file, "%lld\n", total);
    fclose(file);
  }
}
