// Whether this build runs under AddressSanitizer, for the few tests whose
// outcome it changes (it takes a crashing process's signal itself, reports,
// and exits with 1).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif
