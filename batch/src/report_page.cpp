// SPDX-License-Identifier: MIT
// The report's page: its fixed parts (style, markup, script, built into the program from
// the files in report/), the policy that allows exactly those, and the escaping that keeps
// the data inside its block.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "chromvale/batch/report.h"
#include "report_assets.h"
#include "report_encoding.h"

namespace chromvale::batch::report {
namespace {

// SHA-256 as FIPS 180-4 defines it.
class Sha256 {
 public:
  // Pads as SHA-256 requires and hashes the whole message at once: one 0x80 byte, zeros until the
  // length is 56 modulo 64, then the bit count as eight big-endian bytes. A 3-byte input becomes
  // one 64-byte block, and so does a 55-byte input. A 56-byte input needs two blocks, because the
  // 0x80 byte passes 56 and the zeros run on to 120.
  explicit Sha256(std::string_view bytes) {
    std::string message(bytes);
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56) message += '\0';
    for (int i = 7; i >= 0; --i) message += static_cast<char>((bits >> (i * 8)) & 0xFF);
    for (std::size_t at = 0; at < message.size(); at += 64) block(message.data() + at);
  }

  // Returns the 32 raw digest bytes, each of the eight state words written most significant byte
  // first.
  [[nodiscard]] std::string digest() const {
    std::string out;
    for (const std::uint32_t word : h_) {
      for (int i = 3; i >= 0; --i) out += static_cast<char>((word >> (i * 8)) & 0xFF);
    }
    return out;
  }

 private:
  // The constants that block() adds one per round, in round order.
  static constexpr std::array<std::uint32_t, 64> kRound = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};

  // Rotates right by n bits. n must lie between 1 and 31, since shifting a 32-bit value by 32 is
  // undefined; the calls here use 2 to 25.
  static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Mixes one 64-byte block into h_. The 16 message words are read big-endian and the schedule
  // extends them to 64, then 64 rounds follow. All sums wrap modulo 2^32, as unsigned arithmetic
  // does.
  void block(const char* bytes) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      for (std::size_t b = 0; b < 4; ++b) {
        w[i] = (w[i] << 8) | static_cast<unsigned char>(bytes[i * 4 + b]);
      }
    }
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = h_;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
      const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choose + kRound[i] + w[i];
      const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // v[0] to v[7] are the working words a to h. Shifting each down one place leaves the old d
      // in v[4], so adding t1 there gives the new e; v[0] is then overwritten with the new a.
      for (std::size_t k = 7; k > 0; --k) v[k] = v[k - 1];
      v[4] += t1;
      v[0] = t1 + s0 + majority;
    }
    for (std::size_t k = 0; k < 8; ++k) h_[k] += v[k];
  }

  std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

// The length of the UTF-8 sequence that starts at s[i], or 0 when none does.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // Needs i < s.size(). continuation() checks its own bound, so a sequence cut short by the end of
  // the text gives 0. Lead bytes 0x80 to 0xC1 and 0xF5 upward fall through to the final 0.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto continuation = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b == 0xED && b1 >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b == 0xF4 && b1 >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

void append_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const std::size_t n = utf8_length(s, i);
    if (n == 0) {
      append_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; they are written as escapes, which
    // JSON reads back as the same characters.
    if (n == 3 && s.substr(i, 2) == "\xE2\x80" && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      append_escape(out, s[i + 2] == '\xA8' ? 0x2028 : 0x2029);
    } else if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20 ||
               c == 0x7F) {
      append_escape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
    i += n;
  }
  out += '"';
}

// The 32-byte digest gives 44 base64 characters, the last of them one '=' pad.
std::string sha256_base64(std::string_view bytes) {
  return base64(Sha256(bytes).digest());
}

std::string page(std::string_view json_data) {
  // The policy allows the style and script only by the hash of their exact bytes. kPageCss and
  // kPageScript must therefore go into the page unchanged, or the browser refuses to apply them.
  const std::string policy = "default-src 'none'; img-src 'self' file:; style-src 'sha256-" +
                             sha256_base64(kPageCss) + "'; script-src 'sha256-" +
                             sha256_base64(kPageScript) + "'; base-uri 'none'; form-action 'none'";
  std::string out;
  out.reserve(json_data.size() + kPageCss.size() + kPageScript.size() + kPageBody.size() + 1024);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>Chromvale report</title>\n<style>";
  out += kPageCss;
  out += "</style>\n</head>\n<body>\n";
  out += kPageBody;
  out += "<script type=\"application/json\" id=\"report-data\">";
  out += json_data;
  out += "</script>\n<script>";
  out += kPageScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace chromvale::batch::report
