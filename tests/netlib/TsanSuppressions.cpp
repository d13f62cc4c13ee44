// Under the race detector only: glibc's host lookups share internal arrays that glibc
// guards with its own locks, which the detector cannot see; their reallocations would be
// reported as races between peer threads that look their peers' names up.
#ifdef __SANITIZE_THREAD__
extern "C" const char* __tsan_default_suppressions()
{
    return "race:zel::ReverseLookup\n";
}
#endif
