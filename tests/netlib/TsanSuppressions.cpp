// Settings of the race detector for this test program (they apply to its builds with the
// detector only).
#ifdef __SANITIZE_THREAD__
// glibc's host lookups share internal arrays that glibc guards with its own locks, which the
// detector cannot see; their reallocations would be reported as races between peer threads
// that look their peers' names up.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:zel::ReverseLookup\n";
}

// The discovery tests fork their peer program while the detector's own thread runs; the
// child starts threads of its own afterwards.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
#endif
