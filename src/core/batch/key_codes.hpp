// Lookup of payload values among the stored category keys of the batch rules.
//
// The rules match a payload value by its text, but texts are only built where a value's type gives no
// cheaper exact form: integer and real columns are matched by number against the keys that are the
// exact text of a number of that kind, and text values are matched by their code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace orvik::batch {

// A text value as Python holds it: its code units (1, 2 or 4 bytes each, always the narrowest
// width that fits the text, so equal texts have equal widths) and a hash of them.
struct TextRef {
  const void* data = nullptr;
  std::size_t length = 0;  // in code units
  int kind = 1;            // bytes per code unit
  std::uint64_t hash = 0;

  bool operator==(const TextRef& o) const {
    return length == o.length && kind == o.kind &&
           std::memcmp(data, o.data, length * static_cast<std::size_t>(kind)) == 0;
  }
};

// Hash of a text's code units; equal texts hash alike.
std::uint64_t text_hash(const void* data, std::size_t length, int kind);

inline TextRef text_ref(const void* data, std::size_t length, int kind) {
  return TextRef{data, length, kind, text_hash(data, length, kind)};
}

// Open-addressing table from a key to its position among the rule's keys; the first key added wins.
template <typename Key>
class KeyTable {
 public:
  explicit KeyTable(std::size_t expected = 8) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
  }

  void add(const Key& key, std::uint64_t hash, std::int32_t code) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    insert(key, hash, code);
  }

  std::int32_t find(const Key& key, std::uint64_t hash) const {
    for (std::size_t i = mix(hash) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.code < 0) return -1;
      if (s.hash == hash && s.key == key) return s.code;
    }
  }

  bool empty() const { return count_ == 0; }

  // Calls f(key, code) once for every key held, in no set order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.code >= 0) f(s.key, s.code);
  }

 private:
  struct Slot {
    Key key{};
    std::uint64_t hash = 0;
    std::int32_t code = -1;
  };

  static std::size_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }

  void insert(const Key& key, std::uint64_t hash, std::int32_t code) {
    for (std::size_t i = mix(hash) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.code < 0) {
        s = Slot{key, hash, code};
        ++count_;
        return;
      }
      if (s.hash == hash && s.key == key) return;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& s : old)
      if (s.code >= 0) insert(s.key, s.hash, s.code);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

using TextKeyTable = KeyTable<TextRef>;
using IntKeyTable = KeyTable<std::int64_t>;
using UIntKeyTable = KeyTable<std::uint64_t>;

// Real keys are held by bit pattern: -0.0 and 0.0 have different texts. A NaN is a missing value and
// matches no key, "nan" included.
struct RealKeys {
  UIntKeyTable by_bits;
};

std::uint64_t real_bits(double v);

// out[i] = position of the key matching value i, or -1.
void int_codes(std::span<const std::int64_t> values, const IntKeyTable& keys, std::int32_t* out);
void uint_codes(std::span<const std::uint64_t> values, const UIntKeyTable& keys, std::int32_t* out);
void real_codes(std::span<const double> values, const RealKeys& keys, std::int32_t* out);

// out[i] = -1 where missing[i] is set (one byte per value): a value a mask marks missing matches no key,
// whatever its slot holds.
void clear_missing_codes(const std::uint8_t* missing, std::size_t n, std::int32_t* out);

// out[i] = code for each NaN value that `missing` does not mark: such a NaN is a value of its own in
// pandas' nullable reals, whose text ("nan") a key may be.
void code_unmasked_nans(std::span<const double> values, const std::uint8_t* missing, std::int32_t code,
                        std::int32_t* out);

}  // namespace orvik::batch
