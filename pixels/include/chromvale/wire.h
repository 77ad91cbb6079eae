// SPDX-License-Identifier: MIT
// A plain binary form for values that cross from one process to another (a batch's
// worker processes and the runner that feeds them): fixed-width integers in little-endian
// order, doubles by their bits, strings and byte runs with their length first. Both ends
// are the same build of the program, so the form needs no versions; a reader that runs
// out of bytes throws, so a cut message is never read as a whole one.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace chromvale::wire {

// The unsigned integer a value is carried as: its own width, an enum's underlying one.
template <class T>
struct Carried {
  using type = std::make_unsigned_t<T>;
};
template <class T>
requires std::is_enum_v<T>
struct Carried<T> {
  using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};

class Writer {
 public:
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T> void put(
                                                                     T value) {
    using U = typename Carried<T>::type;
    auto v = static_cast<std::uint64_t>(static_cast<U>(value));
    for (std::size_t i = 0; i < sizeof(U); ++i, v >>= 8) out_ += static_cast<char>(v & 0xFF);
  }
  void put(bool value) { put(static_cast<std::uint8_t>(value ? 1 : 0)); }
  void put(double value) { put(std::bit_cast<std::uint64_t>(value)); }
  void put(std::string_view bytes) {
    put(static_cast<std::uint64_t>(bytes.size()));
    out_ += bytes;
  }
  void put(const std::string& bytes) { put(std::string_view(bytes)); }
  void put(const char* bytes) { put(std::string_view(bytes)); }
  // Bytes of a known length, which the reader must be told.
  void put_raw(const void* bytes, std::size_t size) {
    out_.append(static_cast<const char*>(bytes), size);
  }

  [[nodiscard]] const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}

  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T> T get() {
    using U = typename Carried<T>::type;
    const std::string_view b = take(sizeof(U));
    std::uint64_t v = 0;
    for (std::size_t i = sizeof(U); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return static_cast<T>(static_cast<U>(v));
  }
  template <class T>
  requires std::is_same_v<T, bool>
  bool get() { return get<std::uint8_t>() != 0; }
  template <class T>
  requires std::is_same_v<T, double>
  double get() { return std::bit_cast<double>(get<std::uint64_t>()); }
  template <class T>
  requires std::is_same_v<T, std::string> std::string get() {
    const auto size = get<std::uint64_t>();
    if (size > in_.size()) throw std::length_error("a message of the wire is cut short");
    return std::string(take(static_cast<std::size_t>(size)));
  }
  void get_raw(void* into, std::size_t size) { std::memcpy(into, take(size).data(), size); }

  template <class T>
  void get(T& into) {
    into = get<T>();
  }

  [[nodiscard]] bool done() const { return in_.empty(); }

 private:
  std::string_view take(std::size_t n) {
    if (n > in_.size()) throw std::length_error("a message of the wire is cut short");
    const std::string_view out = in_.substr(0, n);
    in_.remove_prefix(n);
    return out;
  }

  std::string_view in_;
};

}  // namespace chromvale::wire
