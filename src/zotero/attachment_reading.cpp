// Reading one Zotero PDF attachment for the page.
#include <exception>

#include "zotero/attachment_files.hpp"
#include "zotero/item_utilities.hpp"
#include "zotero/local_api.hpp"

namespace tavrin::zotero {

// Goes from cheap checks to costly work: key form, the item's record, its PDF type, its path, then
// the file itself. The key is taken by value so that the coroutine frame keeps it across
// suspensions, while app is a reference and must outlive the task.
platform::Task<platform::InvokeReply> read_zotero_attachment(platform::App& app,
                                                             std::string attachment_key) {
  using platform::InvokeReply;
  if (auto valid = validate_attachment_key(attachment_key); !valid) {
    co_return InvokeReply::error(valid.error());
  }
  const ZoteroEndpoint endpoint = endpoint_of(app);
  auto client = zotero_client(endpoint);
  if (!client) co_return InvokeReply::error(std::move(client).error());
  const ApiSession api{endpoint, *client, app.runtime()};
  auto item = co_await get_api_object(
      api, "/users/0/items/" + encode_path_segment(attachment_key) + "?format=json&include=data");
  if (!item) co_return InvokeReply::error(std::move(item).error());
  if (!is_pdf_attachment(item->data)) {
    co_return InvokeReply::error("所选 Zotero 附件不是 PDF 文件。");
  }
  auto path = co_await attachment_path(api, attachment_key);
  if (!path) co_return InvokeReply::error(std::move(path).error());

  // Declared outside the try block because it is examined after it; the empty string is a
  // placeholder until the read assigns its result.
  support::Expected<std::string, PdfReadError> bytes = std::string();
  try {
    // The disk read goes to the blocking runtime. The lambda borrows path, which stays in this
    // frame while the coroutine waits.
    bytes = co_await app.runtime().blocking([&] { return read_pdf_file(*path); });
  } catch (const std::exception& e) {
    co_return InvokeReply::error(std::string("读取 Zotero PDF 任务失败：") + e.what());
  }
  if (!bytes) {
    if (bytes.error().failure == PdfReadFailure::not_pdf) {
      co_return InvokeReply::error("Zotero 附件内容不是有效的 PDF。");
    }
    co_return InvokeReply::error("无法读取 Zotero PDF：" + bytes.error().detail);
  }
  co_return InvokeReply::bytes(std::move(*bytes));
}

}  // namespace tavrin::zotero
