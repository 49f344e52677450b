// Overwriting memory that held a credential before it goes back to the
// allocator, so a pasted or stored token does not linger in freed memory.
// Every copy of the token the program makes is wiped through here.
#pragma once

#include <cstddef>
#include <string>

namespace ludrix {

// Zeroes `size` bytes at `data`. The writes go through a volatile pointer so
// the compiler cannot drop them as dead stores to memory about to be freed.
inline void secure_wipe(void* data, std::size_t size) noexcept {
  volatile char* p = static_cast<char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Zeroes the text's bytes, then empties it.
inline void secure_wipe(std::string& text) noexcept {
  secure_wipe(text.data(), text.size());
  text.clear();
}

}  // namespace ludrix
