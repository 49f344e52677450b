// RapidJSON's writers over a buffer and a stack that are safe to use: the
// compact and the pretty writer every JSON text the project writes goes
// through (the snapshot here, the stand-in service's bodies).
#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace ludrix::json_write {

// Names the memory under our writers: the output buffer and the writer's
// stack of open objects and arrays. The type only selects the stack below.
struct StackAllocator {};

}  // namespace ludrix::json_write

namespace rapidjson::internal {

// RapidJSON 1.1.0's own stack starts out without memory and decides whether
// to grow by adding the push size to that null pointer, which is undefined
// behaviour on every document written (clang's UBSan stops on it; upstream
// fixed it after the release, Tencent/rapidjson#1724). This one holds its
// first block from construction, so no push ever starts from null. It offers
// what Writer, PrettyWriter and GenericStringBuffer use of a stack, and can
// go once the RapidJSON we build against carries the upstream fix.
template <>
class Stack<ludrix::json_write::StackAllocator> {
 public:
  Stack(ludrix::json_write::StackAllocator*, std::size_t capacity) {
    resize(capacity > 0 ? capacity : 256);
  }
  ~Stack() { std::free(bottom_); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void Clear() { top_ = bottom_; }
  void ShrinkToFit() {}  // a writer lives for one document; no point giving memory back

  template <typename T>
  void Reserve(std::size_t count = 1) {
    if (sizeof(T) * count > static_cast<std::size_t>(end_ - top_)) grow(sizeof(T) * count);
  }
  template <typename T>
  T* Push(std::size_t count = 1) {
    Reserve<T>(count);
    return PushUnsafe<T>(count);
  }
  template <typename T>
  T* PushUnsafe(std::size_t count = 1) {
    T* at = reinterpret_cast<T*>(top_);
    top_ += sizeof(T) * count;
    return at;
  }
  template <typename T>
  T* Pop(std::size_t count) {
    top_ -= sizeof(T) * count;
    return reinterpret_cast<T*>(top_);
  }
  template <typename T>
  T* Top() {
    return reinterpret_cast<T*>(top_ - sizeof(T));
  }
  template <typename T>
  const T* Top() const {
    return reinterpret_cast<const T*>(top_ - sizeof(T));
  }
  template <typename T>
  T* End() {
    return reinterpret_cast<T*>(top_);
  }
  template <typename T>
  const T* End() const {
    return reinterpret_cast<const T*>(top_);
  }
  template <typename T>
  T* Bottom() {
    return reinterpret_cast<T*>(bottom_);
  }
  template <typename T>
  const T* Bottom() const {
    return reinterpret_cast<const T*>(bottom_);
  }

  bool Empty() const { return top_ == bottom_; }
  std::size_t GetSize() const { return static_cast<std::size_t>(top_ - bottom_); }
  std::size_t GetCapacity() const { return static_cast<std::size_t>(end_ - bottom_); }

 private:
  // Half as much again, or what the push needs if that is more.
  void grow(std::size_t more) {
    std::size_t capacity = GetCapacity() + GetCapacity() / 2;
    if (capacity < GetSize() + more) capacity = GetSize() + more;
    resize(capacity);
  }
  void resize(std::size_t capacity) {
    const std::size_t size = bottom_ ? GetSize() : 0;
    char* block = static_cast<char*>(std::realloc(bottom_, capacity));
    if (!block) throw std::bad_alloc();
    bottom_ = block;
    top_ = block + size;
    end_ = block + capacity;
  }

  char* bottom_ = nullptr;
  char* top_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace rapidjson::internal

namespace ludrix::json_write {

// The output buffer and the two writers, on the stack above.
using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, StackAllocator>;
using Writer = rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator>;
using PrettyWriter =
    rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator>;

}  // namespace ludrix::json_write
