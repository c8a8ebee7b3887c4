#pragma once
// A strict, schema-driven JSON reader on nlohmann's SAX interface.
//
// A schema describes how to read a value: a string, an unsigned 64-bit integer, a boolean,
// a double, any JSON value, an optional or a vector of something, or a struct whose fields
// are read into members. A struct is read from an object (members in any order, unknown
// members skipped at any depth, known members at most once) or from an array of its fields
// in declaration order. Reading is iterative throughout: nesting depth costs memory only.
//
// Fault descriptions use one wording everywhere, for example
//   invalid type: floating point `2.5`, expected u64
//   invalid value: integer `-1`, expected u64
//   missing field `token`   duplicate field `token`   trailing characters
//   invalid length 2, expected struct SaveRecoveryRecord with 4 elements
// and, when read from text, end with " at line L column C".
//
//   struct Rec { std::string token; std::uint64_t at = 0; };
//   const auto rec = json::StructSchema<Rec>("Rec").field("token", &Rec::token)
//                                                   .field("at", &Rec::at).schema();
//   Expected<Rec> r = json::read_json(text, rec);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"

namespace tavrin::support::json {

enum class NodeKind { string, u64, boolean, f64, any, optional, vector, structure };

// What to do with a struct field whose member is absent (or, in the array form, whose
// element is missing). Optional fields are always allowed to be absent.
enum class Missing { fail, keep_default };

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct FieldNode {
  std::string key;
  NodePtr node;
  std::function<void*(void*)> member;  // the struct's address -> the member's address
  bool defaulted = false;
};

// The type-erased description the reader walks. Targets are addressed as void*; the
// typed builders below guarantee each node only ever sees its own type.
struct Node {
  NodeKind kind = NodeKind::any;
  NodePtr element;                      // optional, vector
  std::function<void*(void*)> emplace;  // optional: engage; vector: append; -> element
  std::string name;                     // structure: its name, e.g. "SaveRecoveryRecord"
  std::vector<FieldNode> fields;        // structure, in declaration order
};

template <class T>
struct Schema {
  NodePtr node;
};

template <class T>
Schema<T> schema_for();

template <class T>
Schema<std::optional<T>> optional_of(const Schema<T>& element) {
  auto n = std::make_shared<Node>();
  n->kind = NodeKind::optional;
  n->element = element.node;
  n->emplace = [](void* p) -> void* { return &static_cast<std::optional<T>*>(p)->emplace(); };
  return {n};
}

template <class T>
Schema<std::vector<T>> vector_of(const Schema<T>& element) {
  auto n = std::make_shared<Node>();
  n->kind = NodeKind::vector;
  n->element = element.node;
  n->emplace = [](void* p) -> void* { return &static_cast<std::vector<T>*>(p)->emplace_back(); };
  return {n};
}

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
NodePtr scalar_node(NodeKind kind);
}  // namespace detail

// The schema of a scalar, or of an optional or vector of scalars.
template <class T>
Schema<T> schema_for() {
  if constexpr (std::is_same_v<T, std::string>) {
    return {detail::scalar_node(NodeKind::string)};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return {detail::scalar_node(NodeKind::u64)};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {detail::scalar_node(NodeKind::boolean)};
  } else if constexpr (std::is_same_v<T, double>) {
    return {detail::scalar_node(NodeKind::f64)};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return {detail::scalar_node(NodeKind::any)};
  } else if constexpr (detail::is_optional<T>::value) {
    return optional_of(schema_for<typename T::value_type>());
  } else if constexpr (detail::is_vector<T>::value) {
    return vector_of(schema_for<typename T::value_type>());
  } else {
    static_assert(!sizeof(T), "structs need a StructSchema");
  }
}

// Declares a struct's fields in order. Finish the declaration before reading with it.
template <class T>
class StructSchema {
 public:
  explicit StructSchema(std::string name, Missing missing = Missing::fail)
      : node_(std::make_shared<Node>()), missing_(missing) {
    node_->kind = NodeKind::structure;
    node_->name = std::move(name);
  }

  template <class M>
  StructSchema& field(std::string key, M T::*member) {
    return field(std::move(key), member, schema_for<M>());
  }

  template <class M>
  StructSchema& field(std::string key, M T::*member, const Schema<M>& schema) {
    node_->fields.push_back(
        FieldNode{std::move(key), schema.node,
                  [member](void* p) -> void* { return &(static_cast<T*>(p)->*member); },
                  missing_ == Missing::keep_default});
    return *this;
  }

  Schema<T> schema() const { return {node_}; }
  operator Schema<T>() const { return schema(); }  // NOLINT: a builder converts by design

 private:
  std::shared_ptr<Node> node_;
  Missing missing_;
};

// The erased entry points. `target` must be a default-initialised value of the schema's
// type; on failure it holds whatever was read so far.
Status read_json_text_into(std::string_view text, const Node& root, void* target);
Status read_json_value_into(const nlohmann::json& value, const Node& root, void* target);

// Reads exactly one JSON text: white space may surround the value; a byte-order mark,
// an empty text or anything after the value is a fault.
template <class T>
Expected<T> read_json(std::string_view text, const Schema<T>& schema) {
  T out{};
  if (auto st = read_json_text_into(text, *schema.node, &out); !st) {
    return unexpected(std::move(st).error());
  }
  return out;
}

// Reads an already parsed value by the same rules; descriptions carry no position, and an
// array form with too many elements reads "invalid length N, expected fewer elements in
// array".
template <class T>
Expected<T> read_json_value(const nlohmann::json& value, const Schema<T>& schema) {
  T out{};
  if (auto st = read_json_value_into(value, *schema.node, &out); !st) {
    return unexpected(std::move(st).error());
  }
  return out;
}

// The reader's wording of a value, e.g. "floating point `2.5`", "integer `-1`",
// "string \"a\"", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <description>, expected <expected>".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

// A double the way the descriptions write it: shortest round-trip digits, always with a
// decimal point or an exponent ("1.0", "2.5", "1e21", "1.8446744073709552e19").
std::string format_json_float(double value);

}  // namespace tavrin::support::json
