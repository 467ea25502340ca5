#pragma once
// VELMORA_SANITIZED is defined in builds under the address or thread sanitizer, whose
// allocators reserve address space and keep freed memory: tests that map gigabytes or
// read the process's memory figures skip there.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif
