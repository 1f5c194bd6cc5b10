// The one way the receive thread reaches the main thread. The application layer installs
// a poster that queues a call on the main thread's event loop; tests install their own.
#pragma once

#include <functional>

namespace MainThread {

using TCall = std::function<void()>;
using TPoster = std::function<void(TCall)>;

// Installed once, on the main thread, before any port is created.
void SetPoster(TPoster poster);
// The poster installed, so that a test can put its own in front of it.
TPoster Poster();

// Queues call to run on the main thread from its event loop, after every call queued
// before it. Safe from any thread.
void Post(TCall call);

} // namespace MainThread
