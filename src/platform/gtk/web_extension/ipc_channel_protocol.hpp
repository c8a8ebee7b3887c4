#pragma once
// What the web process extension and the GTK backend say to each other about page calls.
//
// The extension gives the top frame of every page, in the page's own script world, a function
// kIpcChannelGlobal(message, answer) as its window object is made, before any script of the
// document runs; the page-side entry takes it and deletes the global, so no page script and no
// frame ever holds it. Each message goes to the page's web view as a user message named
// kIpcChannelMessage carrying the call's text ("s"); the reply carries the answer's text, which
// the extension hands to `answer`. Beside it, kIpcBytesGlobal(text, payload, answer) sends a call
// whose payload (an ArrayBuffer or a typed array) is the one file of the message's descriptor
// list, read from its start, which native code may empty once read; the message's text is then
// the call's head alone for a bytes payload, or the head and the line "json" for a JSON payload in
// UTF-8. It answers false, sending nothing, for a payload it cannot send. A reply of either whose
// text is kIpcFileReply carries a raw-bytes answer as the one file of its descriptor list, read
// from its start; `answer` then gets the text and an ArrayBuffer of those bytes.
namespace tavrin::platform::gtk {

inline constexpr const char* kIpcChannelGlobal = "__tavrinIpcChannel";
inline constexpr const char* kIpcBytesGlobal = "__tavrinIpcBytes";
inline constexpr const char* kIpcChannelMessage = "tavrin-ipc";
inline constexpr const char* kIpcFileReply = "r";

}  // namespace tavrin::platform::gtk
