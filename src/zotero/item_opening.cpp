// Showing an item in Zotero through its "zotero://" link.
#include "platform/opener.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero {

platform::InvokeReply open_zotero_item(platform::App& app, const std::string& item_key) {
  if (auto valid = validate_attachment_key(item_key); !valid) {
    return platform::InvokeReply::error(valid.error());
  }
  const std::string link = "zotero://select/library/items/" + item_key;
  const auto opener = app.state<platform::Opener>();
  if (!opener) return platform::InvokeReply::error("无法打开 Zotero：the opener is not available");
  // Detached: whether a program handles "zotero" links is no concern of the page.
  opener->open_url_detached(link);
  return platform::InvokeReply::json("null");
}

}  // namespace tavrin::zotero
