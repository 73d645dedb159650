// Linked into each program that talks to the sensor database.

#if defined(__SANITIZE_ADDRESS__)
// The Firebird client library keeps a few allocations for the life of the
// process (character-set converters, the big-number contexts of its login);
// a sanitized build does not count them as leaks of the program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfbclient.so\n"
           "leak:libtommath.so\n"
           "leak:__gconv_lookup_cache\n";
}
#endif
