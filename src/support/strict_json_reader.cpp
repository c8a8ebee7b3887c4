/*
 * Fills typed targets from JSON by following a Node schema. Events come from nlohmann's SAX parser
 * for text, or from walk for a parsed value, and both drive the same Reader. Its value method
 * finds where an event belongs from the innermost frame, place checks it against the schema and
 * stores it or pushes a frame, and end_container checks completeness and pops. Values are written
 * straight into the caller's target, so nothing is handed upwards. The first fault stores its text
 * and returns false, which stops the source of events; the entry points turn that into an error.
 */
#include <iterator>

#include "support/strict_json.hpp"
#include "support/strict_json_errors.hpp"

namespace tavrin::support::json {

NodePtr detail::scalar_node(NodeKind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  return n;
}

namespace {

using namespace detail;

// The size nlohmann's SAX interface reports when a container's length is not known in advance, as
// when reading text.
constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

enum class Ev { null, boolean, integer, unsigned_int, floating, string, object, array };

// Just the member that belongs to kind carries a value. The string is borrowed from the source of
// the event for the length of the call and may be moved from.
struct Event {
  Ev kind = Ev::null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string* s = nullptr;
  std::size_t size = kUnknownSize;
};

std::string expected_text(const Node& n) {
  switch (n.kind) {
    case NodeKind::string:
      return "a string";
    case NodeKind::u64:
      return "u64";
    case NodeKind::boolean:
      return "a boolean";
    case NodeKind::f64:
      return "f64";
    case NodeKind::vector:
      return "a sequence";
    case NodeKind::structure:
      return "struct " + n.name;
    case NodeKind::optional:
      return expected_text(*n.element);
    case NodeKind::any:
      break;
  }
  return "any value";
}

std::string length_expectation(const Node& n) {
  const auto count = n.fields.size();
  return "struct " + n.name + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Reads events from nlohmann's SAX parser (text) or from a value walk into the target.
// All state lives in an explicit stack of frames, so nesting never recurses.
class Reader {
 public:
  // cursor is the byte count that CountingIterator advances. It may be null when text_mode is
  // false, because fail reads it in text mode alone.
  Reader(const Node& root, void* target, bool text_mode, std::string_view text,
         const std::size_t* cursor)
      : root_(root), target_(target), text_mode_(text_mode), text_(text), cursor_(cursor) {}

  bool null() { return value(Event{}); }
  bool boolean(bool v) { return value(Event{.kind = Ev::boolean, .b = v}); }
  bool number_integer(std::int64_t v) { return number(Event{.kind = Ev::integer, .i = v}); }
  bool number_unsigned(std::uint64_t v) { return number(Event{.kind = Ev::unsigned_int, .u = v}); }
  bool number_float(double v, const std::string& /*raw*/) {
    return number(Event{.kind = Ev::floating, .d = v});
  }
  bool string(std::string& v) { return value(Event{.kind = Ev::string, .s = &v}); }
  bool binary(nlohmann::json::binary_t& /*unused*/) { return fail("unsupported binary value"); }
  // The container is recorded here even when its value is unknown and skipped, since parse_error
  // needs the innermost one at whatever depth the syntax breaks.
  bool start_object(std::size_t size) {
    open_arrays_.push_back(false);
    return value(Event{.kind = Ev::object, .size = size});
  }
  bool start_array(std::size_t size) {
    open_arrays_.push_back(true);
    return value(Event{.kind = Ev::array, .size = size});
  }
  bool key(std::string& k);
  bool end_object() {
    open_arrays_.pop_back();
    return end_container();
  }
  bool end_array() {
    open_arrays_.pop_back();
    return end_container();
  }
  // The parser calls this for faults in the text itself, with the number of bytes it has read;
  // faults against the schema go through fail.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    const auto innermost = open_arrays_.empty()  ? OpenContainer::none
                           : open_arrays_.back() ? OpenContainer::array
                                                 : OpenContainer::object;
    error_ = syntax_fault(ex.what(), last_token, innermost);
    if (text_mode_) error_ += position_suffix(text_, position);
    return false;
  }

  std::string take_error() { return error_.empty() ? "invalid JSON" : std::move(error_); }

 private:
  // Object and tuple are the two forms of a struct. A skip or any frame covers a whole subtree by
  // itself: skip counts the open containers, any lists them.
  enum class FrameKind { object, tuple, vector, skip, any };
  struct Frame {
    FrameKind kind;
    const Node* node = nullptr;
    void* target = nullptr;
    std::size_t index = 0;              // tuple: fields read; skip: open containers
    std::size_t size = kUnknownSize;    // tuple: element count, when known
    std::vector<bool> seen;             // object: which fields came
    // These pointers hold because values are added to the innermost container alone: a parent
    // array cannot grow, and so move its elements, while a child is open.
    std::vector<nlohmann::json*> open;  // any: the open containers
    std::string any_key;                // any: the key of the next member
  };
  struct Slot {
    const Node* node = nullptr;  // nullptr: skip the value
    void* target = nullptr;
  };

  // The flag stays up during the call so that fail can correct the position for the lexer's
  // read-ahead.
  bool number(Event e) {
    number_event_ = true;
    const bool ok = value(e);
    number_event_ = false;
    return ok;
  }

  bool value(Event e);
  bool place(Slot slot, Event e);
  bool any_scalar_or_open(Frame* frame, nlohmann::json* target, Event& e);
  bool end_container();

  std::string describe(const Event& e) const {
    switch (e.kind) {
      case Ev::null:
        return "null";
      case Ev::boolean:
        return describe_bool(e.b);
      case Ev::integer:
        // In text, "-0" arrives as the signed integer 0; it is described as `-0.0` to keep the
        // sign that the integer has lost.
        return text_mode_ && e.i == 0 ? describe_float(-0.0) : describe_signed(e.i);
      case Ev::unsigned_int:
        return describe_unsigned(e.u);
      case Ev::floating:
        return describe_float(e.d);
      case Ev::string:
        return describe_string(*e.s);
      case Ev::object:
        return "map";
      case Ev::array:
        return "sequence";
    }
    return "value";
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    if (text_mode_) {
      std::size_t offset = *cursor_;
      // After a number the lexer has read one byte beyond it.
      if (number_event_ && offset > 0 && offset <= text_.size() &&
          !is_number_char(text_[offset - 1])) {
        --offset;
      }
      error_ += position_suffix(text_, offset);
    }
    return false;
  }

  const Node& root_;
  void* target_;
  bool text_mode_;
  std::string_view text_;
  const std::size_t* cursor_;
  std::vector<Frame> frames_;
  Slot pending_;  // the member announced by the last key of an object frame
  bool number_event_ = false;
  std::vector<bool> open_arrays_;  // every open container, innermost last: one bit a level
  std::string error_;
};

bool Reader::key(std::string& k) {
  // A key comes inside an open object, whose start has pushed a frame or is covered by a skip or
  // any frame, so the stack is not empty and its top is neither a tuple nor a vector.
  Frame& f = frames_.back();
  if (f.kind == FrameKind::skip) return true;
  if (f.kind == FrameKind::any) {
    f.any_key = std::move(k);
    return true;
  }
  const auto& fields = f.node->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == k) {
      // A repeated known key fails at the key, before its value is read. Repeated unknown keys
      // pass, as nothing records them.
      if (f.seen[i]) return fail(duplicate_field(k));
      f.seen[i] = true;
      pending_ = Slot{fields[i].node.get(), fields[i].member(f.target)};
      return true;
    }
  }
  // The empty slot tells place to read over the coming value.
  pending_ = Slot{};
  return true;
}

bool Reader::value(Event e) {
  // With no frame open, the event is the root value itself.
  Slot slot{&root_, target_};
  if (!frames_.empty()) {
    Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::skip:
        // Scalars in a skipped subtree leave no trace; containers are counted so that
        // end_container can tell which end closes the subtree.
        if (e.kind == Ev::object || e.kind == Ev::array) ++f.index;
        return true;
      case FrameKind::any: {
        nlohmann::json* container = f.open.back();
        // A repeated key in an object yields the same element again, so the last value wins.
        nlohmann::json* child =
            container->is_array() ? &container->emplace_back() : &(*container)[f.any_key];
        return any_scalar_or_open(&f, child, e);
      }
      case FrameKind::object:
        slot = pending_;
        pending_ = Slot{};
        break;
      case FrameKind::tuple: {
        // A surplus element fails as soon as it starts. Read from text, the full count is not
        // known at that point, so the wording differs from that for a parsed value.
        if (f.index >= f.node->fields.size()) {
          return fail(text_mode_ ? std::string("trailing characters")
                                 : invalid_length(f.size, "fewer elements in array"));
        }
        // The index moves on before the value is read, so at the array's end it equals the number
        // of elements that came.
        const FieldNode& field = f.node->fields[f.index++];
        slot = Slot{field.node.get(), field.member(f.target)};
        break;
      }
      case FrameKind::vector:
        // Appends a default element and fills it in place. The next append may move it, but by
        // then its own frames are gone and no pointer to it is in use.
        slot = Slot{f.node->element.get(), f.node->emplace(f.target)};
        break;
    }
  }
  return place(slot, e);
}

bool Reader::place(Slot slot, Event e) {
  if (slot.node == nullptr) {  // an unknown member: read over it
    if (e.kind == Ev::object || e.kind == Ev::array) {
      // The count starts at 1 for the container that this event opens.
      frames_.push_back(Frame{.kind = FrameKind::skip, .index = 1});
    }
    return true;
  }
  const Node* n = slot.node;
  void* t = slot.target;
  // null leaves the optional as it is; another value engages it first and is then read as the
  // element. The loop unwraps nested optionals too, so a fault names the inner type.
  while (n->kind == NodeKind::optional) {
    if (e.kind == Ev::null) return true;  // stays empty
    t = n->emplace(t);
    n = n->element.get();
  }
  switch (n->kind) {
    case NodeKind::string:
      if (e.kind == Ev::string) {
        *static_cast<std::string*>(t) = std::move(*e.s);
        return true;
      }
      break;
    case NodeKind::u64: {
      auto* out = static_cast<std::uint64_t*>(t);
      if (e.kind == Ev::unsigned_int) {
        *out = e.u;
        return true;
      }
      // Signed integers reach here in both modes, since a parsed value may hold a positive number
      // as signed. A negative one is an invalid value; "-0" from text falls through and is
      // reported as the invalid type floating point `-0.0`.
      if (e.kind == Ev::integer) {
        // From text a signed integer always had a minus sign ("-0" included).
        if (e.i > 0 || (e.i == 0 && !text_mode_)) {
          *out = static_cast<std::uint64_t>(e.i);
          return true;
        }
        if (e.i < 0) return fail(invalid_value(describe(e), "u64"));
      }
      break;
    }
    case NodeKind::boolean:
      if (e.kind == Ev::boolean) {
        *static_cast<bool*>(t) = e.b;
        return true;
      }
      break;
    // Integers are accepted and converted, which rounds beyond 2^53: 9007199254740993 becomes
    // 9007199254740992.
    case NodeKind::f64: {
      auto* out = static_cast<double*>(t);
      if (e.kind == Ev::floating) *out = e.d;
      if (e.kind == Ev::integer) *out = static_cast<double>(e.i);
      if (e.kind == Ev::unsigned_int) *out = static_cast<double>(e.u);
      if (e.kind == Ev::floating || e.kind == Ev::integer || e.kind == Ev::unsigned_int)
        return true;
      break;
    }
    case NodeKind::any:
      // The null frame says that no tree is under way, so a container here starts a frame of its
      // own.
      return any_scalar_or_open(nullptr, static_cast<nlohmann::json*>(t), e);
    case NodeKind::vector:
      if (e.kind == Ev::array) {
        frames_.push_back(Frame{.kind = FrameKind::vector, .node = n, .target = t});
        return true;
      }
      break;
    case NodeKind::structure:
      if (e.kind == Ev::object) {
        // One flag per field, in declaration order, serves both the duplicate test in key and the
        // missing-field test in end_container.
        frames_.push_back(Frame{.kind = FrameKind::object,
                                .node = n,
                                .target = t,
                                .seen = std::vector<bool>(n->fields.size(), false)});
        return true;
      }
      if (e.kind == Ev::array) {
        // The size is known when walking a parsed value and serves just the wording for too many
        // elements.
        frames_.push_back(Frame{.kind = FrameKind::tuple, .node = n, .target = t, .size = e.size});
        return true;
      }
      break;
    case NodeKind::optional:
      break;
  }
  return fail(invalid_type(describe(e), expected_text(*n)));
}

// Stores a scalar, or opens a container that the following events fill.
bool Reader::any_scalar_or_open(Frame* frame, nlohmann::json* target, Event& e) {
  switch (e.kind) {
    case Ev::null:
      *target = nullptr;
      return true;
    case Ev::boolean:
      *target = e.b;
      return true;
    case Ev::integer:
      *target = e.i;
      return true;
    case Ev::unsigned_int:
      *target = e.u;
      return true;
    case Ev::floating:
      *target = e.d;
      return true;
    case Ev::string:
      *target = std::move(*e.s);
      return true;
    case Ev::object:
    case Ev::array:
      *target = e.kind == Ev::object ? nlohmann::json::object() : nlohmann::json::array();
      // Nested containers reuse the frame of the tree they belong to. As nothing is pushed in that
      // case, the caller's reference into frames_ stays valid.
      if (frame == nullptr) {
        frames_.push_back(Frame{.kind = FrameKind::any});
        frame = &frames_.back();
      }
      frame->open.push_back(target);
      return true;
  }
  return true;
}

bool Reader::end_container() {
  Frame& f = frames_.back();
  switch (f.kind) {
    case FrameKind::skip:
      // For an unknown member {"a":[1]} the count goes 1, 2, 1, 0, and the frame goes with the
      // outer end.
      if (--f.index > 0) return true;
      break;
    case FrameKind::any:
      // The tree is complete when its outermost container closes; until then the frame stays.
      f.open.pop_back();
      if (!f.open.empty()) return true;
      break;
    case FrameKind::object: {
      const auto& fields = f.node->fields;
      // Several missing fields yield one fault, for the first in declaration order. Fields with a
      // default keep what the target already held.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!f.seen[i] && !fields[i].defaulted && fields[i].node->kind != NodeKind::optional) {
          return fail(missing_field(fields[i].key));
        }
      }
      break;
    }
    case FrameKind::tuple: {
      const auto& fields = f.node->fields;
      for (std::size_t i = f.index; i < fields.size(); ++i) {
        if (!fields[i].defaulted) return fail(invalid_length(f.index, length_expectation(*f.node)));
      }
      break;
    }
    case FrameKind::vector:
      break;
  }
  // The enclosing frame is on top again, ready for its next key, element or end.
  frames_.pop_back();
  return true;
}

// A forward-only view of the text that lets the reader see how far the lexer has read.
// The lexer takes a NUL byte for the end of its input; it sees another control byte in its
// place, which it refuses wherever a NUL is refused, inside a string and out of one.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  // Copies share one cursor through the pointer, so the Reader sees the progress whichever copy
  // the parser advances.
  CountingIterator(const char* base, std::size_t* cursor) : base_(base), cursor_(cursor) {}
  // Makes the end marker, which has no cursor and stands at a fixed offset.
  explicit CountingIterator(std::size_t end) : end_(end) {}

  reference operator*() const {
    const char c = base_[*cursor_];
    // A literal NUL would end the input early and hide whatever follows it; as 0x01 it is an
    // ordinary fault.
    return c == '\0' ? '\x01' : c;
  }
  CountingIterator& operator++() {
    ++*cursor_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.pos() == b.pos();
  }

 private:
  std::size_t pos() const { return cursor_ != nullptr ? *cursor_ : end_; }
  const char* base_ = nullptr;
  std::size_t* cursor_ = nullptr;
  std::size_t end_ = 0;
};

// Replays a parsed value as SAX events, iteratively.
bool walk(const nlohmann::json& root, Reader& r) {
  // A container under way and its next child to send. The explicit stack replaces recursion, so
  // deep values do not use up the call stack.
  struct Open {
    const nlohmann::json* v;
    nlohmann::json::const_iterator it;
  };
  std::vector<Open> stack;
  auto emit = [&](const nlohmann::json& v) -> bool {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::boolean:
        return r.boolean(v.get<bool>());
      case T::number_integer:
        return r.number_integer(v.get<std::int64_t>());
      case T::number_unsigned:
        return r.number_unsigned(v.get<std::uint64_t>());
      case T::number_float:
        return r.number_float(v.get<double>(), std::string());
      case T::string: {
        // The Reader may move the string out, and the walked value is const, so it gets a copy.
        std::string copy = v.get<std::string>();
        return r.string(copy);
      }
      case T::object:
        if (!r.start_object(v.size())) return false;
        stack.push_back(Open{&v, v.cbegin()});
        return true;
      case T::array:
        if (!r.start_array(v.size())) return false;
        stack.push_back(Open{&v, v.cbegin()});
        return true;
      default:
        return r.null();
    }
  };
  if (!emit(root)) return false;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.it == top.v->cend()) {
      // Read before the pop, because top refers into the stack and dangles afterwards.
      const bool object = top.v->is_object();
      stack.pop_back();
      if (!(object ? r.end_object() : r.end_array())) return false;
      continue;
    }
    const nlohmann::json& child = *top.it;
    if (top.v->is_object()) {
      // A copy for the same reason as with strings: key may move it into the frame.
      std::string k = top.it.key();
      if (!r.key(k)) return false;
    }
    // The step must come before emit, which may push onto the stack and so invalidate top. child
    // refers into the walked value, not the stack, and stays valid.
    ++top.it;
    if (!emit(child)) return false;
  }
  return true;
}

}  // namespace

Status read_json_text_into(std::string_view text, const Node& root, void* target) {
  // The parser would pass over a byte-order mark; the format has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    // A fixed position, because no byte has gone through the lexer yet.
    return unexpected(std::string("expected value at line 1 column 1"));
  }
  // The iterators and the Reader share this count by address, so it has to outlive them both.
  std::size_t cursor = 0;
  Reader reader(root, target, true, text, &cursor);
  // The last two arguments make anything after the value a fault and refuse comments.
  const bool ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &cursor),
                                            CountingIterator(text.size()), &reader,
                                            nlohmann::json::input_format_t::json, true, false);
  if (!ok) return unexpected(reader.take_error());
  return {};
}

Status read_json_value_into(const nlohmann::json& value, const Node& root, void* target) {
  // No text and no cursor: outside text mode no position is added to the fault.
  Reader reader(root, target, false, {}, nullptr);
  if (!walk(value, reader)) return unexpected(reader.take_error());
  return {};
}

}  // namespace tavrin::support::json
