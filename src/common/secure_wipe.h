// Overwriting memory that held a credential before it goes back to the
// allocator, so a pasted or stored token does not linger in freed memory.
// Every copy of the token the program makes is wiped through here.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace ludrix {

// Zeroes `size` bytes at `data`. The empty assembly statement that follows
// takes the buffer's address and claims to read memory, so the compiler must
// keep the zeros even when the buffer is about to be freed.
inline void secure_wipe(void* data, std::size_t size) noexcept {
  if (size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Zeroes the text's bytes, then empties it.
inline void secure_wipe(std::string& text) noexcept {
  secure_wipe(text.data(), text.size());
  text.clear();
}

}  // namespace ludrix
