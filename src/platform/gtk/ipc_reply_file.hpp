#pragma once
// A raw-bytes reply put in a memory file off the main thread, to travel beside the reply message:
// handed over as a scheme response instead, the engine takes it in small pieces through both
// processes' main threads.
#include <functional>
#include <string>

namespace tavrin::platform::gtk {

// Writes `bytes` into a new memory file on a worker thread, which also frees them, then calls
// `done` on the main thread with the file's descriptor, read from its start and owned by `done`,
// or -1 when no file could be made.
void write_reply_file(std::string bytes, std::function<void(int fd)> done);

}  // namespace tavrin::platform::gtk
