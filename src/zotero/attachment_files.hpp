#pragma once
// Reading the files that Zotero names. Such a path is never trusted to be a plain file: it is
// opened without blocking and must be a regular file, so a FIFO, a device or /dev/zero cannot
// stall a pool thread or fill memory. A regular file is read until a read answers 0 bytes, so
// one that grows while it is read is read whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

#include "support/expected.hpp"

namespace tavrin::zotero {

struct DigestPair {
  std::string md5;   // 32 lowercase hexadecimal digits
  std::string sha1;  // 40 lowercase hexadecimal digits
  friend bool operator==(const DigestPair&, const DigestPair&) = default;
};

inline constexpr std::size_t kHashBlockSize = std::size_t{1} << 20;

// Reads up to n bytes into buf: the count, 0 at the end, or -1 with errno set.
using ReadFn = std::function<ssize_t(char* buf, std::size_t n)>;

// Both digests in one pass over blocks of up to 1 MiB; the error is the system's text.
support::Expected<DigestPair> hash_stream(const ReadFn& read);

// MD5 and SHA-1 of a file, or "无法打开 Zotero PDF：…" / "无法读取 Zotero PDF：…".
support::Expected<DigestPair> hash_file(const std::string& path);

enum class PdfReadFailure { unreadable, not_pdf };
struct PdfReadError {
  PdfReadFailure failure = PdfReadFailure::unreadable;
  std::string detail;  // the system's text for an unreadable file
};

// The whole file when it begins with "%PDF-"; the signature is checked before the rest is
// read.
support::Expected<std::string, PdfReadError> read_pdf_file(const std::string& path);

}  // namespace tavrin::zotero
