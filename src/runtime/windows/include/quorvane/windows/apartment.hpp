// The COM apartment of the calling thread.
#pragma once

namespace quorvane::windows {

// Enters a single-threaded apartment when the thread is in none; a thread already in one stays as
// it is. A thread that enters stays in it for its life: objects it creates live as long as they
// are referenced, possibly past the caller's last call (a component keeps its login object between
// calls), and leaving an apartment from a library's unload is unsafe. Throws Error when COM cannot
// be initialised.
void ensure_apartment();

}  // namespace quorvane::windows
