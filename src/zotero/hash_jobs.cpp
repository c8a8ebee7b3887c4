/*
 * Runs hash_file as a blocking job and turns exceptions thrown there into error values, so the
 * awaiting task finds failures in the job's result.
 */
#include "zotero/hash_jobs.hpp"

#include <exception>

namespace tavrin::zotero {

HashJob::HashJob(platform::Runtime& runtime, std::string path)
    : job_(runtime, [path = std::move(path)]() -> support::Expected<DigestPair> {
        try {
          return hash_file(path);
        } catch (const std::exception& e) {
          return support::unexpected(std::string(e.what()));
        } catch (...) {
          return support::unexpected(std::string("hashing failed"));
        }
      }) {}

}  // namespace tavrin::zotero
