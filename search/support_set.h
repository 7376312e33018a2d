#pragma once
// The supports reached in the current search, as a hash set: a support is
// known by the exclusive or of one fixed 64-bit key per atom, which does not
// depend on the order in which a path chose its atoms, and two supports with
// the same hash are compared atom by atom before they count as the same. It
// answers exactly what the support tree answers, without walking it.
//
// Storage (the table and the stored atoms) is kept from one search to the
// next, so a warm set allocates nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/sized_allocation.h"

namespace zentrik {

class SupportSet {
 public:
  // Atoms 0 .. atomCount-1.
  explicit SupportSet(std::int32_t atomCount);

  // The key of one atom: splitmix64 of its index.
  static std::uint64_t atomKey(std::int32_t atom) {
    std::uint64_t z = static_cast<std::uint64_t>(static_cast<std::uint32_t>(atom)) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // The hash of a support (0 for the empty one).
  static std::uint64_t hashOf(const std::int32_t* atoms, int length) {
    std::uint64_t h = 0;
    for (int i = 0; i < length; ++i) h ^= atomKey(atoms[i]);
    return h;
  }

  // The support is support[0..length-1] (distinct atoms, any order) with hash
  // `hash`. True when `atom` is already in it or support + {atom} has been
  // reached; changes nothing.
  bool isEquivalent(const std::int32_t* support, int length, std::uint64_t hash, std::int32_t atom);
  // Records support + {atom} as reached. False, and nothing recorded, when
  // the atom is already in the support or that support had been reached.
  bool addAtom(const std::int32_t* support, int length, std::uint64_t hash, std::int32_t atom);
  // Whether the support atoms[0..length-1] has been reached.
  bool contains(const std::int32_t* atoms, int length);
  std::size_t size() const { return count_; }
  // Forgets every support; keeps the storage.
  void reset();

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t stamp = 0;   // live in the current search when equal to stamp_
    std::uint32_t offset = 0;  // first atom in atoms_; the length is atoms_[offset - 1]
  };
  static bool holds(const std::int32_t* support, int length, std::int32_t atom) {
    for (int i = 0; i < length; ++i)
      if (support[i] == atom) return true;
    return false;
  }
  // The slot of support + {atom} (atom may be -1 for none) with hash h: the
  // live slot that stores it, or the empty slot where it would go.
  std::size_t find(const std::int32_t* support, int length, std::int32_t atom, std::uint64_t h);
  bool sameSupport(const Slot& slot, const std::int32_t* support, int length, std::int32_t atom);
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half live
  // Per stored support: its length, then its atoms; in 16 bits each when
  // every atom index and length fits (half the memory), else in 32.
  bool narrow_ = false;
  std::vector<std::uint16_t> narrowAtoms_;
  std::vector<std::int32_t> atoms_;
  std::int32_t stored(std::size_t i) const { return narrow_ ? static_cast<std::int32_t>(narrowAtoms_[i]) : atoms_[i]; }
  std::size_t storedCount() const { return narrow_ ? narrowAtoms_.size() : atoms_.size(); }
  void store(std::int32_t value) {
    if (narrow_)
      append(narrowAtoms_, static_cast<std::uint16_t>(value));
    else
      append(atoms_, value);
  }
  std::vector<std::uint32_t> marks_;  // per atom: markStamp_ while a comparison marks it
  std::uint32_t markStamp_ = 0;
  std::uint32_t stamp_ = 1;
  std::size_t count_ = 0;
};

}  // namespace zentrik
