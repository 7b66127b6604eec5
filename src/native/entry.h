#pragma once
// The native front as a module that the brelvo program opens at run time
// (app/native_module.h), only when it shows native windows: a program that
// does not, headless mode above all, maps none of GTK's and WebKit's
// libraries.
//
// The module holds this folder's code and links GTK and WebKit alone. What
// else it calls (the shell, the platform layer, the base) it takes from the
// program that opens it, which exports its symbols: each of those exists
// once in the process, with one state that both sides share. The program
// in turn calls into the module only through the table below.
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "native/front.h"
#include "native/main_loop.h"

namespace brelvo::native {

// Changes whenever the table, or a type it names, changes: a module of
// another build is refused rather than called.
inline constexpr std::uint32_t kEntryVersion = 1;

// The module's entry points; see native/front.h and native/main_loop.h for
// what each does.
struct Entry {
  std::uint32_t version;  // kEntryVersion of the module's build
  std::uint32_t size;     // sizeof(Entry) of the module's build
  Result<> (*open_display)();
  MainQueue& (*make_main_queue)();
  Result<std::shared_ptr<NativeFront>> (*start_front)(shell::Shell& shell, FrontOptions options);
  void (*close_front)(NativeFront& front);
};

// The name under which the module exports brelvo_native_entry.
inline constexpr const char* kEntrySymbol = "brelvo_native_entry";

}  // namespace brelvo::native

// The module's table, which lives as long as the process. The one name the
// program looks up in the module.
extern "C" const brelvo::native::Entry* brelvo_native_entry();
