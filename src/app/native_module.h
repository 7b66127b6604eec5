#pragma once
// The native front's module (native/entry.h), opened when the desktop
// chooses the native front. Only in a build with the native front.
#if BRELVO_NATIVE_FRONT
#include "base/result.h"
#include "native/entry.h"

namespace brelvo::app {

// The module's entry table. The first call opens the module, the file
// BRELVO_NATIVE_MODULE beside the running program, binding all of its
// symbols at once; it fails when the file is missing or cannot be loaded
// (the loader's reason), or when it is of another build. The module stays
// loaded until the process ends. Later calls give the first call's outcome.
// Main thread.
Result<const native::Entry*> native_module();

}  // namespace brelvo::app
#endif
