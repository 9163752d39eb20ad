// Whether the tests run under AddressSanitizer, which cannot work within an address-space limit.
#pragma once

namespace corvalen::testing {

constexpr bool ADDRESS_SANITIZER =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace corvalen::testing
