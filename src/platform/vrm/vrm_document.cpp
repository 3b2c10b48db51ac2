/*
 * Parses a binary glTF avatar into a VrmDocument. ParseVrmWith has CheckGlbAndJson fill a tinygltf
 * model, then a Builder copies it over part by part, reading vertex and matrix data through a
 * Reader that has checked every accessor beforehand. Geometry, nodes and skins are mirrored along
 * one axis on the way, X for VRM 1.0 and Z otherwise. The order of the Builder's steps matters,
 * since later ones index what earlier ones stored, and the VRM data comes last. Bad input ends in
 * Fail with the JSON path of the value; milder oddities are gathered as warnings in the document.
 */
#include "platform/vrm/vrm_document.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <type_traits>

#include "platform/vrm/vrm_internal.h"
#include "platform/vrm/vrm_secondary.h"
#include "platform/vrm/vrm_values.h"

namespace velto {
namespace vrm_detail {

// Idx("nodes", 3) gives nodes[3]. With an empty name it gives just [3], which some VRM paths
// append to a longer prefix.
std::string Idx(std::string_view array, size_t i) {
  return std::string(array) + "[" + std::to_string(i) + "]";
}

// The sign is tested before the cast, which would turn -1 into a huge number. With a count of 0 no
// index passes.
void CheckIndex(int index, size_t count, const std::string& path, std::string_view what) {
  if (index < 0 || static_cast<size_t>(index) >= count) {
    Fail(path + ": index " + std::to_string(index) + " out of range (" + std::to_string(count) +
         " " + std::string(what) + ")");
  }
}

// Optional index: -1 means absent.
void CheckOptionalIndex(int index, size_t count, const std::string& path, std::string_view what) {
  // Only -1 stands for absent; -2 still goes to CheckIndex and fails there.
  if (index != -1) CheckIndex(index, count, path, what);
}

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts matter as well: std::tolower is undefined for a negative char other than EOF.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {

// ---------------------------------------------------------------------------
// Accessors

struct AccessorLayout {
  const uint8_t* base = nullptr;  // null: no buffer view (zeros, then sparse)
  // Bytes from the start of one element to the start of the next; larger than element_size where
  // attributes are interleaved in one view.
  size_t stride = 0;
  size_t element_size = 0;
  size_t component_size = 0;
  int components = 0;
};

// The components of an accessor in order, each read as T and converted: a
// random-access range, so that vector::assign sizes its vector once and
// writes every value once, with no zero fill and no second pass. Components
// whose bit is set in `negate` change sign (the mirror into the module
// frame); `seen` gathers what the conversion reports (non-finite floats,
// the largest integer).
template <class T, class Convert>
class Components {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = decltype(Convert::Apply(T{}, nullptr));
  using difference_type = std::ptrdiff_t;
  using pointer = const value_type*;
  using reference = value_type;

  // The component counter starts at 0, so a range has to begin on an element's first component. An
  // end iterator may carry the pointer of the first element, because comparisons look at the index
  // alone.
  Components(const uint8_t* element, size_t stride, int want, uint32_t negate, uint32_t* seen,
             size_t index)
      : element_(element),
        stride_(stride),
        want_(want),
        negate_(negate),
        seen_(seen),
        index_(index) {}

  // The value is copied out with memcpy because nothing guarantees that an element in the file's
  // bytes is aligned for T.
  value_type operator*() const {
    T raw;
    std::memcpy(&raw, element_ + size_t(c_) * sizeof(T), sizeof(T));
    const value_type v = Convert::Apply(raw, seen_);
    if constexpr (std::is_floating_point_v<value_type>) {
      // Bit 0 stands for the first component. With want 3 and negate 4, (1, 2, 3) is read as (1,
      // 2, -3). Integer results ignore the mask.
      return (negate_ >> c_) & 1u ? -v : v;
    } else {
      return v;
    }
  }
  Components& operator++() {
    ++index_;
    if (++c_ == want_) {
      c_ = 0;
      element_ += stride_;
    }
    return *this;
  }
  // C++ division rounds towards zero, so a step back needs the correction below. With want 3, from
  // component 0, n = -1 gives at = -1, elements 0 and c = -1, which becomes component 2 of the
  // element before.
  Components& operator+=(difference_type n) {
    const difference_type at = difference_type(c_) + n;
    difference_type elements = at / want_;
    difference_type c = at % want_;
    if (c < 0) {
      c += want_;
      --elements;
    }
    element_ += elements * difference_type(stride_);
    c_ = int(c);
    index_ = size_t(difference_type(index_) + n);
    return *this;
  }
  Components& operator--() { return *this += -1; }
  difference_type operator-(const Components& o) const {
    return difference_type(index_) - difference_type(o.index_);
  }
  // Only the index counts: the end iterator made in Assign still points at the first element.
  bool operator==(const Components& o) const { return index_ == o.index_; }
  bool operator!=(const Components& o) const { return index_ != o.index_; }

 private:
  const uint8_t* element_;
  size_t stride_;
  int want_;
  int c_ = 0;
  uint32_t negate_;
  uint32_t* seen_;
  size_t index_;
};

// An exponent of all ones marks an infinity or a NaN. The finding is gathered in seen without a
// branch or a failure per value, and Floats looks at it once after the whole read.
struct FloatBits {
  static float Apply(float f, uint32_t* seen) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    *seen |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    return f;
  }
};
// Scales an integer to 0..1, or to -1..1 when signed. The signed range has one value more below
// zero: -128 / 127 is about -1.008 and is raised to -1.
template <class T, int kMax, bool kSigned>
struct Normalized {
  static float Apply(T v, uint32_t*) {
    const float f = float(v) / float(kMax);
    if constexpr (kSigned) return std::max(f, -1.0f);
    return f;
  }
};
// Brings the smaller integer types to 32 bits and keeps the largest value met. It only ever raises
// seen, so the caller has to set it to 0 first.
template <class T>
struct Widen {
  static uint32_t Apply(T v, uint32_t* seen) {
    *seen = std::max(*seen, uint32_t(v));
    return v;
  }
};

// Replaces out with count * want converted values, for instance 30 floats for 10 elements of 3.
// The end iterator differs from the first in its index only, and that difference is what tells
// assign the size.
template <class T, class Convert, class Out>
void Assign(std::vector<Out>& out, const uint8_t* base, size_t stride, int want, size_t count,
            uint32_t negate, uint32_t* seen) {
  using It = Components<T, Convert>;
  out.assign(It(base, stride, want, negate, seen, 0),
             It(base, stride, want, negate, seen, count * size_t(want)));
}

// Everything but the two smaller types is read as 32 bits, so the type has to be one of the three
// that Validate admits for sparse indices.
uint32_t ReadIndex(const uint8_t* p, int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return p[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The bytes of the file's buffers: each starts at the binary chunk.
struct Buffers {
  // Null when the file has no binary chunk.
  const uint8_t* bin = nullptr;
  // Borrowed from the prepass result, which ParseVrmWith keeps alive until the document is built.
  std::span<const size_t> lengths;
  size_t bin_offset = 0;  // where bin starts in the file
};

// Gives typed access to accessors. The constructor validates all of them, used or not, so the
// later reads can go by the stored layouts without testing ranges again; only sparse element
// indices are still checked while reading. The model and the limits are held by reference and must
// outlive the reader.
class Reader {
 public:
  Reader(const tinygltf::Model& model, const Buffers& buffers, const VrmLimits& limits)
      : model_(model), buffers_(buffers), limits_(limits) {
    layouts_.resize(model.accessors.size());
    for (size_t i = 0; i < model.accessors.size(); ++i) layouts_[i] = Validate(i);
  }

  const tinygltf::Accessor& accessor(int i) const { return model_.accessors[size_t(i)]; }

  // Reads an accessor as floats, `want` components per element. Integer
  // types must be normalized (glTF's rule for those attributes). Components
  // whose bit is set in `negate` change sign.
  std::vector<float> Floats(int index, int want, const std::string& path, bool allow_normalized,
                            uint32_t negate = 0) {
    // Where comes first: it checks the index before accessor() uses it without a test of its own.
    const std::string where = Where(index, want, path);
    const tinygltf::Accessor& a = accessor(index);
    const int t = a.componentType;
    const bool is_float = t == TINYGLTF_COMPONENT_TYPE_FLOAT;
    // Floats pass in any case. Integers need the caller's consent and the accessor's normalized
    // flag, and 32-bit ones are refused even then.
    if (!is_float &&
        !(allow_normalized && a.normalized && t != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
      Fail(where + ": component type " + std::to_string(t) + " is not allowed here");
    }
    uint32_t bad = 0;
    std::vector<float> out = Elements<float>(
        index, want, where,
        [&](std::vector<float>& to, const uint8_t* base, size_t stride, size_t count) {
          // The component type is chosen once for a whole run, so each conversion loop is compiled
          // for one type and has no switch inside it.
          switch (t) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT:
              return Assign<float, FloatBits>(to, base, stride, want, count, negate, &bad);
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
              return Assign<uint8_t, Normalized<uint8_t, 255, false>>(to, base, stride, want, count,
                                                                      negate, &bad);
            case TINYGLTF_COMPONENT_TYPE_BYTE:
              return Assign<int8_t, Normalized<int8_t, 127, true>>(to, base, stride, want, count,
                                                                   negate, &bad);
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
              return Assign<uint16_t, Normalized<uint16_t, 65535, false>>(to, base, stride, want,
                                                                          count, negate, &bad);
            default:
              return Assign<int16_t, Normalized<int16_t, 32767, true>>(to, base, stride, want,
                                                                       count, negate, &bad);
          }
        });
    // Sparse values go through the same lambda and are covered too. A base value that is not
    // finite fails even when a sparse value replaces it.
    if (bad != 0) Fail(where + ": holds a value that is not a finite number");
    return out;
  }

  // Reads unsigned integer elements (indices, joints); `max` gets the
  // largest.
  std::vector<uint32_t> UInts(int index, int want, const std::string& path, bool allow_uint32,
                              uint32_t& max) {
    const std::string where = Where(index, want, path);
    const int t = accessor(index).componentType;
    if (!(t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
          t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
          (allow_uint32 && t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))) {
      Fail(where + ": component type " + std::to_string(t) + " is not allowed here");
    }
    // Widen only raises the maximum, so it has to start at 0. That is also the right answer for an
    // accessor without a buffer view, whose elements are zeros.
    max = 0;
    std::vector<uint32_t> out = Elements<uint32_t>(
        index, want, where,
        [&](std::vector<uint32_t>& to, const uint8_t* base, size_t stride, size_t count) {
          switch (t) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
              return Assign<uint8_t, Widen<uint8_t>>(to, base, stride, want, count, 0, &max);
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
              return Assign<uint16_t, Widen<uint16_t>>(to, base, stride, want, count, 0, &max);
            default:
              return Assign<uint32_t, Widen<uint32_t>>(to, base, stride, want, count, 0, &max);
          }
        });
    // Sparse values written over may have held the largest.
    if (accessor(index).sparse.isSparse) max = *std::max_element(out.begin(), out.end());
    return out;
  }

 private:
  // The accessor's name in failures, once its index and components check.
  std::string Where(int index, int want, const std::string& path) const {
    // The index is checked before it picks a layout. The count of components must match as well,
    // since the callers and the sparse copy step through the data by want.
    CheckIndex(index, model_.accessors.size(), path, "accessors");
    const AccessorLayout& l = layouts_[size_t(index)];
    const std::string where = path + " (accessors[" + std::to_string(index) + "])";
    if (l.components != want) {
      Fail(where + ": " + std::to_string(l.components) + " components per element, expected " +
           std::to_string(want));
    }
    return where;
  }

  // The accessor's elements: `read(to, base, stride, count)` converts a run
  // of them; zeros where there is no buffer view; then the sparse values.
  template <class T, class Read>
  std::vector<T> Elements(int index, int want, const std::string& where, Read&& read) const {
    // The base values and the sparse ones go through the same read callback, so both get the same
    // conversion, sign changes and bookkeeping.
    const tinygltf::Accessor& a = accessor(index);
    const AccessorLayout& l = layouts_[size_t(index)];
    std::vector<T> out;
    if (l.base != nullptr) {
      read(out, l.base, l.stride, a.count);
    } else {
      out.assign(a.count * size_t(want), T{});
    }
    if (a.sparse.isSparse) {
      std::vector<T> values;
      // Sparse values are packed without gaps, so their stride is the element size and not the
      // stride of the accessor's view.
      read(values, SparseValues(a), l.element_size, size_t(a.sparse.count));
      // Entries are applied in file order; if an element is listed twice, the later value stays.
      // For want 3, entry k = 1 for element 5 copies values 3 to 5 over out 15 to 17.
      ForSparseIndex(index, where, [&](size_t k, size_t element) {
        std::copy_n(&values[k * size_t(want)], want, &out[element * size_t(want)]);
      });
    }
    return out;
  }

  // Does no checking itself: it needs a view that has passed CheckRange, as Validate sees to
  // before any read.
  const uint8_t* ViewBytes(int view) const {
    return buffers_.bin + model_.bufferViews[size_t(view)].byteOffset;
  }

  const uint8_t* SparseValues(const tinygltf::Accessor& a) const {
    return ViewBytes(a.sparse.values.bufferView) + size_t(a.sparse.values.byteOffset);
  }

  // Calls `fn(k, element)` for each sparse entry, the element checked.
  template <typename Fn>
  void ForSparseIndex(int index, const std::string& where, Fn&& fn) const {
    const tinygltf::Accessor& a = accessor(index);
    const int type = a.sparse.indices.componentType;
    const uint8_t* idx =
        ViewBytes(a.sparse.indices.bufferView) + size_t(a.sparse.indices.byteOffset);
    const size_t isize = size_t(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(type)));
    for (size_t k = 0; k < size_t(a.sparse.count); ++k) {
      const uint32_t element = ReadIndex(idx + k * isize, type);
      // Checked before fn runs, because Elements writes to the place this number gives.
      if (element >= a.count) {
        Fail(where + ".sparse.indices: element " + std::to_string(element) + " out of range (" +
             std::to_string(a.count) + " elements)");
      }
      fn(k, element);
    }
  }

  // Byte range [offset, offset + length) must lie inside buffer view `view`.
  void CheckRange(int view, uint64_t offset, uint64_t length, const std::string& path) const {
    // The view index comes first, then the view against its buffer, then the range against the
    // view; each step reads what the one before has established.
    CheckIndex(view, model_.bufferViews.size(), path + ".bufferView", "bufferViews");
    const tinygltf::BufferView& v = model_.bufferViews[size_t(view)];
    // Settled by the checks before the core was read; rechecked here, where
    // the bytes are read.
    CheckIndex(v.buffer, buffers_.lengths.size(), Idx("bufferViews", size_t(view)) + ".buffer",
               "buffers");
    const size_t buffer_length = buffers_.lengths[size_t(v.buffer)];
    // Compared by subtraction, so that no sum can wrap around. The first test makes sure that the
    // difference in the second is not negative.
    if (v.byteOffset > buffer_length || v.byteLength > buffer_length - v.byteOffset) {
      Fail(Idx("bufferViews", size_t(view)) + ": runs past the end of its buffer");
    }
    // In a view of 100 bytes, offset 90 with length 20 fails, since only 10 bytes are left; offset
    // 100 with length 0 passes.
    if (offset > v.byteLength || length > v.byteLength - offset) {
      Fail(path + ": bytes " + std::to_string(offset) + " + " + std::to_string(length) +
           " run past the end of bufferViews[" + std::to_string(view) + "] (" +
           std::to_string(v.byteLength) + " bytes)");
    }
  }

  // Checks one accessor and works out how to step through its bytes. The tests build on each
  // other: the type gives the element size, the count is bounded before it is multiplied, and
  // pointers are formed only for ranges known to fit.
  AccessorLayout Validate(size_t i) const {
    const tinygltf::Accessor& a = model_.accessors[i];
    const std::string path = Idx("accessors", i);
    const int csize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int ncomp = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    // tinygltf knows the size of a double, so that type needs a test of its own; glTF has no such
    // component type.
    if (csize <= 0 || a.componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE) {
      Fail(path + ".componentType: " + std::to_string(a.componentType) + " is not a glTF type");
    }
    if (ncomp <= 0) Fail(path + ".type: not a glTF accessor type");
    // The span below subtracts 1 from the count, which would wrap at 0.
    if (a.count == 0) Fail(path + ".count: 0 (an accessor has at least one element)");
    AccessorLayout l;
    l.component_size = size_t(csize);
    l.components = ncomp;
    l.element_size = size_t(csize) * size_t(ncomp);
    // The count alone must be describable by the file: no accessor needs more
    // elements than the vertex cap, and one with data must fit its view.
    if (a.count > limits_.max_vertices) {
      Fail(path + ".count: " + std::to_string(a.count) + ", over the limit of " +
           std::to_string(limits_.max_vertices));
    }
    if (a.bufferView >= 0) {
      CheckIndex(a.bufferView, model_.bufferViews.size(), path + ".bufferView", "bufferViews");
      const tinygltf::BufferView& v = model_.bufferViews[size_t(a.bufferView)];
      // A byteStride of 0 means that the elements follow each other without gaps.
      l.stride = v.byteStride != 0 ? v.byteStride : l.element_size;
      if (l.stride < l.element_size) {
        Fail(path + ": bufferViews[" + std::to_string(a.bufferView) + "].byteStride " +
             std::to_string(l.stride) + " is smaller than one element (" +
             std::to_string(l.element_size) + " bytes)");
      }
      // count <= 2^24 and stride <= 252, so the product stays far below 2^64.
      const uint64_t span = uint64_t(l.stride) * (a.count - 1) + l.element_size;
      CheckRange(a.bufferView, a.byteOffset, span, path);
      l.base = ViewBytes(a.bufferView) + a.byteOffset;
    } else if (a.bufferView != -1) {
      // Reached only with a view index below -1, which CheckIndex turns into a failure.
      CheckIndex(a.bufferView, model_.bufferViews.size(), path + ".bufferView", "bufferViews");
    }
    if (a.sparse.isSparse) {
      const auto& s = a.sparse;
      // There can be no more sparse entries than elements. The lower bound also keeps the casts of
      // the count to unsigned types meaningful.
      if (s.count <= 0 || size_t(s.count) > a.count) {
        Fail(path + ".sparse.count: " + std::to_string(s.count) + " (1 to " +
             std::to_string(a.count) + " allowed)");
      }
      const int isize =
          tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(s.indices.componentType));
      if (s.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
          s.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
          s.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
        Fail(path + ".sparse.indices.componentType: " + std::to_string(s.indices.componentType) +
             " is not an unsigned integer type");
      }
      // Tested while the offsets are still signed; the casts below would turn a negative one into
      // a huge number.
      if (s.indices.byteOffset < 0 || s.values.byteOffset < 0) {
        Fail(path + ".sparse: negative byteOffset");
      }
      CheckRange(s.indices.bufferView, uint64_t(s.indices.byteOffset),
                 uint64_t(s.count) * uint64_t(isize), path + ".sparse.indices");
      CheckRange(s.values.bufferView, uint64_t(s.values.byteOffset),
                 uint64_t(s.count) * l.element_size, path + ".sparse.values");
    }
    return l;
  }

  const tinygltf::Model& model_;
  const Buffers buffers_;
  const VrmLimits& limits_;
  // One layout for each accessor of the model, at the same index.
  std::vector<AccessorLayout> layouts_;
};

// ---------------------------------------------------------------------------
// Frame conversion

// S M S with S the diagonal with -1 at `axis`: negate the entries with
// exactly one index on that axis. Column-major: entry (row r, column c) is
// m[c * 4 + r].
void MirrorMatrix(float* m, int axis) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      // With axis 0 the entries m[4], m[8] and m[12] (row 0) and m[1], m[2] and m[3] (column 0)
      // change sign. m[0] lies on the axis both ways and keeps its own.
      if ((r == axis) != (c == axis)) m[c * 4 + r] = -m[c * 4 + r];
    }
  }
}

// A rotation seen in the mirror keeps the component along the mirrored
// axis and negates the other two.
Quaternion MirrorRotation(Quaternion r, int axis) {
  return axis == 0 ? Quaternion(r.x, -r.y, -r.z, r.w) : Quaternion(-r.x, -r.y, r.z, r.w);
}

// Any axis but 0 is treated as Z; the Builder passes 0 or 2 only.
Vector3 MirrorPoint(Vector3 p, int axis) {
  return axis == 0 ? Vector3(-p.x, p.y, p.z) : Vector3(p.x, p.y, -p.z);
}

// Works out the largest quaternion component first and divides by it, so that the divisor stays
// well away from zero. The identity has trace 3, which gives s = 4 and w = 1. A half turn about X
// has the diagonal (1, -1, -1) and trace -1; it takes the second branch with s = 4, x = 1 and w =
// 0.
Quaternion QuaternionFromMatrix(const double m[3][3]) {
  // m[r][c], rotation part only, columns already normalised.
  double x, y, z, w;
  const double trace = m[0][0] + m[1][1] + m[2][2];
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s;
    x = (m[2][1] - m[1][2]) / s;
    y = (m[0][2] - m[2][0]) / s;
    z = (m[1][0] - m[0][1]) / s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
    w = (m[2][1] - m[1][2]) / s;
    x = 0.25 * s;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
    w = (m[0][2] - m[2][0]) / s;
    x = (m[0][1] + m[1][0]) / s;
    y = 0.25 * s;
    z = (m[1][2] + m[2][1]) / s;
  } else {
    const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
    w = (m[1][0] - m[0][1]) / s;
    x = (m[0][2] + m[2][0]) / s;
    y = (m[1][2] + m[2][1]) / s;
    z = 0.25 * s;
  }
  return Quaternion(float(x), float(y), float(z), float(w));
}

bool AllFinite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

// A stream writes 1e39 as 1e+39, where std::to_string would write out some forty digits.
std::string Number(double d) {
  std::ostringstream o;
  o << d;
  return o.str();
}

std::string Triple(Vector3 v) {
  std::ostringstream o;
  o << '(' << v.x << ", " << v.y << ", " << v.z << ')';
  return o.str();
}

// Local TRS of a node, glTF frame.
void NodeTrs(const tinygltf::Node& n, const std::string& path, Vector3& t, Quaternion& r,
             Vector3& s) {
  // The defaults are set first, so a key the node leaves out keeps its neutral value.
  t = Vector3::Zero();
  r = Quaternion::Identity();
  s = Vector3::One();
  auto check = [&](const std::vector<double>& v, size_t want, const char* key) {
    // An empty vector means that the key is absent, and false tells the caller to keep the
    // default. Any other wrong length is a failure.
    if (v.empty()) return false;
    if (v.size() != want) {
      Fail(path + "." + key + ": " + std::to_string(want) + " numbers expected, found " +
           std::to_string(v.size()));
    }
    if (!AllFinite(v)) Fail(path + "." + key + ": holds a value that is not a finite number");
    // Read as doubles, kept as floats: 1e39 would become infinity.
    for (double d : v) {
      if (!std::isfinite(float(d))) {
        Fail(path + "." + key + ": holds " + Number(d) + ", which is not a finite float");
      }
    }
    return true;
  };
  // A matrix takes precedence: this branch returns, and the separate translation, rotation and
  // scale are not looked at.
  if (check(n.matrix, 16, "matrix")) {
    const auto& m = n.matrix;  // column-major
    t = Vector3(float(m[12]), float(m[13]), float(m[14]));
    double cols[3][3];
    double len[3];
    for (int c = 0; c < 3; ++c) {
      // The length of a column is the scale on that axis. Dividing by it leaves the rotation, so a
      // length near zero has to be refused first.
      len[c] = std::sqrt(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] +
                         m[c * 4 + 2] * m[c * 4 + 2]);
      if (len[c] < 1e-12) Fail(path + ".matrix: degenerate (a zero scale axis)");
      for (int r = 0; r < 3; ++r) cols[c][r] = m[c * 4 + r] / len[c];
    }
    const double det = cols[0][0] * (cols[1][1] * cols[2][2] - cols[2][1] * cols[1][2]) -
                       cols[1][0] * (cols[0][1] * cols[2][2] - cols[2][1] * cols[0][2]) +
                       cols[2][0] * (cols[0][1] * cols[1][2] - cols[1][1] * cols[0][2]);
    // A negative determinant means a reflection, which a quaternion cannot express. It is moved
    // into the X scale: for the diagonal (-1, 1, 1) the scale becomes (-1, 1, 1) and the rotation
    // the identity.
    if (det < 0) {
      len[0] = -len[0];
      for (int r = 0; r < 3; ++r) cols[0][r] = -cols[0][r];
    }
    double rm[3][3];
    for (int r = 0; r < 3; ++r) {
      // The columns were stored one after the other; QuaternionFromMatrix wants the row first, so
      // the indices change places.
      for (int c = 0; c < 3; ++c) rm[r][c] = cols[c][r];
    }
    r = QuaternionFromMatrix(rm);
    s = Vector3(float(len[0]), float(len[1]), float(len[2]));
    // Finite doubles can still become infinite as floats, so the scale is tested again after the
    // conversion.
    if (!IsFinite(s)) Fail(path + ".matrix: its scale is not a finite float");
    return;
  }
  if (check(n.translation, 3, "translation")) {
    t = Vector3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
  }
  if (check(n.rotation, 4, "rotation")) {
    r = Quaternion(float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]),
                   float(n.rotation[3]));
  }
  if (check(n.scale, 3, "scale")) {
    s = Vector3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2]));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// VRM extension values

// tinygltf asserts that Get(key) is asked only of an object; a file can put
// anything there, so ask through this.
const tinygltf::Value& Member(const tinygltf::Value& v, const std::string& key) {
  // Static, because it is returned by reference. Lookups can therefore be chained: a member of
  // something that is no object is simply null.
  static const tinygltf::Value kNull;
  return v.IsObject() ? v.Get(key) : kNull;
}

// An absent key and a value of another type both read as an empty string, without a failure.
std::string String(const tinygltf::Value& v, const std::string& key) {
  const tinygltf::Value& e = Member(v, key);
  return e.IsString() ? e.Get<std::string>() : std::string();
}

// A JSON integer used as an index; -1 when absent.
int IndexValue(const tinygltf::Value& v, const std::string& key, const std::string& path) {
  if (!v.Has(key)) return -1;
  const tinygltf::Value& e = Member(v, key);
  if (!e.IsNumber()) Fail(path + "." + key + ": not a number");
  const double d = e.GetNumberAsDouble();
  // Written as a negated range test so that a NaN fails too. The range must hold before the cast,
  // since converting a double that does not fit into an int is undefined. 3.0 passes, 2.5 does
  // not, and a written -1 reads the same as an absent key.
  if (!(d >= -1 && d <= double(std::numeric_limits<int>::max())) || d != std::floor(d)) {
    Fail(path + "." + key + ": " + std::to_string(d) + " is not an index");
  }
  return int(d);
}

float FloatValue(const tinygltf::Value& e, const std::string& path) {
  if (!e.IsNumber()) Fail(path + ": not a number");
  const double d = e.GetNumberAsDouble();
  const float f = float(d);
  // Tested after narrowing, so that a number such as 1e39, finite as a double, is refused too.
  if (!std::isfinite(f)) Fail(path + ": not a finite float");
  return f;
}

// An absent key gives a shared empty array, so callers loop zero times and need no special case. A
// key of another type is a failure and not treated as absent.
const tinygltf::Value& ArrayOrEmpty(const tinygltf::Value& v, const std::string& key,
                                    const std::string& path) {
  static const tinygltf::Value kEmpty{tinygltf::Value::Array{}};
  if (!v.Has(key)) return kEmpty;
  const tinygltf::Value& e = Member(v, key);
  if (!e.IsArray()) Fail(path + "." + key + ": not an array");
  return e;
}

// Does for objects what ArrayOrEmpty does for arrays; the empty object has no keys to loop over.
const tinygltf::Value& ObjectOrEmpty(const tinygltf::Value& v, const std::string& key,
                                     const std::string& path) {
  static const tinygltf::Value kEmpty{tinygltf::Value::Object{}};
  if (!v.Has(key)) return kEmpty;
  const tinygltf::Value& e = Member(v, key);
  if (!e.IsObject()) Fail(path + "." + key + ": not an object");
  return e;
}

// Needs the parents and the humanoid's bones to be in place and the node tree to be free of
// cycles, since WorldPlacements climbs until it meets a root or a node already placed.
void CheckWorldTransforms(const VrmDocument& doc) {
  const std::vector<Placement> world = WorldPlacements(doc);
  std::vector<uint8_t> skeleton(doc.nodes.size(), 0);
  for (HumanBone b : AllHumanBones()) {
    // A node already marked has had its ancestors marked too, so the climb can end there.
    for (int k = doc.humanoid.node(b); k >= 0 && !skeleton[size_t(k)];
         k = doc.nodes[size_t(k)].parent) {
      skeleton[size_t(k)] = 1;
    }
  }
  for (size_t i = 0; i < doc.nodes.size(); ++i) {
    const Placement& w = world[i];
    const std::string node = Idx("nodes", i) + " \"" + doc.nodes[i].name + "\"";
    // Finite local values can still overflow when multiplied down the tree: two nested scales of
    // 1e20 make 1e40, beyond the range of a float.
    if (!IsFinite(w.t) || !IsFinite(w.r) || !IsFinite(w.s)) {
      Fail(node + ": its world transform is not finite (position " + Triple(w.t) + ", scale " +
           Triple(w.s) + ")");
    }
    // The scene divides by each axis of the world scale.
    const bool invertible =
        std::isfinite(1.0f / w.s.x) && std::isfinite(1.0f / w.s.y) && std::isfinite(1.0f / w.s.z);
    // A zero scale has an infinite reciprocal, and so has a tiny one such as 1e-39. Only the
    // humanoid's bones and their ancestors are held to this; other nodes may be scaled to nothing.
    if (skeleton[i] && !invertible) {
      Fail(node + ": its world scale " + Triple(w.s) +
           " cannot be inverted; humanoid bones and the nodes above them need one that can");
    }
  }
}

// Compares the order of the humanoid's bones with the node tree and returns an empty string when
// they agree. The name function is passed in, so the caller decides how bones are spelled in the
// text.
std::string HumanoidOrderWarning(const VrmDocument& doc, std::string_view (*name)(HumanBone)) {
  auto below = [&](int node, int ancestor) {
    // The climb begins at the parent, so a node is not below itself: two related bones given the
    // same node are reported.
    for (int k = doc.nodes[size_t(node)].parent; k >= 0; k = doc.nodes[size_t(k)].parent) {
      if (k == ancestor) return true;
    }
    return false;
  };
  auto bone = [&](HumanBone b, int node) {
    std::ostringstream o;
    o << '"' << name(b) << "\" (" << Idx("nodes", size_t(node)) << " \""
      << doc.nodes[size_t(node)].name << "\")";
    return o.str();
  };
  std::vector<std::string> out;
  for (HumanBone b : AllHumanBones()) {
    const int node = doc.humanoid.node(b);
    if (node < 0) continue;
    // When the parent bone has no node in this avatar, the next one up the humanoid is used. A
    // bone with no such ancestor has nothing to be compared with and is skipped.
    std::optional<HumanBone> parent = HumanoidParent(b);
    while (parent && !doc.humanoid.has(*parent)) parent = HumanoidParent(*parent);
    if (!parent) continue;
    const int above = doc.humanoid.node(*parent);
    if (!below(node, above)) out.push_back(bone(b, node) + " is not below " + bone(*parent, above));
  }
  if (out.empty()) return {};
  return "humanoid: the humanoid's order is not the skeleton's (" + FirstFew(out, "; ") +
         "); the avatar may move the wrong parts";
}

// Gathers all absent bones before failing, so that one message names them all and not just the
// first.
void RequireBones(const VrmHumanoid& humanoid, std::span<const HumanBone> required,
                  std::string_view (*name)(HumanBone)) {
  std::string list;
  size_t missing = 0;
  for (HumanBone b : required) {
    if (humanoid.has(b)) continue;
    // missing is raised inside the expression: the first name gets only its opening quote, the
    // later ones a comma before it.
    list += (missing++ == 0 ? "\"" : ", \"") + std::string(name(b)) + "\"";
  }
  if (missing == 0) return;
  Fail(std::string(missing == 1 ? "missing required humanoid bone "
                                : "missing required humanoid bones ") +
       list);
}

namespace {

// ---------------------------------------------------------------------------

class Builder {
 public:
  // The reader validates every accessor as it is constructed, so a bad one fails before Build
  // starts. The model, buffers, limits and options are kept by reference and must outlive the
  // builder.
  Builder(const tinygltf::Model& model, const Buffers& buffers, const VrmLimits& limits,
          const ParseOptions& options, AvatarKind kind)
      : model_(model),
        buffers_(buffers),
        limits_(limits),
        options_(options),
        reader_(model, buffers, limits),
        kind_(kind),
        axis_(kind == AvatarKind::kVrm1 ? 0 : 2) {}

  // Meshes records the joint maxima that CheckSkinnedJoints compares with the skins of the nodes,
  // so that check needs all three steps before it. Vrm refers to textures, materials, meshes and
  // nodes by index and comes last. The document is moved out at the end, so a builder serves for
  // one call.
  VrmDocument Build() {
    doc_.generator = model_.asset.generator;
    Images();
    Textures();
    Materials();
    Meshes();
    Skins();
    Nodes();
    CheckSkinnedJoints();
    Vrm();
    return std::move(doc_);
  }

 private:
  void Images() {
    for (size_t i = 0; i < model_.images.size(); ++i) {
      const tinygltf::Image& src = model_.images[i];
      VrmImage img;
      img.name = src.name;
      img.mime_type = src.mimeType;
      // The checks put every image's view inside the binary chunk.
      CheckIndex(src.bufferView, model_.bufferViews.size(), Idx("images", i) + ".bufferView",
                 "bufferViews");
      const tinygltf::BufferView& view = model_.bufferViews[size_t(src.bufferView)];
      // An empty view would leave an image with neither bytes of its own nor a usable place in the
      // file.
      if (view.byteLength == 0) Fail(Idx("images", i) + ": no image data");
      const uint8_t* bytes = buffers_.bin + view.byteOffset;
      // Either the document owns a copy of the encoded bytes, or it notes only where they lie in
      // the whole file: a view at 64 in a chunk that starts at 1000 gets file_offset 1064. In the
      // second case the decoder has to be given the file again.
      if (options_.copy_images) {
        img.encoded.assign(bytes, bytes + view.byteLength);
      } else {
        img.file_offset = buffers_.bin_offset + view.byteOffset;
        img.file_size = view.byteLength;
      }
      doc_.images.push_back(std::move(img));
    }
  }

  void Textures() {
    for (size_t i = 0; i < model_.textures.size(); ++i) {
      const tinygltf::Texture& src = model_.textures[i];
      const std::string path = Idx("textures", i);
      VrmTexture t;
      t.name = src.name;
      // Both indices may be -1. Without a sampler the filters and wrap modes keep the defaults of
      // VrmTexture.
      CheckOptionalIndex(src.source, model_.images.size(), path + ".source", "images");
      CheckOptionalIndex(src.sampler, model_.samplers.size(), path + ".sampler", "samplers");
      t.image = src.source;
      if (src.sampler >= 0) {
        const tinygltf::Sampler& s = model_.samplers[size_t(src.sampler)];
        t.mag_filter = s.magFilter;
        t.min_filter = s.minFilter;
        t.wrap_s = s.wrapS;
        t.wrap_t = s.wrapT;
      }
      doc_.textures.push_back(std::move(t));
    }
  }

  void Materials() {
    for (size_t i = 0; i < model_.materials.size(); ++i) {
      const tinygltf::Material& src = model_.materials[i];
      const std::string path = Idx("materials", i);
      VrmMaterial m;
      m.name = src.name;
      const auto& pbr = src.pbrMetallicRoughness;
      const std::string ppath = path + ".pbrMetallicRoughness";
      // The length is part of the test because the loop below reads exactly four entries.
      if (pbr.baseColorFactor.size() != 4 || !AllFinite(pbr.baseColorFactor)) {
        Fail(ppath + ".baseColorFactor: four finite numbers expected");
      }
      for (size_t k = 0; k < 4; ++k) m.base_color_factor[k] = float(pbr.baseColorFactor[k]);
      m.metallic_factor = FiniteFloat(pbr.metallicFactor, ppath + ".metallicFactor");
      m.roughness_factor = FiniteFloat(pbr.roughnessFactor, ppath + ".roughnessFactor");
      m.base_color_texture = TextureRef(pbr.baseColorTexture, ppath + ".baseColorTexture");
      m.metallic_roughness_texture =
          TextureRef(pbr.metallicRoughnessTexture, ppath + ".metallicRoughnessTexture");
      m.normal_texture = TextureRef(src.normalTexture, path + ".normalTexture");
      m.normal_scale = FiniteFloat(src.normalTexture.scale, path + ".normalTexture.scale");
      m.occlusion_texture = TextureRef(src.occlusionTexture, path + ".occlusionTexture");
      m.occlusion_strength =
          FiniteFloat(src.occlusionTexture.strength, path + ".occlusionTexture.strength");
      m.emissive_texture = TextureRef(src.emissiveTexture, path + ".emissiveTexture");
      if (src.emissiveFactor.size() != 3 || !AllFinite(src.emissiveFactor)) {
        Fail(path + ".emissiveFactor: three finite numbers expected");
      }
      // Without the extension the strength is 1. With it, a factor of 0.5 and a strength of 4 give
      // 2, so the stored factor may exceed 1. The product is tested again because it can overflow
      // where neither number did.
      float strength = 1;
      if (auto it = src.extensions.find("KHR_materials_emissive_strength");
          it != src.extensions.end() && it->second.Has("emissiveStrength")) {
        strength =
            FloatValue(Member(it->second, "emissiveStrength"),
                       path + ".extensions.KHR_materials_emissive_strength.emissiveStrength");
      }
      for (size_t k = 0; k < 3; ++k) {
        m.emissive_factor[k] =
            FiniteFloat(src.emissiveFactor[k] * strength, path + ".emissiveFactor");
      }
      m.unlit = src.extensions.count("KHR_materials_unlit") > 0;
      m.alpha_mode = src.alphaMode.empty() ? "OPAQUE" : src.alphaMode;
      m.alpha_cutoff = float(src.alphaCutoff);
      m.double_sided = src.doubleSided;
      doc_.materials.push_back(std::move(m));
    }
  }

  static float FiniteFloat(double d, const std::string& path) {
    const float f = float(d);
    if (!std::isfinite(f)) Fail(path + ": not a finite float");
    return f;
  }

  static std::array<float, 2> FloatPair(const tinygltf::Value& v, const std::string& path) {
    // The length is settled before both places are read, so each Get stays inside the array.
    if (!v.IsArray() || v.ArrayLen() != 2) Fail(path + ": two numbers expected");
    return {FloatValue(v.Get(0), path), FloatValue(v.Get(1), path)};
  }

  // A textureInfo (or its normal and occlusion kin) and its
  // KHR_texture_transform.
  template <class Info>
  VrmTextureRef TextureRef(const Info& info, const std::string& path) {
    VrmTextureRef r;
    // An index of -1 means that the material has no such texture; the rest of the reference is
    // still filled in.
    CheckOptionalIndex(info.index, model_.textures.size(), path + ".index", "textures");
    r.texture = info.index;
    if (info.texCoord < 0) Fail(path + ".texCoord: negative");
    r.tex_coord = info.texCoord;
    auto it = info.extensions.find("KHR_texture_transform");
    if (it == info.extensions.end()) return r;
    const tinygltf::Value& t = it->second;
    const std::string tpath = path + ".extensions.KHR_texture_transform";
    if (!t.IsObject()) Fail(tpath + ": not an object");
    if (t.Has("offset")) r.offset = FloatPair(Member(t, "offset"), tpath + ".offset");
    if (t.Has("scale")) r.scale = FloatPair(Member(t, "scale"), tpath + ".scale");
    if (t.Has("rotation")) r.rotation = FloatValue(Member(t, "rotation"), tpath + ".rotation");
    // The extension may name its own UV set, which then replaces the one of the textureInfo.
    // Absent or -1 keeps the one already stored.
    const int texCoord = IndexValue(t, "texCoord", tpath);
    if (texCoord >= 0) r.tex_coord = texCoord;
    return r;
  }

  // An entry that is no string becomes an empty name and is not dropped, so each name keeps the
  // position of its morph target.
  static std::vector<std::string> TargetNames(const tinygltf::Value& extras) {
    std::vector<std::string> names;
    const tinygltf::Value& t = Member(extras, "targetNames");
    if (!t.IsArray()) return names;
    for (size_t i = 0; i < t.ArrayLen(); ++i) {
      const tinygltf::Value& n = t.Get(int(i));
      names.push_back(n.IsString() ? n.Get<std::string>() : std::string());
    }
    return names;
  }

  void Meshes() {
    // Counted over all meshes of the file, since many meshes can each stay within the limit of a
    // single accessor and still be too much together.
    size_t total_vertices = 0;
    for (size_t mi = 0; mi < model_.meshes.size(); ++mi) {
      const tinygltf::Mesh& src = model_.meshes[mi];
      const std::string mpath = Idx("meshes", mi);
      VrmMesh mesh;
      mesh.name = src.name;
      if (src.primitives.empty()) Fail(mpath + ".primitives: empty");
      // The first primitive sets the number of morph targets for the mesh. The others must have as
      // many, because names and weights are kept per mesh and not per primitive.
      const size_t morphs = src.primitives[0].targets.size();
      if (morphs > limits_.max_morph_targets) {
        Fail(mpath + ": " + std::to_string(morphs) + " morph targets, over the limit of " +
             std::to_string(limits_.max_morph_targets));
      }
      // Raised by each call of Primitive; -1 remains when the mesh has no skinning data.
      int max_joint = -1;
      for (size_t pi = 0; pi < src.primitives.size(); ++pi) {
        const std::string ppath = mpath + Idx(".primitives", pi);
        if (src.primitives[pi].targets.size() != morphs) {
          Fail(ppath + ".targets: " + std::to_string(src.primitives[pi].targets.size()) +
               " morph targets, but primitives[0] has " + std::to_string(morphs));
        }
        mesh.primitives.push_back(Primitive(src.primitives[pi], ppath, max_joint));
        total_vertices += mesh.primitives.back().vertex_count();
        // Tested after each primitive, so reading stops soon after the limit is passed and not at
        // the end of the file.
        if (total_vertices > limits_.max_total_vertices) {
          Fail(ppath + ": the file's meshes hold more than " +
               std::to_string(limits_.max_total_vertices) + " vertices in all");
        }
      }
      mesh_max_joint_.push_back(max_joint);
      mesh.morph_names = TargetNames(src.extras);
      // The mesh's own extras are tried first, then those of its first primitive. A list of the
      // wrong length is given up as a whole and replaced by morph0, morph1 and so on. The number
      // of names thus always equals the number of targets, and BlendShapes relies on that for its
      // range check.
      if (mesh.morph_names.size() != morphs)
        mesh.morph_names = TargetNames(src.primitives[0].extras);
      if (mesh.morph_names.size() != morphs) mesh.morph_names.clear();
      for (size_t k = mesh.morph_names.size(); k < morphs; ++k) {
        mesh.morph_names.push_back("morph" + std::to_string(k));
      }
      // Without weights in the file all targets start at 0; a list that is there must have one
      // entry per target.
      mesh.default_weights.assign(morphs, 0.0f);
      if (!src.weights.empty()) {
        if (src.weights.size() != morphs || !AllFinite(src.weights)) {
          Fail(mpath + ".weights: one finite number per morph target expected");
        }
        for (size_t k = 0; k < morphs; ++k) mesh.default_weights[k] = float(src.weights[k]);
      }
      doc_.meshes.push_back(std::move(mesh));
    }
  }

  int Attribute(const tinygltf::Primitive& p, const char* name) const {
    auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  }

  // Every attribute must describe as many vertices as POSITION, because consumers index them all
  // with the same vertex number. Nine floats at 3 per element count as 3.
  void CheckCount(const std::vector<float>& v, size_t per, size_t n, const std::string& path) {
    if (v.size() != n * per) {
      Fail(path + ": " + std::to_string(v.size() / per) + " elements, but POSITION has " +
           std::to_string(n));
    }
  }

  VrmPrimitive Primitive(const tinygltf::Primitive& src, const std::string& path, int& max_joint) {
    VrmPrimitive p;
    // A negative mode is taken as unset, and glTF's default for that is a triangle list.
    const int mode = src.mode < 0 ? TINYGLTF_MODE_TRIANGLES : src.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        mode != TINYGLTF_MODE_TRIANGLE_FAN) {
      Fail(path + ".mode: " + std::to_string(mode) + " (only triangle primitives are supported)");
    }
    CheckOptionalIndex(src.material, model_.materials.size(), path + ".material", "materials");
    p.material = src.material;
    const int pos = Attribute(src, "POSITION");
    if (pos < 0) Fail(path + ".attributes: no POSITION");
    // Read straight into the module frame: the mirrored axis (and a
    // tangent's handedness) change sign as they are converted.
    const uint32_t mirror = 1u << axis_;
    // The mask is 1 for axis 0 and 4 for axis 2, so exactly one of the three components changes
    // sign. The positions are read first because their count is the measure for all other
    // attributes.
    p.positions = reader_.Floats(pos, 3, path + ".attributes.POSITION", false, mirror);
    const size_t n = p.vertex_count();
    if (const int a = Attribute(src, "NORMAL"); a >= 0) {
      p.normals = reader_.Floats(a, 3, path + ".attributes.NORMAL", false, mirror);
      CheckCount(p.normals, 3, n, path + ".attributes.NORMAL");
    }
    if (const int a = Attribute(src, "TANGENT"); a >= 0) {
      // Bit 3 flips w as well. The bitangent is the cross product of normal and tangent times w,
      // and a mirror reverses that cross product, so w has to change sign to keep the bitangent
      // right.
      p.tangents = reader_.Floats(a, 4, path + ".attributes.TANGENT", false, mirror | 8u);
      CheckCount(p.tangents, 4, n, path + ".attributes.TANGENT");
    }
    if (const int a = Attribute(src, "TEXCOORD_0"); a >= 0) {
      // Texture coordinates are not part of the mirrored space and keep their signs. Normalized
      // integers are allowed here, unlike for positions.
      p.uvs = reader_.Floats(a, 2, path + ".attributes.TEXCOORD_0", true);
      CheckCount(p.uvs, 2, n, path + ".attributes.TEXCOORD_0");
    }
    const int ja = Attribute(src, "JOINTS_0");
    const int wa = Attribute(src, "WEIGHTS_0");
    // One without the other has no meaning: a weight needs a joint to belong to and a joint needs
    // its share.
    if ((ja >= 0) != (wa >= 0)) Fail(path + ".attributes: JOINTS_0 and WEIGHTS_0 come in pairs");
    if (ja >= 0) {
      uint32_t largest = 0;
      // The 32-bit type is refused here, so every value fits the 16 bits it is stored in further
      // down.
      const std::vector<uint32_t> joints =
          reader_.UInts(ja, 4, path + ".attributes.JOINTS_0", false, largest);
      if (joints.size() != n * 4) {
        Fail(path + ".attributes.JOINTS_0: " + std::to_string(joints.size() / 4) +
             " elements, but POSITION has " + std::to_string(n));
      }
      p.weights = reader_.Floats(wa, 4, path + ".attributes.WEIGHTS_0", true);
      CheckCount(p.weights, 4, n, path + ".attributes.WEIGHTS_0");
      p.joints.resize(joints.size());
      for (size_t k = 0; k < joints.size(); ++k) {
        // A joint that carries no weight is never read; point it at joint 0
        // so no consumer can index past the skin with it.
        const uint32_t j = p.weights[k] == 0.0f ? 0u : joints[k];
        p.joints[k] = static_cast<uint16_t>(j);
        // Taken after joints without weight were set to 0, so a stray index such as 999 with
        // weight 0 does not make CheckSkinnedJoints refuse the mesh.
        max_joint = std::max(max_joint, int(j));
      }
    }
    // Indices, as a triangle list.
    std::vector<uint32_t> idx;
    if (src.indices >= 0) {
      uint32_t largest = 0;
      idx = reader_.UInts(src.indices, 1, path + ".indices", true, largest);
      // The largest index came out of the conversion itself, so good input needs no second pass.
      // The search below runs only to name the first bad index in the message.
      if (largest >= n) {
        const uint32_t v =
            *std::find_if(idx.begin(), idx.end(), [&](uint32_t x) { return x >= n; });
        Fail(path + ".indices: vertex index " + std::to_string(v) + " out of range (" +
             std::to_string(n) + " vertices)");
      }
    } else {
      // Without an index accessor the vertices are used in their stored order, so the code below
      // has a single case to handle.
      idx.resize(n);
      for (size_t k = 0; k < n; ++k) idx[k] = uint32_t(k);
    }
    if (mode == TINYGLTF_MODE_TRIANGLES) {
      if (idx.size() % 3 != 0) {
        Fail(path + ": " + std::to_string(idx.size()) +
             " indices is not a whole number of "
             "triangles");
      }
      p.indices = std::move(idx);
    } else {
      // A strip or fan of m indices gives m - 2 triangles, and none when there are fewer than
      // three. The fan 0 1 2 3 becomes (0, 1, 2) and (0, 2, 3).
      for (size_t k = 2; k < idx.size(); ++k) {
        uint32_t a, b, c;
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
          a = idx[0], b = idx[k - 1], c = idx[k];
        } else if (k % 2 == 0) {
          // In a strip every second triangle runs the other way round, so the odd ones swap their
          // first two corners: the strip 0 1 2 3 becomes (0, 1, 2) and (2, 1, 3), with one facing
          // for both.
          a = idx[k - 2], b = idx[k - 1], c = idx[k];
        } else {
          a = idx[k - 1], b = idx[k - 2], c = idx[k];
        }
        p.indices.insert(p.indices.end(), {a, b, c});
      }
    }
    // Morph targets.
    for (size_t t = 0; t < src.targets.size(); ++t) {
      const std::string tpath = path + Idx(".targets", t);
      VrmMorphTarget target;
      for (const auto& [name, accessor] : src.targets[t]) {
        std::vector<float>* dst = name == "POSITION"  ? &target.position_deltas
                                  : name == "NORMAL"  ? &target.normal_deltas
                                  : name == "TANGENT" ? &target.tangent_deltas
                                                      : nullptr;
        // Other morph attributes are passed over. The target is stored even if nothing in it was
        // read, because expressions and weights address targets by position.
        if (dst == nullptr) continue;
        *dst = reader_.Floats(accessor, 3, tpath + "." + name, true, mirror);
        CheckCount(*dst, 3, n, tpath + "." + name);
      }
      p.morph_targets.push_back(std::move(target));
    }
    // A mirror reverses the winding.
    for (size_t k = 0; k + 2 < p.indices.size(); k += 3)
      std::swap(p.indices[k + 1], p.indices[k + 2]);
    return p;
  }

  void Skins() {
    for (size_t i = 0; i < model_.skins.size(); ++i) {
      const tinygltf::Skin& src = model_.skins[i];
      const std::string path = Idx("skins", i);
      VrmSkin s;
      s.name = src.name;
      // An empty list could not serve any vertex, since even one without weight is pointed at
      // joint 0.
      if (src.joints.empty()) Fail(path + ".joints: empty");
      for (size_t j = 0; j < src.joints.size(); ++j) {
        CheckIndex(src.joints[j], model_.nodes.size(), path + Idx(".joints", j), "nodes");
      }
      s.joints = src.joints;
      CheckOptionalIndex(src.skeleton, model_.nodes.size(), path + ".skeleton", "nodes");
      s.skeleton = src.skeleton;
      if (src.inverseBindMatrices >= 0) {
        const std::string ipath = path + ".inverseBindMatrices";
        CheckIndex(src.inverseBindMatrices, model_.accessors.size(), ipath, "accessors");
        if (reader_.accessor(src.inverseBindMatrices).type != TINYGLTF_TYPE_MAT4) {
          Fail(ipath + ": not a MAT4 accessor");
        }
        s.inverse_bind_matrices = reader_.Floats(src.inverseBindMatrices, 16, ipath, false);
        // More matrices than joints are accepted and the surplus is cut off below; fewer are a
        // failure. Either way the skin ends up with exactly 16 floats per joint.
        if (s.inverse_bind_matrices.size() < s.joints.size() * 16) {
          Fail(ipath + ": " + std::to_string(s.inverse_bind_matrices.size() / 16) +
               " matrices for " + std::to_string(s.joints.size()) + " joints");
        }
        s.inverse_bind_matrices.resize(s.joints.size() * 16);
        for (size_t j = 0; j < s.joints.size(); ++j) {
          MirrorMatrix(&s.inverse_bind_matrices[j * 16], axis_);
        }
      } else {
        s.inverse_bind_matrices.assign(s.joints.size() * 16, 0.0f);
        for (size_t j = 0; j < s.joints.size(); ++j) {
          // The diagonal of a 4x4 matrix lies at 0, 5, 10 and 15, hence the factor 5. An identity
          // looks the same in the mirror, so this branch has no use for MirrorMatrix.
          for (int d = 0; d < 4; ++d) s.inverse_bind_matrices[j * 16 + size_t(d) * 5] = 1.0f;
        }
      }
      doc_.skins.push_back(std::move(s));
    }
  }

  void Nodes() {
    const size_t n = model_.nodes.size();
    // All nodes exist before the links are made, because a child may stand before or after its
    // parent in the file.
    doc_.nodes.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const tinygltf::Node& src = model_.nodes[i];
      const std::string path = Idx("nodes", i);
      VrmNode& node = doc_.nodes[i];
      node.name = src.name;
      CheckOptionalIndex(src.mesh, model_.meshes.size(), path + ".mesh", "meshes");
      CheckOptionalIndex(src.skin, model_.skins.size(), path + ".skin", "skins");
      node.mesh = src.mesh;
      node.skin = src.skin;
      Vector3 t, s;
      Quaternion r;
      NodeTrs(src, path, t, r, s);
      node.translation = MirrorPoint(t, axis_);
      node.rotation = MirrorRotation(r, axis_);
      // A scale is diagonal and the mirror flips each of its entries twice, so it carries over
      // unchanged.
      node.scale = s;
    }
    for (size_t i = 0; i < n; ++i) {
      const std::string path = Idx("nodes", i) + ".children";
      for (int c : model_.nodes[i].children) {
        CheckIndex(c, n, path, "nodes");
        if (size_t(c) == i) Fail(path + ": node " + std::to_string(i) + " is its own child");
        VrmNode& child = doc_.nodes[size_t(c)];
        // This also catches a node listed twice among the children of one parent, since the first
        // mention has already set the parent.
        if (child.parent != -1) {
          Fail(path + ": node " + std::to_string(c) + " already has the parent " +
               std::to_string(child.parent) + " (a node has at most one parent)");
        }
        child.parent = int(i);
        doc_.nodes[i].children.push_back(c);
      }
    }
    // With one parent each, a cycle is a chain of parents that never ends.
    std::vector<uint8_t> state(n, 0);  // 0 unknown, 1 on the current walk, 2 reaches a root
    // Climbs from each node until a root or a node of known state. With parents 0 -> 1 -> 0, the
    // walk from 0 marks both nodes and comes back to 0 while it is still 1, which is a cycle.
    for (size_t i = 0; i < n; ++i) {
      std::vector<size_t> walk;
      size_t k = i;
      while (state[k] == 0) {
        state[k] = 1;
        walk.push_back(k);
        if (doc_.nodes[k].parent < 0) break;
        k = size_t(doc_.nodes[k].parent);
      }
      // State 1 alone is not enough: a walk that has just ended at a root leaves that root at 1 as
      // well. The parent tells the two cases apart.
      if (state[k] == 1 && doc_.nodes[k].parent >= 0) {
        Fail("nodes: the node hierarchy has a cycle through nodes[" + std::to_string(k) + "] \"" +
             doc_.nodes[k].name + "\"");
      }
      // The whole walk is known to end at a root, so later walks stop on reaching any of these
      // nodes and each node is climbed from only once.
      for (size_t w : walk) state[w] = 2;
    }
    // Default scene roots.
    int scene = model_.defaultScene;
    CheckOptionalIndex(scene, model_.scenes.size(), "scene", "scenes");
    // Without a default scene the first one is used.
    if (scene < 0 && !model_.scenes.empty()) scene = 0;
    // The roots of every scene are checked, not just those of the scene that is used.
    for (size_t s = 0; s < model_.scenes.size(); ++s) {
      for (size_t k = 0; k < model_.scenes[s].nodes.size(); ++k) {
        const int root = model_.scenes[s].nodes[k];
        const std::string path = Idx("scenes", s) + Idx(".nodes", k);
        CheckIndex(root, n, path, "nodes");
        if (doc_.nodes[size_t(root)].parent >= 0) {
          Fail(path + ": node " + std::to_string(root) + " is not a root node");
        }
      }
    }
    if (scene >= 0) {
      doc_.scene_roots = model_.scenes[size_t(scene)].nodes;
    } else {
      // A file without scenes shows everything: each node without a parent becomes a root.
      for (size_t i = 0; i < n; ++i) {
        if (doc_.nodes[i].parent < 0) doc_.scene_roots.push_back(int(i));
      }
    }
  }

  // A mesh knows only joint numbers and a node pairs it with a skin, so the check has to go node
  // by node. The same mesh may fit one skin and be too large for another.
  void CheckSkinnedJoints() {
    for (size_t i = 0; i < doc_.nodes.size(); ++i) {
      const VrmNode& node = doc_.nodes[i];
      if (node.mesh < 0 || node.skin < 0) continue;
      const int max_joint = mesh_max_joint_[size_t(node.mesh)];
      const size_t count = doc_.skins[size_t(node.skin)].joints.size();
      // -1 means that the mesh has no joints and fits any skin. It is tested first because the
      // cast would make it huge.
      if (max_joint >= 0 && size_t(max_joint) >= count) {
        Fail(Idx("meshes", size_t(node.mesh)) + ": joint index " + std::to_string(max_joint) +
             " out of range for skins[" + std::to_string(node.skin) + "] (" +
             std::to_string(count) + " joints), used by " + Idx("nodes", i));
      }
    }
  }

  // ---------------------------------------------------------------- VRM

  void Vrm() {
    // VRM 1.0 is read elsewhere, into the same document and with the meshes, skins and nodes
    // already in place. The rest of this method deals with VRM 0.x only.
    if (kind_ == AvatarKind::kVrm1) {
      ReadVrm1(model_, options_, doc_);
      return;
    }
    auto it = model_.extensions.find("VRM");
    if (it == model_.extensions.end()) ThrowNotVrm();
    const tinygltf::Value& vrm = it->second;
    if (!vrm.IsObject()) Fail("extensions.VRM: not an object");
    doc_.exporter_version = String(vrm, "exporterVersion");
    doc_.spec_version = String(vrm, "specVersion");
    Meta(ObjectOrEmpty(vrm, "meta", "VRM"));
    Humanoid(ObjectOrEmpty(vrm, "humanoid", "VRM"));
    MaterialProperties(ArrayOrEmpty(vrm, "materialProperties", "VRM"));
    BlendShapes(ObjectOrEmpty(vrm, "blendShapeMaster", "VRM"));
    if (vrm.Has("secondaryAnimation")) ReadVrm0Springs(Member(vrm, "secondaryAnimation"), doc_);
  }

  // Texts of the wrong type come out empty without a failure, so of all these values only a
  // malformed texture index can stop the load.
  void Meta(const tinygltf::Value& m) {
    VrmMeta& meta = doc_.meta;
    meta.title = String(m, "title");
    meta.version = String(m, "version");
    meta.author = String(m, "author");
    meta.contact_information = String(m, "contactInformation");
    meta.reference = String(m, "reference");
    meta.allowed_user_name = String(m, "allowedUserName");
    // VRM 0.x spells these so.
    meta.violent_usage = String(m, "violentUssageName");
    meta.sexual_usage = String(m, "sexualUssageName");
    meta.commercial_usage = String(m, "commercialUssageName");
    meta.license_name = String(m, "licenseName");
    meta.other_license_url = String(m, "otherLicenseUrl");
    meta.other_permission_url = String(m, "otherPermissionUrl");
    const int tex = IndexValue(m, "texture", "VRM.meta");
    // Exporters write -1 or an index; a dangling one only loses the thumbnail.
    meta.thumbnail_texture = tex >= 0 && size_t(tex) < doc_.textures.size() ? tex : -1;
  }

  void Humanoid(const tinygltf::Value& h) {
    const tinygltf::Value& bones = ArrayOrEmpty(h, "humanBones", "VRM.humanoid");
    for (size_t i = 0; i < bones.ArrayLen(); ++i) {
      const tinygltf::Value& b = bones.Get(int(i));
      const std::string path = "VRM.humanoid.humanBones" + Idx("", i);
      if (!b.IsObject()) Fail(path + ": not an object");
      // Names that ParseHumanBone does not know are skipped together with their node value, which
      // is not even checked.
      const std::optional<HumanBone> bone = ParseHumanBone(String(b, "bone"));
      if (!bone) continue;  // a name outside VRM 0.x's list: nothing uses it
      const int node = IndexValue(b, "node", path);
      if (node == -1) continue;
      CheckIndex(node, doc_.nodes.size(), path + ".node", "nodes");
      // The first entry for a bone wins; a later one for the same bone is still checked but
      // changes nothing.
      int& slot = doc_.humanoid.bone_nodes[size_t(*bone)];
      if (slot == -1) slot = node;
    }
    if (options_.require_humanoid) RequireBones(doc_.humanoid, RequiredHumanBones(), HumanBoneName);
    // Has to follow the loop above, because the bones decide which nodes must have a scale that
    // can be inverted.
    CheckWorldTransforms(doc_);
    std::string order = HumanoidOrderWarning(doc_, HumanBoneName);
    if (!order.empty()) doc_.warnings.push_back(std::move(order));
  }

  void MaterialProperties(const tinygltf::Value& props) {
    // Each material takes at most one set of properties. If two materials share a name, the first
    // set of that name goes to the first of them and the second set to the second.
    std::vector<bool> taken(doc_.materials.size(), false);
    for (size_t i = 0; i < props.ArrayLen(); ++i) {
      const tinygltf::Value& p = props.Get(int(i));
      const std::string path = "VRM.materialProperties" + Idx("", i);
      if (!p.IsObject()) Fail(path + ": not an object");
      const std::string name = String(p, "name");
      // By name first (the exporters' own key), then by position.
      int target = -1;
      for (size_t m = 0; m < doc_.materials.size() && target < 0; ++m) {
        if (!taken[m] && doc_.materials[m].name == name) target = int(m);
      }
      // Position is the fallback only while the material there is still free, so it cannot
      // overwrite a match made by name before.
      if (target < 0 && i < doc_.materials.size() && !taken[i]) target = int(i);
      if (target < 0) continue;  // properties of a material the file does not have
      taken[size_t(target)] = true;
      VrmMaterial& m = doc_.materials[size_t(target)];
      m.has_vrm_properties = true;
      m.shader = String(p, "shader");
      if (p.Has("renderQueue"))
        m.render_queue = int(FloatValue(Member(p, "renderQueue"), path + ".renderQueue"));
      const tinygltf::Value& floats = ObjectOrEmpty(p, "floatProperties", path);
      for (const std::string& key : floats.Keys()) {
        m.float_properties[key] = FloatValue(Member(floats, key), path + ".floatProperties." + key);
      }
      const tinygltf::Value& vectors = ObjectOrEmpty(p, "vectorProperties", path);
      for (const std::string& key : vectors.Keys()) {
        const std::string vpath = path + ".vectorProperties." + key;
        const tinygltf::Value& v = Member(vectors, key);
        // The stored array has four places. A shorter list is accepted and its remaining places
        // stay 0.
        if (!v.IsArray() || v.ArrayLen() > 4) Fail(vpath + ": up to four numbers expected");
        std::array<float, 4> value = {0, 0, 0, 0};
        for (size_t k = 0; k < v.ArrayLen(); ++k) value[k] = FloatValue(v.Get(int(k)), vpath);
        m.vector_properties[key] = value;
      }
      const tinygltf::Value& textures = ObjectOrEmpty(p, "textureProperties", path);
      for (const std::string& key : textures.Keys()) {
        const int t = IndexValue(textures, key, path + ".textureProperties");
        // Here -1 is a failure as well: a texture property that is listed must name a texture.
        CheckIndex(t, doc_.textures.size(), path + ".textureProperties." + key, "textures");
        m.texture_properties[key] = t;
      }
      const tinygltf::Value& keywords = ObjectOrEmpty(p, "keywordMap", path);
      for (const std::string& key : keywords.Keys()) {
        const tinygltf::Value& v = Member(keywords, key);
        // Any value that is no boolean counts as false.
        m.keywords[key] = v.IsBool() && v.Get<bool>();
      }
      const tinygltf::Value& tags = ObjectOrEmpty(p, "tagMap", path);
      for (const std::string& key : tags.Keys()) m.tags[key] = String(tags, key);
    }
  }

  void BlendShapes(const tinygltf::Value& master) {
    const tinygltf::Value& groups =
        ArrayOrEmpty(master, "blendShapeGroups", "VRM.blendShapeMaster");
    for (size_t g = 0; g < groups.ArrayLen(); ++g) {
      const tinygltf::Value& src = groups.Get(int(g));
      const std::string path = "VRM.blendShapeMaster.blendShapeGroups" + Idx("", g);
      if (!src.IsObject()) Fail(path + ": not an object");
      VrmExpression e;
      e.name = String(src, "name");
      e.preset_name = String(src, "presetName");
      // A preset name that is not recognised becomes unknown, which FindExpression does not look
      // up by preset. Such an expression is still found by its name.
      e.preset = ParseExpressionPreset(e.preset_name).value_or(ExpressionPreset::unknown);
      const tinygltf::Value& binary = Member(src, "isBinary");
      e.is_binary = binary.IsBool() && binary.Get<bool>();
      const tinygltf::Value& binds = ArrayOrEmpty(src, "binds", path);
      for (size_t b = 0; b < binds.ArrayLen(); ++b) {
        const tinygltf::Value& bind = binds.Get(int(b));
        const std::string bpath = path + Idx(".binds", b);
        if (!bind.IsObject()) Fail(bpath + ": not an object");
        VrmMorphBind mb;
        mb.mesh = IndexValue(bind, "mesh", bpath);
        // The mesh index is settled before the line below uses it. An absent mesh reads as -1 and
        // fails here.
        CheckIndex(mb.mesh, doc_.meshes.size(), bpath + ".mesh", "meshes");
        mb.morph_index = IndexValue(bind, "index", bpath);
        const VrmMesh& mesh = doc_.meshes[size_t(mb.mesh)];
        // morph_names has exactly one entry per morph target, given or made up in Meshes, so its
        // size serves as the number of targets.
        if (mb.morph_index < 0 || size_t(mb.morph_index) >= mesh.morph_names.size()) {
          Fail(bpath + ".index: morph target " + std::to_string(mb.morph_index) +
               " out of range (mesh \"" + mesh.name + "\" has " +
               std::to_string(mesh.morph_names.size()) + ")");
        }
        // The file's weights are percentages: 50 becomes 0.5. A bind without a weight counts in
        // full, as 1.
        mb.weight = bind.Has("weight")
                        ? FloatValue(Member(bind, "weight"), bpath + ".weight") / 100.0f
                        : 1.0f;
        e.binds.push_back(mb);
      }
      const tinygltf::Value& values = ArrayOrEmpty(src, "materialValues", path);
      for (size_t v = 0; v < values.ArrayLen(); ++v) {
        const tinygltf::Value& val = values.Get(int(v));
        const std::string vpath = path + Idx(".materialValues", v);
        if (!val.IsObject()) Fail(vpath + ": not an object");
        VrmMaterialBind mv;
        mv.material_name = String(val, "materialName");
        mv.property_name = String(val, "propertyName");
        // The first material of that name is taken. If there is none, the bind is still kept, with
        // its material name and no index set here.
        for (size_t m = 0; m < doc_.materials.size(); ++m) {
          if (doc_.materials[m].name == mv.material_name) {
            mv.material = int(m);
            break;
          }
        }
        const tinygltf::Value& target = ArrayOrEmpty(val, "targetValue", vpath);
        if (target.ArrayLen() > 4) Fail(vpath + ".targetValue: up to four numbers expected");
        // The number of values the file gave is kept apart, since a short list could not be told
        // from one with trailing zeros otherwise.
        mv.value_count = int(target.ArrayLen());
        for (size_t k = 0; k < target.ArrayLen(); ++k) {
          mv.target_value[k] = FloatValue(target.Get(int(k)), vpath + ".targetValue");
        }
        e.material_values.push_back(std::move(mv));
      }
      doc_.expressions.push_back(std::move(e));
    }
  }

  const tinygltf::Model& model_;
  const Buffers& buffers_;
  const VrmLimits& limits_;
  const ParseOptions& options_;
  Reader reader_;
  const AvatarKind kind_;
  // 0 for VRM 1.0 and 2 for the other kind. The mirror helpers and the sign masks all go by this
  // one value, so points, rotations, matrices and triangles end up in the same frame.
  const int axis_;  // the mirrored axis
  VrmDocument doc_;
  // For each mesh the highest joint index that carries weight, or -1; filled by Meshes at the
  // mesh's own index and read by CheckSkinnedJoints.
  std::vector<int> mesh_max_joint_;
};

}  // namespace

VrmDocument ParseVrmWith(const uint8_t* data, size_t size, const VrmLimits& limits,
                         const ParseOptions& options) {
  // Null with a size of 0 is let through and left to the checks in CheckGlbAndJson.
  if (data == nullptr && size != 0) Fail("no data");
  tinygltf::Model model;
  // Has to stay alive until the builder is done: the buffers below borrow its lengths and its
  // pointer to the binary chunk, which lies inside data.
  const Prepass pre = CheckGlbAndJson(data, size, limits, &model);
  const Buffers buffers{pre.chunks.bin, pre.buffer_lengths,
                        pre.chunks.bin != nullptr ? size_t(pre.chunks.bin - data) : 0};
  VrmDocument doc = Builder(model, buffers, limits, options, pre.kind).Build();
  // The size of the file is noted so that a later decode can tell whether the bytes it gets are
  // the ones the offsets were made for. DecodeImages ignores bytes of any other size.
  if (!options.copy_images) doc.images_in_file = size;
  // The warnings of the prepass go before those of the builder, and the one about both extensions
  // is then put before them all.
  doc.warnings.insert(doc.warnings.begin(), pre.warnings.begin(), pre.warnings.end());
  if (pre.has_both) {
    doc.warnings.insert(doc.warnings.begin(),
                        "the file has both VRM extensions: it is read as VRM 1.0 (VRMC_vrm), "
                        "and its VRM 0.x extension (VRM) is ignored");
  }
  return doc;
}

}  // namespace vrm_detail

int VrmHumanoid::node(HumanBone bone) const {
  const int i = static_cast<int>(bone);
  // A value outside the enumeration gives -1, the same answer as a bone without a node, so callers
  // have one case to test.
  if (i < 0 || i >= kHumanBoneCount) return -1;
  return bone_nodes[size_t(i)];
}

size_t VrmHumanoid::count() const {
  // A slot of -1 has no node, so only the bones the avatar really has are counted.
  return size_t(std::count_if(bone_nodes.begin(), bone_nodes.end(), [](int n) { return n >= 0; }));
}

const VrmExpression* VrmDocument::FindExpression(ExpressionPreset preset) const {
  // Any number of custom expressions can share unknown, so asking for it would return an arbitrary
  // one.
  if (preset == ExpressionPreset::unknown) return nullptr;
  for (const VrmExpression& e : expressions) {
    if (e.preset == preset) return &e;
  }
  return nullptr;
}

const VrmExpression* VrmDocument::FindExpression(std::string_view name) const {
  // An exact match is looked for in the whole list before case is ignored. With Joy stored ahead
  // of joy, asking for joy gives the second, and JOY gives the first.
  for (const VrmExpression& e : expressions) {
    if (e.name == name) return &e;
  }
  for (const VrmExpression& e : expressions) {
    if (vrm_detail::EqualsIgnoreCase(e.name, name)) return &e;
  }
  return nullptr;
}

// Node names need not be unique; the first in file order is returned, and -1 when there is none.
int VrmDocument::FindNode(std::string_view name) const {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == name) return int(i);
  }
  return -1;
}

// The public entry, which parses with the options at their defaults.
VrmDocument ParseVrm(const uint8_t* data, size_t size, const VrmLimits& limits) {
  return vrm_detail::ParseVrmWith(data, size, limits, {});
}

}  // namespace velto
