/*
 * A hash table of atom sets, probed linearly, in which lookups and inserts both go through find.
 * It stops at the matching live slot or at the first slot whose stamp is not stamp_, and callers
 * tell the two apart by that stamp. The atoms lie back to back in one array into which the slots
 * hold offsets. Raising stamp_ empties the table without touching its slots.
 */
#include "search/support_set.h"

#include <algorithm>

namespace zentrik {

SupportSet::SupportSet(std::int32_t atomCount) : slots_(64), narrow_(atomCount <= 65535) {
  const std::size_t atoms = static_cast<std::size_t>(atomCount > 0 ? atomCount : 0);
  sizedAllocation(static_cast<std::int64_t>(atoms * sizeof(std::uint32_t)), [&] { marks_.assign(atoms, 0u); });
}

void SupportSet::reset() {
  count_ = 0;
  atoms_.clear();
  narrowAtoms_.clear();
  if (++stamp_ == 0) {  // the stamps wrapped: no slot may look live
    for (Slot& slot : slots_) slot.stamp = 0;
    stamp_ = 1;
  }
}

bool SupportSet::sameSupport(const Slot& slot, const std::int32_t* support, int length, std::int32_t atom) {
  const int total = length + (atom >= 0 ? 1 : 0);
  if (stored(slot.offset - 1) != total) return false;
  // A fresh mark stamp unmarks every atom at once; marks_ is cleared only when the counter wraps
  // to 0.
  if (++markStamp_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0u);
    markStamp_ = 1;
  }
  for (int i = 0; i < total; ++i)
    marks_[static_cast<std::size_t>(stored(slot.offset + static_cast<std::size_t>(i)))] = markStamp_;
  // Both sides hold distinct atoms and as many of them: one inside the other
  // means equal.
  for (int i = 0; i < length; ++i)
    if (marks_[static_cast<std::size_t>(support[i])] != markStamp_) return false;
  return atom < 0 || marks_[static_cast<std::size_t>(atom)] == markStamp_;
}

std::size_t SupportSet::find(const std::int32_t* support, int length, std::int32_t atom, std::uint64_t h) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // The probe ends because at most half the slots are live.
    if (slot.stamp != stamp_) return i;
    if (slot.hash == h && sameSupport(slot, support, length, atom)) return i;
  }
}

bool SupportSet::isEquivalent(const std::int32_t* support, int length, std::uint64_t hash, std::int32_t atom) {
  // This must come first: xoring in the key of an atom already present would take it out of the
  // hash.
  if (holds(support, length, atom)) return true;
  const std::uint64_t h = hash ^ atomKey(atom);
  return slots_[find(support, length, atom, h)].stamp == stamp_;
}

bool SupportSet::contains(const std::int32_t* atoms, int length) {
  const std::uint64_t h = hashOf(atoms, length);
  return slots_[find(atoms, length, -1, h)].stamp == stamp_;
}

bool SupportSet::addAtom(const std::int32_t* support, int length, std::uint64_t hash, std::int32_t atom) {
  if (holds(support, length, atom)) return false;
  const std::uint64_t h = hash ^ atomKey(atom);
  std::size_t i = find(support, length, atom, h);
  if (slots_[i].stamp == stamp_) return false;
  // With 64 slots the 33rd support doubles the table. Growing moves slots, so the index is looked
  // up again.
  if (2 * (count_ + 1) > slots_.size()) {
    grow();
    i = find(support, length, atom, h);
  }
  // The length goes in before offset is taken, so sameSupport finds it at offset - 1.
  store(length + 1);
  Slot& slot = slots_[i];
  slot.hash = h;
  slot.stamp = stamp_;
  slot.offset = static_cast<std::uint32_t>(storedCount());
  for (int k = 0; k < length; ++k) store(support[k]);
  store(atom);
  ++count_;
  return true;
}

void SupportSet::grow() {
  const std::size_t size = slots_.size() * 2;
  std::vector<Slot> old =
      sizedAllocation(static_cast<std::int64_t>(size * sizeof(Slot)), [&] { return std::vector<Slot>(size); });
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.stamp != stamp_) continue;
    // Stored supports are distinct, so a free slot is enough and no atoms are compared.
    std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
    while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace zentrik
