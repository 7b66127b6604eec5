#include "native/entry.h"

namespace brelvo::native {
namespace {

const Entry kEntry = {
    kEntryVersion, sizeof(Entry), &open_display, &MainQueue::make, &start_front, &close_front,
};

}  // namespace
}  // namespace brelvo::native

extern "C" __attribute__((visibility("default"))) const brelvo::native::Entry*
brelvo_native_entry() {
  return &brelvo::native::kEntry;
}
