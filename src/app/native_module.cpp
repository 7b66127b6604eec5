#include "app/native_module.h"

#if BRELVO_NATIVE_FRONT
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace brelvo::app {

namespace {

Result<const native::Entry*> open_module() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot find the program's own folder: " + ec.message()};
  const std::string path = (program.parent_path() / BRELVO_NATIVE_MODULE).string();
  // Every symbol is bound now: one the program lacks fails here, with the
  // loader's reason, rather than end the process at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Error{reason != nullptr ? std::string(reason) : "cannot load " + path};
  }
  using EntryFunction = const native::Entry* (*)();
  auto* entry_function = reinterpret_cast<EntryFunction>(::dlsym(handle, native::kEntrySymbol));
  const native::Entry* entry = entry_function != nullptr ? entry_function() : nullptr;
  if (entry == nullptr || entry->version != native::kEntryVersion ||
      entry->size != sizeof(native::Entry)) {
    ::dlclose(handle);
    return Error{path + " is not the native front of this build"};
  }
  return entry;  // the handle is kept: the module stays until the process ends
}

}  // namespace

Result<const native::Entry*> native_module() {
  static const Result<const native::Entry*> opened = open_module();
  return opened;
}

}  // namespace brelvo::app
#endif
