/*
 * Reads JSON texts through simdjson's DOM and hands out typed values whose errors name the place
 * in the text. JsonReader::Parse checks the size, parses into its own parser and returns the
 * top-level object; JsonValue and JsonList then convert elements on request. The accessors treat a
 * missing value like null and throw on a wrong type, except TryInt, which gives no value instead.
 * Results refer to the parser's memory, so they must not be used after the next Parse on the same
 * reader. AppendJsonString covers the writing side by quoting one string.
 */
#include "platform/base/json.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/base/error.h"

namespace velto {

namespace {

using simdjson::dom::element_type;

const char* TypeName(const simdjson::dom::element& e) {
  switch (e.type()) {
    case element_type::ARRAY:
      return "a list";
    case element_type::OBJECT:
      return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "a number";
    case element_type::STRING:
      return "a string";
    case element_type::BOOL:
      return "a boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "an unknown value";
}

// The top-level object has an empty path, so its errors say "JSON text" instead.
std::string Where(const json_internal::PathNode& node) {
  std::string path = json_internal::FormatPath(node);
  return path.empty() ? std::string("JSON text") : path;
}

// simdjson reports NaN/Infinity as a structure error; name them, since a
// lenient writer producing them is the likely cause.
bool HasNonFiniteToken(std::string_view text) {
  // Strings are tracked so that the word inside quotes is not blamed: {"a":NaN} gives true,
  // {"a":"NaN"} gives false. -Infinity is found at its I.
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (text.compare(i, 3, "NaN") == 0 || text.compare(i, 8, "Infinity") == 0) {
      return true;
    }
  }
  return false;
}

// Accepts a number by its value and not by its spelling: 3 and 3.0 both give 3, while 3.5 and
// 2147483648 give nothing. Non-numbers give nothing as well, which TryInt relies on.
std::optional<int32_t> ToInt32(const simdjson::dom::element& e) {
  switch (e.type()) {
    case element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
      return static_cast<int32_t>(v);
    }
    case element_type::UINT64: {
      uint64_t v = e.get_uint64().value_unsafe();
      if (v > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
      return static_cast<int32_t>(v);
    }
    case element_type::DOUBLE: {
      double d = e.get_double().value_unsafe();
      // Range first, so the conversion below is defined.
      if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::trunc(d)) return std::nullopt;
      return static_cast<int32_t>(d);
    }
    default:
      return std::nullopt;
  }
}

bool IsNumber(element_type t) {
  return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

}  // namespace

namespace json_internal {

// Builds a path such as items[2].x. The walk from the leaf meets x, then 2, then items, and
// writing them in reverse restores the reading order.
std::string FormatPath(const PathNode& node) {
  // Collect from the leaf up, then write from the top down.
  const PathNode* steps[64];
  size_t count = 0;
  // Takes the steps beyond the first 64, so that ordinary depths need no heap memory for the list.
  // These lie nearest the top level, which is why they are written before the array.
  std::vector<const PathNode*> more;
  for (const PathNode* n = &node; n != nullptr; n = n->parent) {
    if (n->parent == nullptr) break;  // the top-level object has no name
    if (count < 64) {
      steps[count++] = n;
    } else {
      more.push_back(n);
    }
  }
  std::string out;
  auto write = [&](const PathNode* n) {
    if (n->index != PathNode::kNoIndex) {
      out += '[';
      out += std::to_string(n->index);
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out.append(n->key);
    }
  };
  for (size_t i = more.size(); i-- > 0;) write(more[i]);
  for (size_t i = count; i-- > 0;) write(steps[i]);
  return out;
}

}  // namespace json_internal

void JsonValue::Fail(const char* expected) const {
  throw Error(Where(node_) + ": expected " + expected + ", found " + TypeName(element_));
}

void JsonValue::FailFloatRange() const {
  throw Error(Where(node_) + ": number outside float range: " + simdjson::minify(element_));
}

// Missing and null both read as 0. A string or other type fails by type, whereas a fraction or a
// number beyond 32 bits fails with the number quoted.
int32_t JsonValue::AsInt() const {
  if (!present_ || element_.is_null()) return 0;
  if (!IsNumber(element_.type())) Fail("an integer");
  std::optional<int32_t> v = ToInt32(element_);
  if (!v) {
    throw Error(Where(node_) + ": expected an integer within 32-bit range, found " +
                simdjson::minify(element_));
  }
  return *v;
}

std::optional<int32_t> JsonValue::TryInt() const {
  if (!present_) return std::nullopt;
  return ToInt32(element_);
}

bool JsonValue::AsBool() const {
  if (!present_) return false;
  switch (element_.type()) {
    case element_type::BOOL:
      return element_.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      return false;
    default:
      Fail("a boolean");
  }
}

// The view points into the parser's string storage and copies nothing; use AsText for a string
// that must outlive the next Parse.
std::optional<std::string_view> JsonValue::AsTextView() const {
  if (!present_) return std::nullopt;
  switch (element_.type()) {
    case element_type::STRING:
      return element_.get_string().value_unsafe();
    case element_type::NULL_VALUE:
      return std::nullopt;
    default:
      Fail("a string");
  }
}

std::optional<std::string> JsonValue::AsText() const {
  std::optional<std::string_view> v = AsTextView();
  if (!v) return std::nullopt;
  return std::string(*v);
}

JsonList JsonValue::AsList() const {
  if (!present_) return JsonList();
  switch (element_.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array array = element_.get_array().value_unsafe();
      // The tape stores lengths up to 2^24 - 1; past that size() counts, but
      // no document under the text cap holds such a list.
      size_t size = array.size();
      // The length is checked before any element is handed out. The limit is passed on with the
      // list, together with the node that its elements' paths build on.
      if (size > maxList_) {
        throw Error(Where(node_) + ": list of " + std::to_string(size) +
                    " elements exceeds the limit of " + std::to_string(maxList_));
      }
      return JsonList(array, size, node_, maxList_);
    }
    case element_type::NULL_VALUE:
      return JsonList();
    default:
      Fail("a list");
  }
}

JsonValue JsonList::At(size_t i) const& {
  if (i >= size_) {
    throw Error(Where(node_) + ": element " + std::to_string(i) + " requested of a list of " +
                std::to_string(size_));
  }
  // A simdjson array has no direct access by index, so this steps from the front: At(5) advances
  // five times. Going through a long list with At is therefore quadratic; iterate instead.
  auto it = begin();
  for (size_t k = 0; k < i; ++k) ++it;
  return *it;
}

std::string_view JsonReader::Kernel() { return simdjson::get_active_implementation()->name(); }

// The parser's largest capacity is the text limit, and 4096 is just the starting size, from which
// it grows when a longer text arrives.
JsonReader::JsonReader(const JsonLimits& limits) : limits_(limits), parser_(limits.maxTextBytes) {
  // simdjson counts the document itself as one level.
  if (parser_.allocate(4096, limits_.maxDepth + 1) != simdjson::SUCCESS) {
    throw Error("JSON reader: cannot allocate the parser");
  }
}

JsonObject JsonReader::Parse(std::string_view text) {
  if (text.size() > limits_.maxTextBytes) {
    throw Error("JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                std::to_string(limits_.maxTextBytes) + " bytes");
  }
  simdjson::dom::element root;
  // realloc_if_needed copies into the parser's own padded buffer, which it
  // keeps between calls: no allocation once it has seen the largest text.
  simdjson::error_code error = parser_.parse(text.data(), text.size(), true).get(root);
  if (error != simdjson::SUCCESS) {
    // The scan runs only after a failed parse, so good texts do not pay for it. Depth and empty
    // errors are left out because they have a clear message of their own below.
    if (error != simdjson::DEPTH_ERROR && error != simdjson::EMPTY && HasNonFiniteToken(text)) {
      throw Error("invalid JSON: NaN and Infinity are not JSON numbers");
    }
    switch (error) {
      case simdjson::DEPTH_ERROR:
        throw Error("JSON text nests deeper than the limit of " + std::to_string(limits_.maxDepth) +
                    " levels");
      case simdjson::EMPTY:
        throw Error("JSON text is empty");
      case simdjson::NUMBER_ERROR:
        throw Error(
            "invalid JSON: a number is malformed or out of range (integers must fit in 64 "
            "bits, other numbers in a double)");
      default:
        throw Error(std::string("invalid JSON: ") + simdjson::error_message(error));
    }
  }
  // The DOM parser accepts any value as the root, such as [1] or 5, so the type is tested before
  // the unchecked get_object below.
  if (root.type() != element_type::OBJECT) {
    throw Error(std::string("JSON text: expected an object at the top level, found ") +
                TypeName(root));
  }
  return JsonObject(root.get_object().value_unsafe(), json_internal::PathNode{},
                    limits_.maxListLength);
}

// Appends to out without clearing it. Bytes from 0x20 up, other than the quote and the backslash,
// are copied unchanged, so the text must already be valid UTF-8 for the result to be valid JSON.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Where char is signed, UTF-8 bytes of 0x80 and up are negative and would count as control
        // characters without the cast.
        if (static_cast<unsigned char>(ch) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace velto
