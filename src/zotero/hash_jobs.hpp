#pragma once
// Hashing one file on the blocking pool while the task goes on with other work: the task starts
// several and later awaits each one's digests, so files are read side by side.
#include <string>

#include "platform/blocking_job.hpp"
#include "support/expected.hpp"
#include "zotero/attachment_files.hpp"

namespace tavrin::zotero {

class HashJob {
 public:
  // Starts hash_file(path) on the blocking pool at once.
  HashJob(platform::Runtime& runtime, std::string path);

  // Awaits the digests; a job that ended without them (it threw) answers an error.
  auto operator co_await() { return job_.operator co_await(); }

 private:
  platform::BlockingJob<support::Expected<DigestPair>> job_;
};

}  // namespace tavrin::zotero
