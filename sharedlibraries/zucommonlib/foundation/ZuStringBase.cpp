/*
 * Implements reference-counted, copy-on-write strings, once for char16_t and once for char. A
 * string holds rep_, which owns buffer, length and count, and chars_, a cached pointer to that
 * buffer that must be refreshed whenever the buffer moves. Copies share one representation; Assign
 * and Append call CopyBeforeWrite and then Reserve before they change an existing one, while
 * Concat and shortened results of Left and Right get a new one from NewRep. Too long a text or a
 * failed allocation raises std::bad_alloc, except that Replace reports some of these cases by
 * returning 0.
 */
#include <ZuString.h>
#include <ZuStringA.h>
#include <ZuSyncObject.h>

#include <win32/codepage.h>
#include <win32/ids.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace {

// Longest text a representation holds: its capacity must stay an i32.
constexpr int32_t kMaxLength = INT32_MAX - 64;

template <typename Ch>
const Ch* EmptyText() {
  static const Ch kEmpty[1] = {0};
  return kEmpty;
}

// The per-thread empty representations of one character width. The map and
// its lock are never destroyed, so strings in other static objects can still
// be built and released during process exit.
template <typename Ch>
ZuStringRepT<Ch>* SharedEmptyRep(ZuStringRepT<Ch>* (*make)()) {
  static ZuCriticalSection* lock = new ZuCriticalSection;
  static auto* map = new std::unordered_map<DWORD, ZuStringRepT<Ch>*>;
  const DWORD thread = GetCurrentThreadId();
  ZuSingleLock hold(lock);
  auto it = map->find(thread);
  if (it == map->end()) it = map->emplace(thread, make()).first;  // the map's own reference
  // Together with the map's own reference the count is at least 2 while a string uses this entry,
  // so CopyBeforeWrite makes a copy instead of letting the shared empty buffer be written.
  it->second->refcount.fetch_add(1, std::memory_order_relaxed);
  return it->second;
}

}  // namespace

template <typename Derived, typename Ch>
int32_t ZuStringBase<Derived, Ch>::LengthOf(const Ch* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) {
    if (++n > static_cast<size_t>(kMaxLength)) throw std::bad_alloc();
  }
  return static_cast<int32_t>(n);
}

template <typename Derived, typename Ch>
void ZuStringBase<Derived, Ch>::Reserve(Rep* rep, int32_t length) {
  if (length < 0 || length > kMaxLength) throw std::bad_alloc();
  // Rounds up to the next multiple of 64 above length, which leaves room for the terminator: 10
  // gives 64, and 64 gives 128. At kMaxLength the result is 2147483584, which still fits an
  // int32_t.
  const int32_t wanted = (length / 64 + 1) * 64;
  // Shrinks only when less than half is needed and more than 128 units are held, so small changes
  // do not reallocate: 512 units shrink to 128 for a length of 100, while 128 units stay for a
  // length of 10.
  if (rep->capacity < wanted || (wanted < rep->capacity / 2 && rep->capacity > 128)) {
    void* grown = std::realloc(rep->buffer, static_cast<size_t>(wanted) * sizeof(Ch));
    if (grown == nullptr) {
      if (rep->capacity >= wanted) return;  // a failed shrink keeps the larger buffer
      throw std::bad_alloc();
    }
    rep->buffer = static_cast<Ch*>(grown);
    rep->capacity = wanted;
  }
}

template <typename Derived, typename Ch>
typename ZuStringBase<Derived, Ch>::Rep* ZuStringBase<Derived, Ch>::NewRep(const Ch* text, int32_t length) {
  // The count starts at 1, and that reference belongs to the caller. The text needs no terminator,
  // because exactly length units are copied.
  Rep* rep = new Rep{nullptr, 0, 0, {1}};
  try {
    Reserve(rep, length);
  } catch (...) {
    delete rep;
    throw;
  }
  if (length > 0) std::memcpy(rep->buffer, text, static_cast<size_t>(length) * sizeof(Ch));
  rep->buffer[length] = 0;
  rep->length = length;
  return rep;
}

template <typename Derived, typename Ch>
void ZuStringBase<Derived, Ch>::Release(Rep* rep) {
  if (rep != nullptr && rep->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::free(rep->buffer);
    delete rep;
  }
}

template <typename Derived, typename Ch>
ZuStringBase<Derived, Ch>::ZuStringBase() : chars_(nullptr), rep_(nullptr) {
  rep_ = SharedEmptyRep<Ch>([] { return NewRep(EmptyText<Ch>(), 0); });
  chars_ = rep_->buffer;
}

template <typename Derived, typename Ch>
ZuStringBase<Derived, Ch>::ZuStringBase(const Ch* text) : chars_(nullptr), rep_(nullptr) {
  Assign(text);
}

template <typename Derived, typename Ch>
ZuStringBase<Derived, Ch>::ZuStringBase(const ZuStringBase& other) : chars_(other.chars_), rep_(other.rep_) {
  rep_->refcount.fetch_add(1, std::memory_order_relaxed);
}

template <typename Derived, typename Ch>
ZuStringBase<Derived, Ch>& ZuStringBase<Derived, Ch>::operator=(const ZuStringBase& other) {
  if (rep_ != other.rep_) {
    other.rep_->refcount.fetch_add(1, std::memory_order_relaxed);
    Release(rep_);
    rep_ = other.rep_;
    chars_ = other.chars_;
  }
  return *this;
}

template <typename Derived, typename Ch>
ZuStringBase<Derived, Ch>::~ZuStringBase() {
  Release(rep_);
  rep_ = nullptr;
  chars_ = nullptr;
}

template <typename Derived, typename Ch>
void ZuStringBase<Derived, Ch>::CopyBeforeWrite() {
  // A count of 1 means that no other string shares the buffer. Otherwise the copy is made before
  // the old reference is dropped, so a failed allocation leaves the string as it was.
  if (rep_->refcount.load(std::memory_order_acquire) == 1) return;
  Rep* own = NewRep(rep_->buffer, rep_->length);
  Release(rep_);
  rep_ = own;
  chars_ = own->buffer;
}

template <typename Derived, typename Ch>
bool ZuStringBase<Derived, Ch>::PointsIntoBuffer(const Ch* text) const {
  if (rep_ == nullptr || text == nullptr) return false;
  // std::less_equal orders unrelated pointers too, which the built-in operators do not guarantee.
  // The range is half-open: buffer + capacity itself lies outside.
  const std::less_equal<const Ch*> le;
  return le(rep_->buffer, text) && !le(rep_->buffer + rep_->capacity, text);
}

template <typename Derived, typename Ch>
void ZuStringBase<Derived, Ch>::Assign(const Ch* text) {
  if (text == nullptr) text = EmptyText<Ch>();
  if (PointsIntoBuffer(text)) {
    // The buffer may move or shrink under the text: copy it out first.
    const std::basic_string<Ch> copy(text);
    Assign(copy.c_str());
    return;
  }
  const int32_t length = LengthOf(text);
  if (rep_ == nullptr) {
    rep_ = NewRep(text, length);
    chars_ = rep_->buffer;
    return;
  }
  CopyBeforeWrite();
  Reserve(rep_, length);
  std::memcpy(rep_->buffer, text, static_cast<size_t>(length) * sizeof(Ch));
  rep_->buffer[length] = 0;
  rep_->length = length;
  chars_ = rep_->buffer;
}

template <typename Derived, typename Ch>
void ZuStringBase<Derived, Ch>::Append(const Ch* text) {
  if (text == nullptr) text = EmptyText<Ch>();
  if (PointsIntoBuffer(text)) {
    const std::basic_string<Ch> copy(text);
    Append(copy.c_str());
    return;
  }
  const int32_t n = LengthOf(text);
  if (rep_ == nullptr) {
    rep_ = NewRep(text, n);
    chars_ = rep_->buffer;
    return;
  }
  if (n == 0) return;
  // Written as a subtraction because the sum of the two lengths could overflow int32_t.
  if (n > kMaxLength - rep_->length) throw std::bad_alloc();
  CopyBeforeWrite();
  const int32_t length = rep_->length + n;
  Reserve(rep_, length);
  std::memcpy(rep_->buffer + rep_->length, text, static_cast<size_t>(n) * sizeof(Ch));
  rep_->buffer[length] = 0;
  rep_->length = length;
  chars_ = rep_->buffer;
}

template <typename Derived, typename Ch>
int32_t ZuStringBase<Derived, Ch>::Compare(const Ch* other) const {
  if (other == nullptr) other = EmptyText<Ch>();
  // Units compare as unsigned, so a UTF-8 byte such as 0xC3 sorts after ASCII letters even where
  // char is signed.
  typedef std::make_unsigned_t<Ch> Unit;
  for (const Ch* a = chars_;; ++a, ++other) {
    const auto ua = static_cast<Unit>(*a);
    const auto ub = static_cast<Unit>(*other);
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
}

template <typename Derived, typename Ch>
int32_t ZuStringBase<Derived, Ch>::ReverseFind(Ch ch) const {
  for (int32_t i = rep_->length; i-- > 0;) {
    if (chars_[i] == ch) return i;
  }
  return -1;
}

template <typename Derived, typename Ch>
Derived ZuStringBase<Derived, Ch>::Left(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= rep_->length) return static_cast<const Derived&>(*this);
  if constexpr (std::is_same_v<Ch, char>) {
    n = static_cast<int32_t>(win32::Utf8CutBefore(chars_, static_cast<size_t>(rep_->length), static_cast<size_t>(n)));
  }
  return Derived(NewRep(chars_, n));
}

template <typename Derived, typename Ch>
Derived ZuStringBase<Derived, Ch>::Right(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= rep_->length) return static_cast<const Derived&>(*this);
  return Derived(NewRep(chars_ + (rep_->length - n), n));
}

template <typename Derived, typename Ch>
Derived ZuStringBase<Derived, Ch>::Concat(const Ch* a, int32_t na, const Ch* b, int32_t nb) {
  if (nb > kMaxLength - na) throw std::bad_alloc();
  Rep* rep = NewRep(a, na);
  if (nb > 0) {
    try {
      Reserve(rep, na + nb);
    } catch (...) {
      // No string owns rep yet, so it has to be released by hand.
      Release(rep);
      throw;
    }
    std::memcpy(rep->buffer + na, b, static_cast<size_t>(nb) * sizeof(Ch));
    rep->buffer[na + nb] = 0;
    rep->length = na + nb;
  }
  return Derived(rep);
}

// Replaces matches from left to right without overlap and returns their number: in "aaa",
// replacing "aa" by "b" counts 1 and leaves "ba". An empty oldText, a result beyond kMaxLength or
// a failed malloc returns 0 and leaves the text alone.
template <typename Derived, typename Ch>
int32_t ZuStringBase<Derived, Ch>::Replace(const Ch* oldText, const Ch* newText) {
  const int32_t n = LengthOf(oldText);
  if (n == 0) return 0;
  if (newText == nullptr) newText = EmptyText<Ch>();
  const int32_t m = LengthOf(newText);
  const int32_t length = rep_->length;
  auto matchesAt = [&](int32_t i) {
    return std::memcmp(chars_ + i, oldText, static_cast<size_t>(n) * sizeof(Ch)) == 0;
  };
  // Count first, so that the output is sized exactly.
  int64_t count = 0;
  for (int32_t i = 0; i <= length - n;) {
    if (matchesAt(i)) {
      ++count;
      i += n;
    } else {
      ++i;
    }
  }
  if (count == 0) return 0;
  // Computed in 64 bits, because count times the growth per match can pass the int32_t range
  // before the limit is tested.
  const int64_t outLength = static_cast<int64_t>(length) + count * (static_cast<int64_t>(m) - n);
  if (outLength > kMaxLength) return 0;
  Ch* out = static_cast<Ch*>(std::malloc(static_cast<size_t>(outLength + 1) * sizeof(Ch)));
  if (out == nullptr) return 0;
  Ch* w = out;
  int32_t i = 0;
  while (i < length) {
    if (i <= length - n && matchesAt(i)) {
      std::memcpy(w, newText, static_cast<size_t>(m) * sizeof(Ch));
      w += m;
      i += n;
    } else {
      *w++ = chars_[i++];
    }
  }
  *w = 0;
  try {
    // Both oldText and newText may point into this string, because the result is built in a
    // separate buffer and stored only now.
    Assign(out);
  } catch (...) {
    std::free(out);
    throw;
  }
  std::free(out);
  return static_cast<int32_t>(count);
}

// The member definitions are in this source file, so other sources link against these two
// instantiations; a further character type needs a line of its own.
template class ZuStringBase<ZuString, char16_t>;
template class ZuStringBase<ZuStringA, char>;
