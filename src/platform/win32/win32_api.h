// <windows.h> as the backend uses it. Every backend file and Wine test
// includes the system headers through here.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// winbase.h still defines the 16-bit Yield() away, which would erase
// Platform::Yield wherever both are seen.
#ifdef Yield
#undef Yield
#endif
