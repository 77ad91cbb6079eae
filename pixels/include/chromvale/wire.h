// SPDX-License-Identifier: MIT
// A plain binary form for values that cross from one process to another (a batch's
// worker processes and the runner that feeds them): fixed-width integers in little-endian
// order, doubles by their bits, strings and byte runs with their length first. Both ends
// are the same build of the program, so the form needs no versions; a reader that runs
// out of bytes throws, so a cut message is never read as a whole one.
//
// A struct that crosses is written once, as one list of its fields that the writer and
// the reader both walk:
//
//   template <class Io>
//   void fields(Io& io, wire::Of<Point> auto& p) {
//     wire::field(io, p.x);
//     wire::field(io, p.y);
//   }
//
// wire::field(io, value) writes the value with a Writer and reads it with a Reader; it
// takes integers, enums, bool, double, strings, paths, and optionals, arrays, vectors and
// shared pointers of anything it takes, and any struct with a fields() list of its own
// (found beside the struct's type, by argument-dependent lookup). So a new member is one
// more line in one list, and both ends carry it.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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
  static constexpr bool kReads = false;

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

// What a reader makes for the values it reads through a pointer (the regions an option
// points to): held here for as long as the values read may point into them.
using Kept = std::vector<std::shared_ptr<const void>>;

class Reader {
 public:
  static constexpr bool kReads = true;

  // kept, when given, holds what keep() is handed; a reader without it reads no pointer.
  explicit Reader(std::string_view bytes, Kept* kept = nullptr) : in_(bytes), kept_(kept) {}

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

  // Holds a value read for a pointer to point to; it lives as long as the Kept given.
  template <class T>
  const T& keep(T&& value) {
    if (kept_ == nullptr) throw std::logic_error("a wire reader without a place to keep values");
    auto held = std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(value));
    kept_->push_back(held);
    return *held;
  }

 private:
  std::string_view take(std::size_t n) {
    if (n > in_.size()) throw std::length_error("a message of the wire is cut short");
    const std::string_view out = in_.substr(0, n);
    in_.remove_prefix(n);
    return out;
  }

  std::string_view in_;
  Kept* kept_;
};

// A fields() list's value: the struct, const when it is written.
template <class Self, class T>
concept Of = std::same_as<std::remove_const_t<Self>, T>;

namespace detail {

template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kArray = false;
template <class T, std::size_t N>
inline constexpr bool kArray<std::array<T, N>> = true;
template <class T>
inline constexpr bool kVector = false;
template <class T>
inline constexpr bool kVector<std::vector<T>> = true;
template <class T>
inline constexpr bool kShared = false;
template <class T>
inline constexpr bool kShared<std::shared_ptr<const T>> = true;

template <class T>
inline constexpr bool kPlain = std::is_integral_v<T> || std::is_enum_v<T> ||
                               std::is_same_v<T, double> || std::is_same_v<T, std::string>;

}  // namespace detail

// Writes the value with a Writer, reads it into the value with a Reader.
template <class Io, class T>
void field(Io& io, T& value) {
  using V = std::remove_const_t<T>;
  if constexpr (detail::kPlain<V>) {
    if constexpr (Io::kReads) {
      io.get(value);
    } else {
      io.put(value);
    }
  } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
    if constexpr (Io::kReads) {
      value = io.template get<std::string>();
    } else {
      io.put(value.string());
    }
  } else if constexpr (detail::kOptional<V>) {
    if constexpr (Io::kReads) {
      value.reset();
      if (io.template get<bool>()) field(io, value.emplace());
    } else {
      io.put(value.has_value());
      if (value) field(io, *value);
    }
  } else if constexpr (detail::kArray<V>) {
    for (auto& item : value) field(io, item);
  } else if constexpr (detail::kVector<V>) {
    if constexpr (Io::kReads) {
      // The count is checked by the reads that follow, not trusted for a reservation.
      const auto count = io.template get<std::uint64_t>();
      value.clear();
      for (std::uint64_t i = 0; i < count; ++i) field(io, value.emplace_back());
    } else {
      io.put(static_cast<std::uint64_t>(value.size()));
      for (const auto& item : value) field(io, item);
    }
  } else if constexpr (detail::kShared<V>) {
    using Held = typename V::element_type;
    if constexpr (Io::kReads) {
      value.reset();
      if (io.template get<bool>()) {
        auto held = std::make_shared<std::remove_const_t<Held>>();
        field(io, *held);
        value = std::move(held);
      }
    } else {
      io.put(value != nullptr);
      if (value) field(io, *value);
    }
  } else {
    fields(io, value);  // the struct's own list, beside its type
  }
}

// A value carried as another one: to(value) is written, and what is read back becomes the
// value through from(carried, value).
template <class Carried, class Io, class T, class To, class From>
void carried_as(Io& io, T& value, To to, From from) {
  if constexpr (Io::kReads) {
    Carried carried{};
    field(io, carried);
    from(std::move(carried), value);
  } else {
    const Carried carried = to(value);
    field(io, carried);
  }
}

// The value in the wire's form, and a value of that form read back whole.
template <class T>
std::string bytes_of(const T& value) {
  Writer out;
  field(out, value);
  return out.take();
}

}  // namespace chromvale::wire
