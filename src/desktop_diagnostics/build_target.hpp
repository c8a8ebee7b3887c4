#pragma once
#include <string>

namespace tavrin::desktop_diagnostics {

// The operating system and processor the program was built for, as "linux-x86_64".
inline std::string build_target_platform() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "x86";
#elif defined(__arm__)
  const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  const char* arch = "riscv64";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux-") + arch;
}

}  // namespace tavrin::desktop_diagnostics
