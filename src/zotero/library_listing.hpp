#pragma once
#include "platform/runtime.hpp"
#include "support/expected.hpp"
#include "zotero/papers.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero {

// Reads the whole library afresh: items, attachments, collections, then the sorted and
// folded paper list.
platform::Task<support::Expected<ZoteroLibrary>> list_library(platform::Runtime& runtime,
                                                              ZoteroEndpoint endpoint);

}  // namespace tavrin::zotero
