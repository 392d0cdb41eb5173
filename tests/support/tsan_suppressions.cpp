// Built-in ThreadSanitizer suppressions for the concurrency tests.
//
// Debian's cpp-httplib is a prebuilt library without ThreadSanitizer instrumentation: the
// synchronisation inside it (function-local statics, its own atomics) is invisible to the
// sanitizer, which then reports races between the server's worker threads that are not ours.
// Our code around the server is still checked.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
