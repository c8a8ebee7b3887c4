#pragma once
// The web application's stand-in for local files: a page that picks PDFs in the native panel,
// reads each pick through its one-time token and saves what it read back in chunks, reporting
// every step to the test (event "ipc", payload "case" "picked" or "saved").
#include <cstdint>
#include <string>

namespace tavrin::e2e {

// The stand-in page keeps what it read so that a later step can save it again. Its policy, if any,
// takes the marker's place.
inline constexpr const char* kLocalFilesPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8">@POLICY@<title>stand-in</title><script>
const ipc = () => window.__TAVRIN_SHELL_IPC__;
window.__e2eReport = (payload) => ipc().invoke('e2e_report', payload);
// FNV-1a over the bytes, so the test can check what the page received.
window.__fnv = (bytes) => {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
};
window.__base64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
window.__pick = async () => {
  try {
    const picked = await ipc().invoke('select_local_pdfs_v2',
                                      {selectionKind: 'files', maxFiles: 4, maxFileBytes: 1 << 24});
    const seen = {case: 'picked', url: location.href, picked};
    if (picked.files.length === 1) {
      const reply = await ipc().invoke('read_selected_local_file', {token: picked.files[0].token});
      window.__bytes = new Uint8Array(reply);
      seen.arrayBuffer = reply instanceof ArrayBuffer;
      seen.length = reply.byteLength;
      seen.fnv = window.__fnv(window.__bytes);
      try {
        await ipc().invoke('read_selected_local_file', {token: picked.files[0].token});
      } catch (error) {
        seen.again = String(error);
      }
    }
    window.__e2eReport(seen);
  } catch (error) {
    window.__e2eReport({case: 'picked', url: location.href, error: String(error)});
  }
};
window.__save = async (chunkBytes) => {
  try {
    const token = await ipc().invoke('begin_native_save', {suggestedName: 'export.pdf'});
    const bytes = window.__bytes;
    let chunks = 0;
    for (let at = 0; at < bytes.length; at += chunkBytes, chunks++) {
      await ipc().invoke('append_native_save_chunk',
                         {token, chunkBase64: window.__base64(bytes.subarray(at, at + chunkBytes))});
    }
    const done = await ipc().invoke('complete_native_save', {token});
    window.__e2eReport({case: 'saved', url: location.href, token, chunks, done});
  } catch (error) {
    window.__e2eReport({case: 'saved', url: location.href, error: String(error)});
  }
};
// The page's own policy still holds for its own requests.
window.__ownFetch = () => fetch('/own', {cache: 'no-store'}).then(() => 'allowed', () => 'blocked');
addEventListener('load', async () => window.__e2eReport({landed: location.href,
                                                         ownFetch: await window.__ownFetch()}));
</script></head><body><h1>stand-in</h1></body></html>)HTML";

// FNV-1a over `bytes`, as the page's __fnv computes it.
inline std::uint32_t fnv(const std::string& bytes) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193u;
  return h;
}

}  // namespace tavrin::e2e
