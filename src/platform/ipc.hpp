#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::platform {

// Who is calling, as the shell determined it natively. Nothing the page sends decides this.
struct InvokeCaller {
  std::string window_label;
  std::string webview_label;
  // The calling web view's top-level page URL at the time of the call.
  std::string url;
};

// The call's arguments: JSON text, or raw bytes when the page passed an ArrayBuffer or typed array.
struct InvokeBody {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data;
};

struct InvokeReply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  // JSON text, the raw bytes, or the error text.
  std::string data;

  static InvokeReply json(std::string text) { return {Kind::Json, std::move(text)}; }
  static InvokeReply bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
  static InvokeReply error(std::string text) { return {Kind::Error, std::move(text)}; }
};

// Sends exactly one reply per call, from any thread. Later replies are ignored; a responder dropped
// without a reply answers an error so the page's promise never hangs.
class InvokeResponder {
 public:
  using Sink = std::function<void(InvokeReply)>;
  explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}
  InvokeResponder(const InvokeResponder&) = delete;
  InvokeResponder& operator=(const InvokeResponder&) = delete;
  ~InvokeResponder() {
    if (!replied_.exchange(true)) sink_(InvokeReply::error("command ended without a reply"));
  }

  // Returns false when a reply was already sent.
  bool reply(InvokeReply reply) {
    if (replied_.exchange(true)) return false;
    sink_(std::move(reply));
    return true;
  }
  bool resolve_json(std::string text) { return reply(InvokeReply::json(std::move(text))); }
  bool resolve_bytes(std::string raw) { return reply(InvokeReply::bytes(std::move(raw))); }
  bool reject(std::string error) { return reply(InvokeReply::error(std::move(error))); }
  bool replied() const { return replied_.load(); }

 private:
  Sink sink_;
  std::atomic<bool> replied_{false};
};

struct Invoke {
  std::string command;
  InvokeBody body;
  InvokeCaller caller;
  std::shared_ptr<InvokeResponder> responder;
};

// Runs on the main thread for every call that passed the invoke key and the access judgement.
using InvokeHandler = std::function<void(Invoke)>;
// Answers the refusal text for a call that may not run, or nothing to let it through.
using AccessJudge =
    std::function<std::optional<std::string>(const InvokeCaller&, const std::string& command)>;

}  // namespace tavrin::platform
