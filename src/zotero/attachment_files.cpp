/*
 * Opens files as regular files only, then either digests them or loads them as PDF bytes. Both
 * routes share open_regular_file, which hands back an owned descriptor with the size at opening,
 * and reader_of, which wraps that descriptor as a read function. hash_stream knows nothing of
 * files and works on whatever read function it gets. Failures travel back as values, with text
 * taken from errno.
 */
#include "zotero/attachment_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

namespace tavrin::zotero {

using support::Expected;
using support::unexpected;

namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct OpenedFile {
  std::unique_ptr<Fd> fd;
  std::uint64_t size = 0;
};

// The error is the system's text.
Expected<OpenedFile> open_regular_file(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(system_text(errno));
  // Ownership is taken before the checks below, so their early returns close the descriptor.
  OpenedFile file{std::make_unique<Fd>(fd), 0};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  file.size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

// Reads on to the end, retrying nothing.
ReadFn reader_of(int fd) {
  // Captures just the number: the Fd that owns it must outlive the returned function.
  return [fd](char* buf, std::size_t n) -> ssize_t { return ::read(fd, buf, n); };
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

std::string hex(const unsigned char* bytes, unsigned int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first, so the byte 0xAF becomes "af".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

Expected<DigestPair> hash_stream(const ReadFn& read) {
  MdCtx md5(EVP_MD_CTX_new());
  MdCtx sha1(EVP_MD_CTX_new());
  if (!md5 || !sha1 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1) {
    return unexpected(std::string("digest set-up failed"));
  }
  std::vector<char> buffer(kHashBlockSize);
  for (;;) {
    const ssize_t got = read(buffer.data(), buffer.size());
    // A failed read discards the digests so far; errno must still be the one the read function
    // set.
    if (got < 0) return unexpected(system_text(errno));
    if (got == 0) break;
    EVP_DigestUpdate(md5.get(), buffer.data(), static_cast<std::size_t>(got));
    EVP_DigestUpdate(sha1.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  DigestPair pair;
  EVP_DigestFinal_ex(md5.get(), digest, &n);
  // The buffer is reused for SHA-1, so the MD5 text must be made before the next call overwrites
  // it. Here n is 16, giving 32 digits.
  pair.md5 = hex(digest, n);
  EVP_DigestFinal_ex(sha1.get(), digest, &n);
  pair.sha1 = hex(digest, n);
  return pair;
}

Expected<DigestPair> hash_file(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return unexpected("无法打开 Zotero PDF：" + file.error());
  auto pair = hash_stream(reader_of(file->fd->get()));
  if (!pair) return unexpected("无法读取 Zotero PDF：" + pair.error());
  return pair;
}

Expected<std::string, PdfReadError> read_pdf_file(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return unexpected(PdfReadError{PdfReadFailure::unreadable, file.error()});
  const auto read = reader_of(file->fd->get());
  const auto failure = [](int error) {
    return unexpected(PdfReadError{PdfReadFailure::unreadable, system_text(error)});
  };
  std::string bytes;
  bool ended = false;
  // Fills `bytes` up to `want` bytes, or until a read answers 0 bytes.
  auto fill = [&](std::size_t want) -> Expected<void, PdfReadError> {
    // `want` is a total, not an addition, and short reads simply go round again.
    while (!ended && bytes.size() < want) {
      const std::size_t at = bytes.size();
      const std::size_t chunk = std::min<std::size_t>(want - at, kHashBlockSize);
      bytes.resize(at + chunk);
      const ssize_t got = read(bytes.data() + at, chunk);
      if (got < 0) {
        // Saved first, since the resize could change errno before it is turned into text.
        const int error = errno;
        bytes.resize(at);
        return failure(error);
      }
      bytes.resize(at + static_cast<std::size_t>(got));
      ended = got == 0;
    }
    return {};
  };
  if (auto st = fill(5); !st) return unexpected(std::move(st).error());
  // A file shorter than five bytes is reported as not_pdf, not as unreadable.
  if (bytes.size() < 5 || bytes.compare(0, 5, "%PDF-") != 0) {
    return unexpected(PdfReadError{PdfReadFailure::not_pdf, {}});
  }
  bytes.reserve(static_cast<std::size_t>(file->size));
  // Five bytes are already held: a size of 3,000,000 is reached by chunks of 1,048,576, 1,048,576
  // and 902,843 if no read falls short. A reported size below five makes this call read nothing,
  // and the loop below takes the rest.
  if (auto st = fill(static_cast<std::size_t>(file->size)); !st) {
    return unexpected(std::move(st).error());
  }
  // The size at opening was a first guess: whatever the file has grown by since is read too.
  if (!ended) {
    std::vector<char> more(kHashBlockSize);
    for (;;) {
      const ssize_t got = read(more.data(), more.size());
      if (got < 0) return failure(errno);
      if (got == 0) break;
      bytes.append(more.data(), static_cast<std::size_t>(got));
    }
  }
  return bytes;
}

}  // namespace tavrin::zotero
