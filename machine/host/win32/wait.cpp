// The one host wait on Windows: the sources' waitable handles (socket events, the console's
// input, the signals' event) and the machine's next time, in one WaitForMultipleObjects.
#include <windows.h>

#include <algorithm>

#include "machine/host/host_wait.h"
#include "machine/host/win32/win32_handles.h"

namespace machine::host {

void wait_for_input(const std::vector<WaitSource*>& sources, Micros now, Micros until) {
  std::vector<HANDLE> handles;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int wake = sources[i]->wake_fd();
    if (wake < 0 || handles.size() == MAXIMUM_WAIT_OBJECTS) continue;
    handles.push_back(win32::wake_as_handle(wake));
    owner.push_back(i);
  }
  DWORD ms = INFINITE;
  if (until != Micros::max()) {
    const auto left = until > now ? (until - now).count() : 0;
    // Rounded up, so that a wait never ends just before the time it waits for.
    ms = static_cast<DWORD>(std::min<long long>((left + 999) / 1000, 0x7FFFFFFF));
  }
  const DWORD r = handles.empty() ? (::Sleep(ms), WAIT_TIMEOUT)
                                  : ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                             handles.data(), FALSE, ms);
  std::vector<bool> woken(sources.size(), false);
  if (r < WAIT_OBJECT_0 + handles.size()) {
    // The first handle signalled; the others are looked at without waiting.
    for (std::size_t k = 0; k < handles.size(); ++k) {
      if (::WaitForSingleObject(handles[k], 0) == WAIT_OBJECT_0) woken[owner[k]] = true;
    }
    woken[owner[r - WAIT_OBJECT_0]] = true;
  }
  for (std::size_t i = 0; i < sources.size(); ++i) sources[i]->after_wait(woken[i]);
}

}  // namespace machine::host
