// Text that holds a credential: move-only, wiped when freed, and never
// printed. The token travels from the secret store to the Authorization
// header in one of these and nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/secure_wipe.h"

namespace ludrix {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  // Copies then wipes the source, so no short-string buffer keeps a copy.
  SecretString(SecretString&& other) noexcept : text_(other.text_) { other.wipe(); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = other.text_;
      other.wipe();
    }
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { wipe(); }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  void wipe() noexcept { secure_wipe(text_); }

 private:
  std::string text_;
};

}  // namespace ludrix
