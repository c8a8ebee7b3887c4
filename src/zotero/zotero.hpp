#pragma once
// The Zotero library bridge's page commands, for the command dispatcher.
//
//   get_zotero_status(app)                      task, no arguments
//   list_zotero_papers(app)                     task, no arguments
//   match_zotero_papers(app, candidates)        task, "candidates": list of TavrinPaperHash
//   read_zotero_attachment(app, attachmentKey)  task, "attachmentKey": text; answers bytes
//   open_zotero_item(app, itemKey)              main, "itemKey": text
//
// Task commands are coroutines: they wait for Zotero, file reads and hashing on the run time's
// blocking pool, so no task-pool worker is held meanwhile.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/ipc.hpp"
#include "support/expected.hpp"

namespace tavrin::zotero {

// Where Zotero's local interface is reached. Production never registers one and talks to
// 127.0.0.1:23119; tests register their own as app state before the first call.
struct ZoteroEndpoint {
  std::string api_base = "http://127.0.0.1:23119/api";
  std::string connector_ping = "http://127.0.0.1:23119/connector/ping";
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds total_timeout{10000};

  static ZoteroEndpoint at(const std::string& origin) {
    ZoteroEndpoint e;
    e.api_base = origin + "/api";
    e.connector_ping = origin + "/connector/ping";
    return e;
  }
};

// The registered endpoint, or the fixed one.
ZoteroEndpoint endpoint_of(const platform::App& app);

// One candidate of the page, kept exactly as sent.
struct TavrinPaperHash {
  std::string paperId;
  std::string md5;
  std::string sha1;
};

// Reads the "candidates" argument: an array of objects {"paperId","md5","sha1"} or of
// three-string arrays. The error is the reason, for the dispatcher's argument refusal.
support::Expected<std::vector<TavrinPaperHash>> read_candidates(const nlohmann::json& value);

platform::Task<platform::InvokeReply> get_zotero_status(platform::App& app);
platform::Task<platform::InvokeReply> list_zotero_papers(platform::App& app);
platform::Task<platform::InvokeReply> match_zotero_papers(platform::App& app,
                                                          std::vector<TavrinPaperHash> candidates);
platform::Task<platform::InvokeReply> read_zotero_attachment(platform::App& app,
                                                             std::string attachment_key);

// Hands the item link to the app's system opener without waiting for it.
platform::InvokeReply open_zotero_item(platform::App& app, const std::string& item_key);

}  // namespace tavrin::zotero
