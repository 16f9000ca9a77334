// Sanitizer settings built into every fuzz target, so that CI and open-ended
// fuzzing see the same behaviour without environment variables.
//
// Allocations above 256 MB fail (return null) instead of ending the run: the
// library must survive a failed allocation, and an element whose working
// maps are a few gigabytes (allowed, but slow until only the visible part is
// computed) then costs nothing instead of exhausting the machine.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
