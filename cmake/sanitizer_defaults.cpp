// Built into every program of a sanitized build (tests and the programs they start alike).
//
// The address sanitizer's runtime follows each thread's dynamic thread-local blocks by
// intercepting __tls_get_addr and guessing the C library's block header from the block's place
// in its page. Our modules are loaded at run time and keep thread-local state, so their blocks come
// from the heap; one that happens to sit 16 bytes into a page is read as a header, and the leak
// check at exit then scans a range made of garbage and dies. The blocks stay reachable without
// that tracking (the thread's control block points to its vector, the vector to the blocks), so
// the leak check loses nothing when it is off.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
