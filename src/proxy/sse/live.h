#pragma once
// The process-wide application handle through which connection tasks push
// events to the user interface ("sse-live"). The desktop shell sets it once at
// start-up; headless mode never sets it, and then nothing is emitted.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::proxy::live {

// Delivers one event to every window of the application. Called from any
// connection task's thread, concurrently: implementations are thread-safe.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // `event` is the event name, `json_payload` its compact JSON payload. A
  // failed delivery is an error text; emitters of this program ignore it.
  virtual Result<> emit(std::string_view event, const std::string& json_payload) = 0;
};

// Sets the handle. Only the first call has an effect: a later handle is
// dropped and the first stays. Returns whether this call set it.
bool set_app(std::shared_ptr<Emitter> emitter);

// The handle, or null when none was set. Lock-free after it is set.
Emitter* app();

// Emits through the handle when it is set; otherwise does nothing. A
// delivery error is ignored.
void emit(std::string_view event, const std::string& json_payload);

}  // namespace brelvo::proxy::live
