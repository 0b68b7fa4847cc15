// What must hold at a point of a routine, checked in Debug builds and under
// the fuzzers: a broken invariant stops the run at once. Other builds
// compile it away.
#ifndef COMMON_CHECK_H
#define COMMON_CHECK_H

#if defined(KIT_CHECKS)
#define KIT_ASSERT(condition) ((condition) ? (void)0 : __builtin_trap())
#else
#define KIT_ASSERT(condition) ((void)sizeof(!(condition)))
#endif

#endif
