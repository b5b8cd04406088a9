// Whether this build runs under AddressSanitizer or ThreadSanitizer, as GCC and Clang each
// say it: VORNIK_SANITIZED is defined then.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORNIK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORNIK_SANITIZED 1
#endif
#endif
