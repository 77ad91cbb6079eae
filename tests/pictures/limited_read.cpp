// SPDX-License-Identifier: MIT
// Reads one picture in a process of its own, as the memory tests need it: the address
// space is first limited to what the process holds plus the given number of megabytes, so
// that an allocation past that fails where it is made. Prints one line,
//   picture WIDTH HEIGHT grew KB      or      error KIND grew KB
// where grew is how far the resident memory rose above what the process held before the
// read, at its highest. Exits 0 after either; a crash ends it by its signal, which is what
// the tests look for. With "stream", the picture is streamed band by band as the batch
// measures it, held nowhere, and the line ends with "need BYTES", what its Info said
// streaming it would take.
//   limited_read MEGABYTES FILE [stream]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "chromvale/pictures.h"

namespace {

// A field of /proc/self/status in bytes ("VmSize", "VmRSS", "VmHWM").
long long status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stream = argc == 4 && std::string(argv[3]) == "stream";
  if (argc != 3 && !stream) {
    std::fprintf(stderr, "usage: limited_read MEGABYTES FILE [stream]\n");
    return 2;
  }
  // One decode thread: libvips pulls the bands on this thread, so that the limit is not
  // spent on the stacks and malloc arenas of threads that a small picture does not need.
  chromvale::pictures::set_decode_threads(1);
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return 2;
  limit.rlim_cur = static_cast<rlim_t>(status_bytes("VmSize") + (std::atoll(argv[1]) << 20));
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  const long long before = status_bytes("VmRSS");
  std::string outcome;
  long long need = 0;
  try {
    chromvale::Image24 picture;
    const chromvale::pictures::Info info =
        stream ? chromvale::pictures::stream(
                     argv[2], [&](const chromvale::pictures::Info& i) { need = i.decode_bytes; },
                     [](const chromvale::pictures::Band&) {})
               : chromvale::pictures::read(argv[2], picture);
    outcome = "picture " + std::to_string(info.width) + " " + std::to_string(info.height);
  } catch (const chromvale::Error& e) {
    outcome = "error " + std::string(e.kind_name());
    std::fprintf(stderr, "%s\n", std::string(e.english()).c_str());
  }
  std::printf("%s grew %lld", outcome.c_str(), (status_bytes("VmHWM") - before) / 1024);
  if (stream) std::printf(" need %lld", need);
  std::printf("\n");
  return 0;
}
