// Leak checking of this test program skips thread-local storage: after the
// PostgreSQL ODBC driver's libraries have run, a dynamic TLS slot of the
// main thread is left pointing nowhere, and LeakSanitizer's scan of it at
// exit faults and fails the run. No test here keeps heap blocks reachable
// only through thread-local storage.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
