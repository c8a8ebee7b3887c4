#pragma once
#include "support/expected.hpp"
#include "zotero/papers.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero {

// Reads the whole library afresh: items, attachments, collections, then the sorted and
// folded paper list.
support::Expected<ZoteroLibrary> list_library(const ZoteroEndpoint& endpoint);

}  // namespace tavrin::zotero
