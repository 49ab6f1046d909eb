// Included first into every metered C++ translation unit.
//
// libstdc++ declares most of its templates for the standard character types (strings,
// streams, ...) as extern templates, so that metered code would call the copies compiled
// into the shared libstdc++: unmetered, and with their heap use invisible to the counters
// while the matching inline code (a string's destructor, say) is metered. Switching the
// extern declarations off makes those templates instantiate in the metered translation
// unit, where the metering pass turns them into private metered copies.
#if defined(__cplusplus) && __has_include(<bits/c++config.h>)
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
#endif
