// The JSON record reader every host command uses, on simdjson's DOM.
//
// Rules (the same for every record):
// - The text must hold exactly one JSON object; anything else (a list, a
//   number, empty text, trailing content) throws velto::Error.
// - Keys may come in any order; unknown keys are ignored; when a key appears
//   twice the LAST value counts.
// - A missing key and `null` read the same: 0, false, an empty list, an
//   absent text (std::nullopt, distinct from ""), or an object whose fields
//   all read empty in this sense.
// - Numbers are rounded to the nearest float32 (through the double simdjson
//   parses, so a decimal lying within a double's error of a float midpoint
//   may round the other way; no tracker output comes close). A number whose
//   float is not finite (1e39) throws; NaN/Infinity are not JSON and throw
//   at parse time; integers written without fraction or exponent beyond the
//   64-bit range throw rather than lose digits.
// - Integer fields accept a number of exact integral value within int32:
//   3, -7, 3.0 and 1e3 are fine; 3.5, 1e10 and 2147483648 throw.
// - A value of the wrong JSON type throws; the message names the place in
//   the document, e.g. "facelandmark[3].x: expected a number, found a string".
// - Caps (JsonLimits) are checked before heavy work: the text size before
//   parsing, the nesting depth while parsing (the parser never recurses), a
//   list's length before anything iterates it.
//
// Lifetime: views (JsonObject, JsonList, JsonValue) and text views point into
// the reader's parse buffers. They stay valid until the next Parse on the same
// reader or its destruction. A view also refers to the view it was reached
// from (for error paths), so keep that one alive while using it: view-making
// calls on temporaries are deleted so that the compiler catches the mistake.
//
// Cost: a reader reuses its buffers, so parsing a message no larger than the
// previous ones allocates nothing; reading numbers, bools, text views, objects
// and lists allocates nothing. Looking a key up walks the object once (the
// last duplicate must win); GetFloats reads several keys in that one walk.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto {

struct JsonLimits {
  // Largest accepted text. A background picture travels as base64 inside the
  // text, so this is sized for a large photo; landmark messages are ~50 KB.
  size_t maxTextBytes = size_t{16} << 20;
  // Deepest nesting of objects and lists; the top-level object counts as 1.
  size_t maxDepth = 32;
  // Longest list any record may hold (478 face points fit with room).
  size_t maxListLength = 4096;
};

class JsonObject;
class JsonList;

namespace json_internal {
// One step of the way from the top-level object to a value, kept only to
// name the place in error messages. The chain is built on the stack of views.
struct PathNode {
  const PathNode* parent = nullptr;
  std::string_view key;     // the member's key when this step is a member
  size_t index = kNoIndex;  // the element's index when this step is a list element
  static constexpr size_t kNoIndex = static_cast<size_t>(-1);
};
std::string FormatPath(const PathNode& node);
}  // namespace json_internal

// One value of a document, or the absence of one (missing key). Conversions
// follow the rules above: missing and null give the empty value.
class JsonValue {
 public:
  JsonValue() = default;

  // False for a missing key and for null.
  bool IsPresent() const { return present_ && !element_.is_null(); }
  bool IsNull() const { return present_ && element_.is_null(); }

  float AsFloat() const;
  int32_t AsInt() const;
  // The lenient integer read: empty for missing, null, a value of another
  // type, a fraction or a number outside int32; never throws.
  std::optional<int32_t> TryInt() const;
  bool AsBool() const;
  // Copies the text; std::nullopt when missing or null.
  std::optional<std::string> AsText() const;
  // The text in place, without copying (valid as described at the top).
  std::optional<std::string_view> AsTextView() const;
  JsonObject AsObject() const;
  JsonList AsList() const;

  // Where this value sits, e.g. "facelandmark[3].x" (empty for the top level).
  std::string Path() const { return json_internal::FormatPath(node_); }
  // The underlying simdjson element, for readers that need more; only when
  // present.
  const simdjson::dom::element& element() const { return element_; }

 private:
  friend class JsonObject;
  friend class JsonList;
  friend class JsonReader;
  JsonValue(simdjson::dom::element element, bool present, json_internal::PathNode node,
            size_t maxList)
      : element_(element), present_(present), node_(node), maxList_(maxList) {}
  [[noreturn]] void Fail(const char* expected) const;
  [[noreturn]] void FailFloatRange() const;

  simdjson::dom::element element_;
  bool present_ = false;
  json_internal::PathNode node_;
  size_t maxList_ = 0;
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// An object, or the empty object that a missing key or null reads as.
class JsonObject {
 public:
  JsonObject() = default;

  // False when this is the empty object of a missing key or null.
  bool IsPresent() const { return present_; }

  // The value under key (the last one if the key repeats), or an absent value.
  JsonValue Get(std::string_view key) const&;
  JsonValue Get(std::string_view key) const&& = delete;
  // Present and not null.
  bool Has(std::string_view key) const& { return Get(key).IsPresent(); }

  float GetFloat(std::string_view key) const { return Find(key).AsFloat(); }
  int32_t GetInt(std::string_view key) const { return Find(key).AsInt(); }
  std::optional<int32_t> TryGetInt(std::string_view key) const { return Find(key).TryInt(); }
  bool GetBool(std::string_view key) const { return Find(key).AsBool(); }
  std::optional<std::string> GetText(std::string_view key) const { return Find(key).AsText(); }
  std::optional<std::string_view> GetTextView(std::string_view key) const {
    return Find(key).AsTextView();
  }
  JsonObject GetObject(std::string_view key) const& { return Get(key).AsObject(); }
  JsonObject GetObject(std::string_view key) const&& = delete;
  JsonList GetList(std::string_view key) const&;
  JsonList GetList(std::string_view key) const&& = delete;

  // Reads the numbers under keys[i] into out[i] in one walk over the object
  // (the hot path for point records). keys and out have the same length;
  // a missing key or null gives 0.
  void GetFloats(std::span<const std::string_view> keys, std::span<float> out) const;

  // Members in document order, duplicates included.
  class Iterator {
   public:
    JsonMember operator*() const;
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return it_ == other.it_; }

   private:
    friend class JsonObject;
    Iterator(simdjson::dom::object::iterator it, const JsonObject* owner)
        : it_(it), owner_(owner) {}
    simdjson::dom::object::iterator it_;
    const JsonObject* owner_;
  };
  Iterator begin() const&;
  Iterator end() const&;
  Iterator begin() const&& = delete;
  Iterator end() const&& = delete;
  size_t size() const { return present_ ? object_.size() : 0; }

  std::string Path() const { return json_internal::FormatPath(node_); }

 private:
  friend class JsonValue;
  friend class JsonReader;
  JsonObject(simdjson::dom::object object, json_internal::PathNode node, size_t maxList)
      : object_(object), present_(true), node_(node), maxList_(maxList) {}
  // Get without the rvalue guard: the value is used within the expression.
  JsonValue Find(std::string_view key) const;

  simdjson::dom::object object_;
  bool present_ = false;
  json_internal::PathNode node_;
  size_t maxList_ = 0;
};

// A list, or the empty list that a missing key or null reads as. Its length
// is within JsonLimits::maxListLength.
class JsonList {
 public:
  JsonList() = default;

  bool IsPresent() const { return present_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  class Iterator {
   public:
    JsonValue operator*() const;
    Iterator& operator++() {
      ++it_;
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class JsonList;
    Iterator(simdjson::dom::array::iterator it, size_t index, const JsonList* owner)
        : it_(it), index_(index), owner_(owner) {}
    simdjson::dom::array::iterator it_;
    size_t index_;
    const JsonList* owner_;
  };
  Iterator begin() const&;
  Iterator end() const&;
  Iterator begin() const&& = delete;
  Iterator end() const&& = delete;

  // Element i; throws velto::Error when i is past the end. Walks the list
  // from its start: iterate instead where every element is read.
  JsonValue At(size_t i) const&;
  JsonValue At(size_t i) const&& = delete;

  std::string Path() const { return json_internal::FormatPath(node_); }

 private:
  friend class JsonValue;
  JsonList(simdjson::dom::array array, size_t size, json_internal::PathNode node, size_t maxList)
      : array_(array), present_(true), size_(size), node_(node), maxList_(maxList) {}

  simdjson::dom::array array_;
  bool present_ = false;
  size_t size_ = 0;
  json_internal::PathNode node_;
  size_t maxList_ = 0;
};

// Owns the parser and its buffers; one per thread (not thread-safe). Keep one
// per command handler (or one per loop) so buffers are reused.
class JsonReader {
 public:
  explicit JsonReader(const JsonLimits& limits = {});
  JsonReader(JsonReader&&) noexcept = default;
  JsonReader& operator=(JsonReader&&) noexcept = default;

  // Parses text, which must be one JSON object, and returns it. Throws
  // velto::Error (text over the size cap, nesting over the depth cap, not
  // JSON, not an object). Views from the previous Parse become invalid.
  JsonObject Parse(std::string_view text);

  const JsonLimits& limits() const { return limits_; }

  // The simdjson kernel picked for this CPU ("haswell", "arm64", ...;
  // "fallback", the slow scalar one, where no SIMD kernel fits), for logs.
  static std::string_view Kernel();

 private:
  JsonLimits limits_;
  simdjson::dom::parser parser_;
};

// Appends text as a JSON string, quotes included, in its shortest form: '"'
// and '\\' escaped, control characters as \b, \f, \n, \r, \t or \u00XX, every
// other byte as it is (so valid UTF-8 stays valid). No JSON string for the
// same text is shorter.
void AppendJsonString(std::string& out, std::string_view text);

// ---- inline hot path ---------------------------------------------------

inline JsonValue JsonObject::Find(std::string_view key) const {
  simdjson::dom::element found;
  bool present = false;
  if (present_) {
    for (auto field : object_) {
      if (field.key == key) {
        found = field.value;
        present = true;
      }
    }
  }
  return JsonValue(found, present, json_internal::PathNode{&node_, key}, maxList_);
}

inline JsonValue JsonObject::Get(std::string_view key) const& { return Find(key); }

inline JsonList JsonObject::GetList(std::string_view key) const& { return Find(key).AsList(); }

inline JsonMember JsonObject::Iterator::operator*() const {
  auto field = *it_;
  return JsonMember{field.key,
                    JsonValue(field.value, true, json_internal::PathNode{&owner_->node_, field.key},
                              owner_->maxList_)};
}

inline JsonObject::Iterator JsonObject::begin() const& {
  return Iterator(present_ ? object_.begin() : simdjson::dom::object::iterator(), this);
}

inline JsonObject::Iterator JsonObject::end() const& {
  return Iterator(present_ ? object_.end() : simdjson::dom::object::iterator(), this);
}

inline JsonValue JsonList::Iterator::operator*() const {
  json_internal::PathNode node{&owner_->node_, {}, index_};
  return JsonValue(*it_, true, node, owner_->maxList_);
}

inline JsonList::Iterator JsonList::begin() const& {
  return Iterator(present_ ? array_.begin() : simdjson::dom::array::iterator(), 0, this);
}

inline JsonList::Iterator JsonList::end() const& {
  return Iterator(present_ ? array_.end() : simdjson::dom::array::iterator(), size_, this);
}

inline JsonObject JsonValue::AsObject() const {
  simdjson::dom::object object;
  if (present_ && element_.get_object().get(object) == simdjson::SUCCESS) {
    return JsonObject(object, node_, maxList_);
  }
  if (present_ && !element_.is_null()) Fail("an object");
  return JsonObject();
}

inline float JsonValue::AsFloat() const {
  if (!present_) return 0.0f;
  double d;  // integers convert too
  if (element_.get_double().get(d) != simdjson::SUCCESS) {
    if (element_.is_null()) return 0.0f;
    Fail("a number");
  }
  // At or beyond FLT_MAX plus half an ulp the nearest float is infinity; the
  // conversion itself would be undefined there.
  constexpr double kFloatLimit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (d >= kFloatLimit || d <= -kFloatLimit) FailFloatRange();
  return static_cast<float>(d);
}

inline void JsonObject::GetFloats(std::span<const std::string_view> keys,
                                  std::span<float> out) const {
  const size_t n = keys.size() < out.size() ? keys.size() : out.size();
  for (size_t i = 0; i < n; ++i) out[i] = 0.0f;
  if (!present_) return;
  for (auto field : object_) {
    for (size_t i = 0; i < n; ++i) {
      if (field.key == keys[i]) {
        out[i] = JsonValue(field.value, true, json_internal::PathNode{&node_, field.key}, maxList_)
                     .AsFloat();
        break;
      }
    }
  }
}

}  // namespace velto
